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
#include <cstdint>
#include <memory>
#include <vector>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#define RB_HAS_TSC 1
#elif defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define RB_HAS_TSC 1
#else
#include <chrono>
#endif

#include "cli/Histogram.h"

namespace rbbench {

// The time-stamp counter, fenced so that the timed call neither starts before
// nor ends after the reading. Elsewhere the monotonic clock in ns.
inline uint64_t Ticks() noexcept {
#if defined(RB_HAS_TSC)
    _mm_lfence();
    const uint64_t T = __rdtsc();
    _mm_lfence();
    return T;
#else
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
#endif
}

// Ticks per nanosecond, measured once (the first call takes about 50 ms)
// against the monotonic clock.
double TicksPerNs();

// One thread's histograms (Age: readers only).
struct TLatencySlot {
    THistogram Moved, Waited, Frozen, Age;
};

// The writers' insert-start ticks.
class TAgeStamps {
public:
    static constexpr uint64_t DefaultCapBytes = uint64_t{256} << 20;

    // Zeroed (so touched) here, before the run.
    TAgeStamps(int32_t Writers, int64_t Links, uint64_t CapBytes = DefaultCapBytes);

    uint32_t Every() const noexcept { return uint32_t{1} << FShift; }
    // Whether sequence number Seq is stamped, and where.
    bool Stamped(uint32_t Seq) const noexcept { return (Seq & FMask) == 0; }
    uint64_t* Of(int32_t Writer) noexcept { return FStamps.get() + static_cast<size_t>(Writer) * FPerWriter; }
    size_t IndexOf(uint32_t Seq) const noexcept { return Seq >> FShift; }
    size_t PerWriter() const noexcept { return FPerWriter; }

private:
    uint32_t FShift = 0, FMask = 0;
    size_t FPerWriter = 0;
    std::unique_ptr<uint64_t[]> FStamps;
};

// A run's histograms merged over its threads, in ticks.
struct TLatencyFigures {
    THistogram InsertMoved, InsertFull, InsertFrozen;
    THistogram RemoveMoved, RemoveEmpty, RemoveFrozen;
    THistogram Age;
    uint32_t AgeEvery = 1;  // every how many values' ages were taken
    double TicksPerNs = 1;
};

}  // namespace rbbench
