#pragma once
// Batches over any queue of this folder:
//
//   int32_t In = peers::InsertMany(Queue, Values, N);    // the first In values went in (0: full)
//   int32_t Got = peers::RemoveMany(Queue, Values, Max); // up to Max values, oldest first (0: empty)
//
// A queue with batch calls of its own has InsertMany and RemoveMany in the
// shape of TkoRingBuffer's (ours; moodycamel, over its bulk calls); every
// other queue gets a loop over its single calls: Insert until all N went in
// or one finds the queue full, Remove until Max came out or one finds it
// empty. BulkName says which, as rbbench's table does.

#include <concepts>
#include <cstdint>

namespace peers {

template <class Q>
concept HasOwnBulk = requires(Q& Queue, const int32_t* In, int32_t* Out, int32_t N) {
    { Queue.InsertMany(In, N) } -> std::convertible_to<int32_t>;
    { Queue.RemoveMany(Out, N) } -> std::convertible_to<int32_t>;
};

// "own" (the queue's batch calls) or "loop" (single calls in a loop).
template <class Q>
constexpr const char* BulkName() {
    return HasOwnBulk<Q> ? "own" : "loop";
}

template <class Q>
inline int32_t InsertMany(Q& Queue, const int32_t* Values, int32_t N) {
    if constexpr (HasOwnBulk<Q>) {
        return Queue.InsertMany(Values, N);
    } else {
        int32_t K = 0;
        while (K < N && Queue.Insert(Values[K]) != 0) ++K;
        return K;
    }
}

template <class Q>
inline int32_t RemoveMany(Q& Queue, int32_t* Values, int32_t Max) {
    if constexpr (HasOwnBulk<Q>) {
        return Queue.RemoveMany(Values, Max);
    } else {
        int32_t K = 0;
        while (K < Max && Queue.Remove(Values[K]) != 0) ++K;
        return K;
    }
}

}  // namespace peers
