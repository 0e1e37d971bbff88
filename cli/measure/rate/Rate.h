#pragma once
// --rate: the offered load's data. Each writer keeps its schedule's start, its
// lateness against the schedule and its last send; the reader notes, by
// writer and sequence number, when each aged value was removed; the writer
// notes whether it was frozen during the Insert of each. After the run the
// ages are taken from these (RateLoop.cpp): from the scheduled send time and,
// for the values of writers not frozen in their Insert, also from the Insert.
// Values are sampled as the latency's stamps are (TAgeStamps: every k-th).

#include <cstdint>
#include <memory>
#include <vector>

#include "cli/measure/latency/Histogram.h"

namespace rbbench {

// One writer's part.
struct TRateSlot {
    uint64_t Start = 0;     // the schedule's start: the first value's send time
    uint64_t LastSend = 0;  // when the last value sent began
    THistogram Late;        // each value: when it went out less when it was due
};

// The run's part: the period, and the removal ticks and freeze flags by
// writer and sampled sequence number.
struct TRateBoard {
    TRateBoard(double Offered, double TicksPerNs, int32_t Writers, size_t PerWriter);

    const double Offered;      // values per second per writer
    const double PeriodTicks;  // between two send times
    const size_t PerWriter;
    std::unique_ptr<uint64_t[]> Removed;  // end tick of the Remove that took the value; 0: not removed
    std::unique_ptr<uint8_t[]> Frozen;    // 1: its writer was frozen during its Insert
};

// A run's (or a queue's, merged) figures, in ticks.
struct TRateFigures {
    double Offered = 0;         // values per second per writer
    double TicksPerNs = 1;
    struct TWriter {
        int32_t Number = 0;
        int64_t Sent = 0;
        double Achieved = 0;    // values per second over its schedule
        THistogram Late;
    };
    std::vector<TWriter> Writers;
    THistogram AgeScheduled;         // every aged value, from its scheduled send time
    THistogram OthersScheduled;      // values whose writer was not frozen in their Insert
    THistogram OthersInsert;         //   the same from the start of that Insert
    int64_t FrozenInserts = 0;       // aged values whose writer was frozen in their Insert
    int Runs = 1;

    // The achieved rate over all writers, and its share of the offered.
    double AchievedTotal() const;
    double AchievedShare() const;
    // Short of the offered load by more than 10 %.
    bool Short() const { return AchievedShare() < 0.9; }
};

}  // namespace rbbench
