#pragma once
// --latency: every Insert and Remove of the loops timed with the time-stamp
// counter, into histograms of the thread's own, and the age of values (from
// the start of the Insert that put a value in to the end of the Remove that
// took it out).
//
// A thread's calls go into one of three histograms: calls that moved a value,
// calls that found the queue full (writers) or empty (readers), and calls
// during which the thread itself was frozen by --freeze (its freeze handler
// counts the freezes of the thread; the loop reads that count before and after
// the call). A frozen call measures the freeze, not the queue; the other two
// show what freezes of other threads do to this one.
//
// Value age: every writer owns an array of insert-start ticks indexed by
// sequence number, written before the Insert call; a reader decodes the
// writer and the sequence number from the value (peers/ValueCheck.h's code)
// and reads the entry after the Remove (the queue's hand-over orders the two).
// Past a cap on the arrays' size, only every Every-th sequence number (a power
// of two) is stamped and aged.

#include <atomic>
#include <utility>
#include <cstdint>
#include <memory>
#include <vector>

#include "cli/clock/Clock.h"
#include "cli/measure/latency/AgeStamps.h"
#include "cli/measure/latency/Histogram.h"

namespace rbbench {

// One thread's histograms (Age: readers only).
struct TLatencySlot {
    THistogram Moved, Waited, Frozen, Age;
    uint64_t LastEnd = 0;  // readers: the end tick of the last Remove
};

// Times Call (a queue call) into one of Slot's histograms: Frozen when the
// thread was frozen during it, else Moved or Waited by its result. Returns the
// call's result and its end tick in End.
//
// The freeze mark (the thread's count of its freezes, raised as a freeze
// begins) is read on both sides of each counter reading. A change between
// the two inner readings happened within the timed call: frozen. A change
// across a counter reading itself cannot tell on which side of the reading
// the freeze fell; as a freeze lasts at least ShortestFreezeTicks, the call
// was frozen exactly when it took that long. No change: not frozen. Clock
// is the counter (tests script it).
template <class Call, class Clock = decltype(&Ticks)>
inline auto TimedCall(TLatencySlot& Slot, const std::atomic<uint64_t>& Freezes, uint64_t& End, Call&& C,
                      uint64_t ShortestFreezeTicks, Clock&& Now = &Ticks) {
    const auto Mark = [&Freezes] {
        std::atomic_signal_fence(std::memory_order_seq_cst);  // the handler's count is read where it stands
        const uint64_t M = Freezes.load(std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return M;
    };
    const uint64_t Before = Mark();
    const uint64_t Start = Now();
    const uint64_t In = Mark();
    const auto Result = C(Start);
    const uint64_t Out = Mark();
    End = Now();
    const uint64_t After = Mark();
    const uint64_t Took = End - Start;
    const bool Frozen = Out != In || ((Before != In || After != Out) && Took >= ShortestFreezeTicks);
    (Frozen ? Slot.Frozen : Result != 0 ? Slot.Moved : Slot.Waited).Record(Took);
    return Result;
}

// The probe's floor: the median of an empty call timed as TimedCall times a
// queue call, in ticks (the two fenced counter readings, the freeze marks,
// the histogram's increment). Measured on the calling thread over Calls
// calls.
uint64_t ProbeFloorTicks(int Calls = 20'000);

// A run's histograms merged over its threads, in ticks.
struct TLatencyFigures {
    THistogram InsertMoved, InsertFull, InsertFrozen;
    THistogram RemoveMoved, RemoveEmpty, RemoveFrozen;
    THistogram Age;
    uint32_t AgeEvery = 1;  // every how many values' ages were taken
    double TicksPerNs = 1;
    uint64_t FloorTicks = 0;  // the probe's floor, measured before the run (ProbeFloorTicks)
};

}  // namespace rbbench
