#pragma once
// --latency's report: the percentile table per queue and side, and the
// histograms as JSON (schema: cli/README.md).

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli/measure/Record.h"

namespace rbbench {

// The percentiles the table and the JSON give.
inline constexpr double ReportedPercentiles[] = {50, 90, 99, 99.9, 99.99, 99.999};

// A time in ns as the tables write it: "850", "12.3u" (microseconds), "4.1m"
// (milliseconds).
std::string NsText(double Ns);
// One row of a percentile table: queue, what, count, p50 ... p99.999, max.
std::string PercentileRow(const std::string& Queue, const std::string& What, const THistogram& H,
                          double TicksPerNs);
// The head of such a table.
std::string PercentileHead();

// Runs' histograms merged per queue, in the order the queues first ran. The
// runs of one queue must have sampled the ages at one rate (under --sweep
// merge one setting's runs at a time); raises std::logic_error otherwise.
struct TQueueLatency {
    std::string Queue;
    TLatencyFigures Figures;
    int Runs = 0;
    uint64_t FloorLowTicks = 0, FloorHighTicks = 0;  // the probe's floor over the runs
    int32_t Batch = 1;  // values per call of the runs (--batch)
};
std::vector<TQueueLatency> MergeLatency(const std::vector<TRunRecord>& Runs);

// One line per queue and call (insert, remove, value age; the calls that
// found the queue full or empty and the frozen ones in lines of their own):
// count, p50 ... p99.999 and max in ns.
std::string LatencyTable(const std::vector<TQueueLatency>& Queues);

// {count, min_ns, mean_ns, max_ns, percentiles_ns {"50": ...}, buckets
// [[low_ns, high_ns, count], ...] (the buckets that hold values)}.
nlohmann::ordered_json HistogramJson(const THistogram& H, double TicksPerNs);
// {ticks_per_ns, age_sample_every, insert {moved, full, frozen}, remove
// {moved, empty, frozen}, age}.
nlohmann::ordered_json LatencyJson(const TLatencyFigures& L);

}  // namespace rbbench
