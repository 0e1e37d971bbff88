#pragma once
// --rate's report: a run's lines (the offered and the achieved load, the
// writers' lateness, the shortfall), the table of ages per queue, the JSON.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli/measure/latency/Latency.h"
#include "cli/measure/rate/Rate.h"
#include "cli/measure/rate/Schedule.h"

namespace rbbench {

struct TRunRecord;

// The sampled values 1..Sent of one writer into F's ages: Stamps (the start
// of each value's storing Insert), Removed (the end of the Remove that took
// it; 0: never removed) and Frozen (its writer was frozen in its Insert), all
// indexed as Sampling says.
void AgeWriterValues(const TSchedule& Schedule, int64_t Sent, const TAgeStamps& Sampling, const uint64_t* Stamps,
                     const uint64_t* Removed, const uint8_t* Frozen, TRateFigures& F);

// A writer's achieved rate in values per second: Sent values sent from Start
// to LastSend (n values span n - 1 periods). Fewer than two: Offered.
double AchievedRate(int64_t Sent, uint64_t Start, uint64_t LastSend, double TicksPerNs, double Offered);

// "Offered load: ..." and, when the writers fell short by more than 10 %,
// the shortfall line.
std::vector<std::string> RateLines(const TRateFigures& F);
// The same as one clause of a compare line: "achieved 99.8 % of 200,000 values/s".
std::string RateClause(const TRateFigures& F);

// Runs' rate figures merged per queue, in the order the queues first ran.
struct TQueueRate {
    std::string Queue;
    TRateFigures Figures;
};
std::vector<TQueueRate> MergeRate(const std::vector<TRunRecord>& Runs);

// Per queue: the ages from the schedule and (other writers' values) from
// the schedule and the Insert, the writers' lateness; the achieved load.
std::string RateTable(const std::vector<TQueueRate>& Queues);

// {offered_per_writer, achieved, achieved_share, short, writers [{number,
// sent, achieved, late}], age_scheduled, not_frozen {values_frozen_in_insert,
// age_scheduled, age_insert}}.
nlohmann::ordered_json RateJson(const TRateFigures& F);

}  // namespace rbbench
