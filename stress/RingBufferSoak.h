#pragma once
// A soak run of TkoRingBuffer under frozen threads: W writers and R readers
// move values through one queue while a FreezeInjector freezes random workers
// at arbitrary points. Every value carries its writer in its high bits and the
// writer's sequence number 1, 2, ... in the low bits. The run checks that each
// value sent arrives exactly once and that every reader receives each writer's
// values in increasing order, and measures the longest stretch in which no
// value was removed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stress/FreezeInjector.h"

namespace rbstress {

struct SoakProgress {
    uint64_t ValuesMoved;       // removed so far
    uint64_t Freezes;           // injected so far
    uint64_t LongestStallTicks; // longest stretch without a removal so far
    double Seconds;             // since the start
};

struct SoakConfig {
    int Writers = 4;
    int Readers = 4;
    int32_t Length = 16;
    uint64_t Values = 1'000'000;  // over all writers
    bool Freeze = true;
    FreezeOptions Freezes;
    // Writers go on past Values (in whole rounds) until this many freezes have
    // begun, so that a fast run still sees freezes. 0: stop at Values.
    uint64_t MinFreezes = 0;
    // Bound on the run: after it the writers stop early and the readers
    // drain the queue; the checks cover what was sent. 0: no bound.
    double MaxSeconds = 0;
    std::function<void(const SoakProgress&)> OnProgress;  // from the calling thread
    double ProgressSeconds = 1;
    // Polled from the calling thread while the run goes: true stops the
    // writers early, as MaxSeconds does (an interrupt).
    std::function<bool()> StopRequested;
    // Called once from the calling thread when StopRequested has stopped the
    // writers, before the readers have emptied the queue and the values are
    // checked (which takes a while for billions of values).
    std::function<void()> OnStopping;
};

struct SoakResult {
    uint64_t ValuesSent = 0;
    uint64_t ValuesMoved = 0;  // removed by the readers
    uint64_t Freezes = 0;
    uint64_t FrozenMicros = 0;  // sum of the freeze times sent
    bool CutShort = false;      // MaxSeconds ran out before Values were sent
    bool Stopped = false;       // StopRequested ended the run before Values were sent
    double Seconds = 0;
    // Longest stretch in which no value was removed, from the start of the
    // run to the last removal, in time-stamp-counter ticks and in ms.
    uint64_t LongestStallTicks = 0;
    double LongestStallMs = 0;
    double TscTicksPerSecond = 0;  // estimated over the run
    uint32_t SpinTimeout = 0;      // ticks
    double TwiceSpinTimeoutMs = 0;
    // Violations: each counted value, and the first few described.
    uint64_t Duplicates = 0, Lost = 0, OutOfOrder = 0, Invented = 0;
    std::vector<std::string> Errors;

    bool Ok() const { return Duplicates == 0 && Lost == 0 && OutOfOrder == 0 && Invented == 0; }
};

// Runs one soak. SpinTimeout should be calibrated first
// (ringbuffer::StartupRingBufferModule). Throws std::invalid_argument when
// the values per writer do not fit the low bits left by the writer number.
SoakResult RunSoak(const SoakConfig& Config);

// The most values per writer that the tagging allows for W writers.
uint64_t MaxValuesPerWriter(int Writers);

}  // namespace rbstress
