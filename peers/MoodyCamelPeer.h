#pragma once
// moodycamel::ConcurrentQueue (Cameron Desrochers; Debian
// libconcurrentqueue-dev): an unbounded queue made of one sub-queue per
// writer thread ("implicit producers"), built from blocks of 32 values.
//
// Not strictly bounded. It is bounded here the library's own way: the blocks
// are preallocated for Length values and the number of writers, and values go
// in only through try_enqueue, which never allocates a block (it does allocate
// each writer's sub-queue once, at its first insert). Consequences:
//  * it may hold more than Length values: up to all preallocated blocks, full
//    (FitFor says how many);
//  * it may report full with fewer than Length values held: a block belongs to
//    one writer until all 32 of its values have been read, and each writer
//    keeps its last, partly filled block;
//  * so one queue serves one run: a writer thread that ends keeps its block,
//    and new writer threads on the same queue would each need fresh ones.
// No shared counter was added to enforce Length exactly: it would put a
// contended atomic into every operation, which the library avoids by design.
//
// Order: values from one writer leave its sub-queue in order, and a reader
// takes increasing positions of a sub-queue, so each reader sees each writer's
// values in order. There is no order across writers.

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <concurrentqueue/concurrentqueue.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "peers/PeerFit.h"
#include "peers/Waiting.h"

namespace peers {

class MoodyCamelBlockingPeer;

class MoodyCamelPeer {
    using Queue = moodycamel::ConcurrentQueue<int32_t>;

public:
    static constexpr const char* Name = "moodycamel";
    static constexpr bool KeepsWriterOrder = true;
    // Its waiting form (peers/Waiting.h): the library's BlockingConcurrentQueue.
    using TWaitingForm = MoodyCamelBlockingPeer;

    static Fit FitFor(int32_t Length, int Writers) {
        if (Length < 1) return Fit::RefusedBecause("length must be at least 1");
        if (Writers < 1) return Fit::RefusedBecause("needs the number of writers to preallocate its blocks");
        const int64_t Holds = static_cast<int64_t>(Blocks(Length, Writers) * Queue::BLOCK_SIZE);
        return {Fit::NotStrict, Holds,
                "not strictly bounded: try_enqueue over " + GroupedCount(static_cast<int64_t>(Blocks(Length, Writers))) +
                    " preallocated blocks of " + GroupedCount(static_cast<int64_t>(Queue::BLOCK_SIZE)) + " owned by one writer at a time; holds up to " +
                    GroupedCount(Holds)};
    }

    // The library's constructor for a minimum capacity with so many writer
    // threads and no explicit producer tokens.
    MoodyCamelPeer(int32_t Length, int Writers)
        : FQueue(static_cast<size_t>(Length), 0, static_cast<size_t>(Writers)) {}

    int32_t Insert(int32_t Value) { return FQueue.try_enqueue(Value) ? 1 : 0; }
    int32_t Remove(int32_t& Value) noexcept { return FQueue.try_dequeue(Value) ? 1 : 0; }

    // Batches (peers/Bulk.h) over the library's bulk calls. try_enqueue_bulk
    // puts in all N values or none; when it puts in none (too little room in
    // the preallocated blocks, or more values than they hold at all), the
    // values go one by one until one does not fit, so that a batch inserts
    // what fits, as ours does, and a batch longer than the queue still goes
    // in. try_dequeue_bulk takes up to Max, each writer's in its order.
    int32_t InsertMany(const int32_t* Values, int32_t N) {
        if (N <= 0) return 0;
        if (FQueue.try_enqueue_bulk(Values, static_cast<size_t>(N))) return N;
        int32_t K = 0;
        while (K < N && FQueue.try_enqueue(Values[K])) ++K;
        return K;
    }
    int32_t RemoveMany(int32_t* Values, int32_t Max) noexcept {
        return Max <= 0 ? 0 : static_cast<int32_t>(FQueue.try_dequeue_bulk(Values, static_cast<size_t>(Max)));
    }

    // Sum over the sub-queues of enqueued minus claimed. A reader that has seen
    // every writer finish also sees their last enqueues, so it is exact then.
    bool Empty() const noexcept { return FQueue.size_approx() == 0; }

private:
    // The block count that the library's constructor computes.
    static size_t Blocks(int32_t Length, int Writers) {
        const size_t B = Queue::BLOCK_SIZE;
        return (static_cast<size_t>(Length) + B - 1) / B - 1 + 2 * static_cast<size_t>(Writers);
    }

    Queue FQueue;

    friend class MoodyCamelBlockingPeer;
};

// moodycamel::BlockingConcurrentQueue: the same queue with a semaphore that
// counts the values in it; wait_dequeue_timed spins on it briefly, then
// sleeps. Bounded as above (try_enqueue over the preallocated blocks). It has
// no blocking insert (the queue is unbounded by design): InsertWait tries and
// yields until the time-out, as a writer does without waiting. It has no
// call that wakes its waiters either: WakeAll puts one WakeValue per
// possible reader into it (enqueue, which may allocate a block), which the
// waiting calls take and drop.
class MoodyCamelBlockingPeer {
    using Queue = moodycamel::BlockingConcurrentQueue<int32_t>;

public:
    static constexpr const char* Name = "moodycamel";
    static constexpr bool KeepsWriterOrder = true;
    static Fit FitFor(int32_t Length, int Writers) { return MoodyCamelPeer::FitFor(Length, Writers); }

    MoodyCamelBlockingPeer(int32_t Length, int Writers)
        : FQueue(static_cast<size_t>(Length), 0, static_cast<size_t>(Writers)) {}

    int32_t TryInsert(int32_t Value) { return FQueue.try_enqueue(Value) ? 1 : 0; }
    int32_t TryRemove(int32_t& Value) noexcept {
        int32_t Got = 0;
        while (FQueue.try_dequeue(Got))
            if (Got != WakeValue) {
                Value = Got;
                return 1;
            }
        return 0;
    }
    int32_t InsertWait(int32_t Value, std::chrono::nanoseconds Timeout) {
        const auto Until = std::chrono::steady_clock::now() + Timeout;
        do {
            if (FQueue.try_enqueue(Value)) return 1;
            std::this_thread::yield();
        } while (std::chrono::steady_clock::now() < Until);
        return 0;
    }
    int32_t RemoveWait(int32_t& Value, std::chrono::nanoseconds Timeout) {
        int32_t Got = 0;
        if (!FQueue.wait_dequeue_timed(Got, std::chrono::duration_cast<std::chrono::microseconds>(Timeout)) ||
            Got == WakeValue)
            return 0;
        Value = Got;
        return 1;
    }
    // One WakeValue for every reader there may be (the run's threads: at
    // most 128 readers).
    void WakeAll() {
        for (int I = 0; I < MaxReaders; ++I) FQueue.enqueue(WakeValue);
    }
    // Values left besides WakeValues are not told apart: exact once every
    // writer is done and the readers have taken the WakeValues.
    bool Empty() const noexcept { return FQueue.size_approx() == 0; }

private:
    static constexpr int MaxReaders = 128;
    Queue FQueue;
};

}  // namespace peers
