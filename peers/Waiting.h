#pragma once
// Waiting calls over the queues that have a blocking call, for runs whose
// readers (and writers, when full) wait instead of polling:
//
//   peers::Waiting<Q> Queue(Length, Writers);   // Q's waiting form, Q's name
//   Queue.Remove(Value);   // waits up to WaitBound for a value; 0: none came (or WakeAll)
//   Queue.Insert(Value);   // waits up to WaitBound for room; 0: none came
//   Queue.WakeAll();       // ends every wait that is going, the queue's own way
//
// A queue of this folder can wait when it names its waiting form, a type with
//   int32_t TryRemove(int32_t& Value), int32_t TryInsert(int32_t Value)   the
//       calls that do not wait (nonzero: done);
//   int32_t RemoveWait(int32_t& Value, std::chrono::nanoseconds Timeout),
//   int32_t InsertWait(int32_t Value, std::chrono::nanoseconds Timeout)   the
//       blocking calls as people use them, bounded by Timeout;
//   void WakeAll()   wakes the readers blocked in RemoveWait;
//   bool Empty()     nothing left (exact once every writer is done);
// and, when its blocking call first spins, static uint64_t SleepAfterTicks()
// (the spin's bound in counter ticks).
// Ours is its own waiting form (TkoRingBuffer's RemoveWait and InsertWait);
// moodycamel's is BlockingConcurrentQueue, the mutex ring's the ring with two
// condition variables. The others have no blocking call.
//
// Each waiting call tries once without waiting, then waits: what it did is
// counted in the calling thread's WaitTally (Calls; Missed: the try found
// nothing; Slept: the wait went past its spin, i.e. Missed for a queue without
// SleepAfterTicks, and for ours a wait that took longer than its spin bound,
// timed with the counter: the queue does not say whether it slept).

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>

#include "lockfree/LockFreePrimitives.h"
#include "peers/PeerFit.h"

namespace peers {

// One thread's waiting calls (each thread its own; a run reads them at the
// end of the thread's loop).
struct TWaitTally {
    int64_t Calls = 0;   // waiting calls made
    int64_t Missed = 0;  // of them, those whose first try found nothing
    int64_t Slept = 0;   // of them, those that went past their spin (see above)
};
inline thread_local TWaitTally WaitTally;

// How long one waiting call of a run waits at most; the loops call again.
inline constexpr std::chrono::milliseconds WaitBound{100};

// A value no run's writer sends (they send 1..N, with the writer in the high
// bits): a queue that has no other way to wake a blocked reader gets this
// value, which the reader's waiting call takes and drops.
inline constexpr int32_t WakeValue = 0;

template <class W>
concept WaitingQueue = requires(W& Queue, int32_t& Out, int32_t In, std::chrono::nanoseconds T) {
    { Queue.TryRemove(Out) } -> std::convertible_to<int32_t>;
    { Queue.TryInsert(In) } -> std::convertible_to<int32_t>;
    { Queue.RemoveWait(Out, T) } -> std::convertible_to<int32_t>;
    { Queue.InsertWait(In, T) } -> std::convertible_to<int32_t>;
    Queue.WakeAll();
    { Queue.Empty() } -> std::convertible_to<bool>;
};

template <class Q>
concept CanWait = requires { typename Q::TWaitingForm; } && WaitingQueue<typename Q::TWaitingForm>;

namespace detail {
template <class W>
inline int32_t Counted(int32_t Tried, auto&& Wait) {
    ++WaitTally.Calls;
    if (Tried != 0) return Tried;
    ++WaitTally.Missed;
    if constexpr (requires { W::SleepAfterTicks(); }) {
        const uint64_t Start = lockfree::ReadTimeStampCounterSerialised();
        const int32_t R = Wait();
        if (lockfree::ReadTimeStampCounterSerialised() - Start > W::SleepAfterTicks()) ++WaitTally.Slept;
        return R;
    } else {
        ++WaitTally.Slept;
        return Wait();
    }
}
}  // namespace detail

// Q's waiting form under Q's name, in the loops' call shape.
template <class Q>
    requires CanWait<Q>
class Waiting {
    using W = typename Q::TWaitingForm;

public:
    static constexpr const char* Name = Q::Name;
    static constexpr bool KeepsWriterOrder = W::KeepsWriterOrder;
    static Fit FitFor(int32_t Length, int Writers) { return W::FitFor(Length, Writers); }

    Waiting(int32_t Length, int Writers) {
        if constexpr (std::is_constructible_v<W, int32_t, int>)
            FQueue = std::make_unique<W>(Length, Writers);
        else
            FQueue = std::make_unique<W>(Length);
    }

    int32_t Insert(int32_t Value) {
        return detail::Counted<W>(FQueue->TryInsert(Value), [&] { return FQueue->InsertWait(Value, WaitBound); });
    }
    int32_t Remove(int32_t& Value) {
        return detail::Counted<W>(FQueue->TryRemove(Value), [&] { return FQueue->RemoveWait(Value, WaitBound); });
    }
    bool Empty() { return FQueue->Empty(); }
    void WakeAll() { FQueue->WakeAll(); }

private:
    std::unique_ptr<W> FQueue;
};

}  // namespace peers
