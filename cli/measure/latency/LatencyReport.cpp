/*
 * Turns latency histograms into a text table and into JSON. MergeLatency folds the runs into one
 * entry per queue, and LatencyTable prints those entries with a footnote on how to read them;
 * PercentileHead and PercentileRow give the same columns one line at a time. HistogramJson and
 * LatencyJson write one set of figures. Histograms stay in ticks throughout and are divided by
 * TicksPerNs only when a number is written, so that ratio must not be zero. Nothing is kept
 * between calls.
 */
#include "cli/measure/latency/LatencyReport.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "cli/report/Format.h"
#include "platform/Text.h"

namespace rbbench {

namespace {

// The unit is chosen before rounding: 850 gives "850", 12,300 gives "12.3u" and 4,100,000 gives
// "4.1m", while 9,999.6 is still below the first limit and prints as "10000".
std::string Ns(double V) {
    char B[32];
    if (V < 10'000)
        std::snprintf(B, sizeof B, "%.0f", V);
    else if (V < 10'000'000)
        std::snprintf(B, sizeof B, "%.1fu", V / 1e3);
    else
        std::snprintf(B, sizeof B, "%.1fm", V / 1e6);
    return B;
}

// 1st, 2nd, 3rd, 4th, ..., 11th, 12th, 13th, ..., 21st, grouped.
std::string Ordinal(uint64_t N) {
    const uint64_t Tens = N % 100, Ones = N % 10;
    // The teens are tested first, on the last two digits, since their last digit would mislead:
    // 111 has Tens 11 and gets "th", while 21 has Ones 1 and gets "st".
    const char* Suffix = Tens >= 11 && Tens <= 13 ? "th" : Ones == 1 ? "st" : Ones == 2 ? "nd" : Ones == 3 ? "rd" : "th";
    return platform::FormatCount(static_cast<long double>(N)) + Suffix;
}

// %g drops trailing zeros, so 50 gives "50" and 99.9 gives "99.9"; the names serve both as column
// heads and as JSON keys, so a change here alters both outputs.
std::string PercentName(double P) {
    char B[16];
    std::snprintf(B, sizeof B, "%g", P);
    return B;
}

}  // namespace

std::string NsText(double V) { return Ns(V); }

std::string PercentileHead() {
    std::string T = Pad("queue", 13, false) + Pad("call", 15, false) + Pad("count", 13);
    for (double P : ReportedPercentiles) {
        std::string Head = "p";
        Head += PercentName(P);
        T += Pad(Head, 9);
    }
    return T + Pad("max", 9) + "\n";
}

std::string PercentileRow(const std::string& Queue, const std::string& What, const THistogram& H,
                          double TicksPerNs) {
    std::string Line = Pad(Queue, 13, false) + Pad(What, 15, false) + Pad(Grouped(static_cast<int64_t>(H.Samples())), 13);
    // Ticks become ns by division: 2,550 ticks at 3 ticks per ns print as "850".
    for (double P : ReportedPercentiles) Line += Pad(Ns(static_cast<double>(H.Percentile(P)) / TicksPerNs), 9);
    return Line + Pad(Ns(static_cast<double>(H.Max()) / TicksPerNs), 9) + "\n";
}

// Runs without latency figures are skipped, so the result may be empty. A linear search by queue
// name finds the entry to merge into, which keeps the entries in order of first appearance.
std::vector<TQueueLatency> MergeLatency(const std::vector<TRunRecord>& Runs) {
    std::vector<TQueueLatency> Out;
    for (const auto& R : Runs) {
        if (!R.Latency) continue;
        // Looked up afresh for each run, because push_back may move the entries and leave an older
        // pointer dangling.
        TQueueLatency* Q = nullptr;
        for (auto& E : Out)
            if (E.Queue == R.Queue) Q = &E;
        if (Q == nullptr) {
            // Runs starts at 0 because the end of the loop counts this run too; its histograms are
            // likewise merged below, into empty ones.
            Out.push_back({R.Queue, {}, 0, 0, 0, R.Batch});
            Q = &Out.back();
            Q->Figures.TicksPerNs = R.Latency->TicksPerNs;
            Q->Figures.AgeEvery = R.Latency->AgeEvery;
            // Both bounds start at the first run's floor; starting the low one from 0 would hold
            // the minimum at 0 for good.
            Q->FloorLowTicks = Q->FloorHighTicks = R.Latency->FloorTicks;
        }
        // Ages sampled at different rates do not merge into one histogram.
        if (R.Latency->AgeEvery != Q->Figures.AgeEvery)
            throw std::logic_error("MergeLatency: runs of " + R.Queue + " sampled ages at different rates");
        const TLatencyFigures& L = *R.Latency;
        TLatencyFigures& M = Q->Figures;
        M.InsertMoved.Merge(L.InsertMoved);
        M.InsertFull.Merge(L.InsertFull);
        M.InsertFrozen.Merge(L.InsertFrozen);
        M.RemoveMoved.Merge(L.RemoveMoved);
        M.RemoveEmpty.Merge(L.RemoveEmpty);
        M.RemoveFrozen.Merge(L.RemoveFrozen);
        M.Age.Merge(L.Age);
        Q->FloorLowTicks = std::min(Q->FloorLowTicks, L.FloorTicks);
        Q->FloorHighTicks = std::max(Q->FloorHighTicks, L.FloorTicks);
        ++Q->Runs;
    }
    return Out;
}

std::string LatencyTable(const std::vector<TQueueLatency>& Queues) {
    std::string T = Pad("queue", 13, false) + Pad("call", 15, false) + Pad("count", 13);
    for (double P : ReportedPercentiles) {
        std::string Head = "p";
        Head += PercentName(P);
        T += Pad(Head, 9);
    }
    T += Pad("max", 9) + "\n";
    uint32_t Every = 1;
    int32_t Batch = 1;
    // FloorHigh at 0 also marks that no queue has been seen, so the first queue sets FloorLow
    // instead of being compared with its initial 0. Queues with floors of 20 to 25 and 18 to 22 ns
    // give 18 to 25.
    double FloorLow = 0, FloorHigh = 0;  // the probe's floor over the runs, ns
    for (const auto& Q : Queues) {
        const double FL = static_cast<double>(Q.FloorLowTicks) / Q.Figures.TicksPerNs,
                     FH = static_cast<double>(Q.FloorHighTicks) / Q.Figures.TicksPerNs;
        FloorLow = FloorHigh == 0 ? FL : std::min(FloorLow, FL);
        FloorHigh = std::max(FloorHigh, FH);
        const TLatencyFigures& L = Q.Figures;
        const std::pair<const char*, const THistogram*> Rows[] = {
            {"insert", &L.InsertMoved}, {"insert full", &L.InsertFull}, {"insert frozen", &L.InsertFrozen},
            {"remove", &L.RemoveMoved}, {"remove empty", &L.RemoveEmpty}, {"remove frozen", &L.RemoveFrozen},
            {"value age", &L.Age}};
        for (const auto& [Name, H] : Rows) {
            // A kind of call that never happened gets no row, so a queue may have fewer than
            // seven.
            if (H->Samples() == 0) continue;
            std::string Line = Pad(Q.Queue, 13, false) + Pad(Name, 15, false) +
                               Pad(Grouped(static_cast<int64_t>(H->Samples())), 13);
            for (double P : ReportedPercentiles)
                Line += Pad(Ns(static_cast<double>(H->Percentile(P)) / L.TicksPerNs), 9);
            T += Line + Pad(Ns(static_cast<double>(H->Max()) / L.TicksPerNs), 9) + "\n";
        }
        // One footnote serves the whole table, so it names the largest sampling step and batch
        // size among the queues. Both start at 1, which leaves their remarks out.
        Every = std::max(Every, L.AgeEvery);
        Batch = std::max(Batch, Q.Batch);
    }
    T += "Latency in ns (u: microseconds, m: milliseconds), per call, over every run; a percentile is the top of "
         "its bucket (at most 1.6 % above the value). insert/remove: calls that moved a value; full/empty: calls "
         "that found the queue full or empty; frozen: calls during which their own thread was frozen. Value age: "
         "from the start of the Insert that put the value in to the end of the Remove that took it out";
    T += Every > 1 ? ", taken of every " + Ordinal(Every) + " value (the stamps' memory is capped).\n" : ".\n";
    if (Batch > 1)
        T += "Batches of up to " + Grouped(Batch) +
             ": insert and remove time whole calls, each of up to that many values; value age is each value's "
             "own, from just before the first call that tried to insert it.\n";
    // The floors are compared before rounding, so two that differ by a fraction of a ns still
    // print as a range, perhaps with the same number twice.
    T += "Probe floor: an empty call timed the same way took " +
         (FloorLow == FloorHigh ? Ns(FloorLow) : Ns(FloorLow) + " to " + Ns(FloorHigh)) +
         " ns (median, measured before each run); every figure above includes it.\n";
    return T;
}

nlohmann::ordered_json HistogramJson(const THistogram& H, double TicksPerNs) {
    using J = nlohmann::ordered_json;
    const auto ToNs = [TicksPerNs](uint64_t Ticks) { return static_cast<double>(Ticks) / TicksPerNs; };
    J Percentiles = J::object();
    for (double P : ReportedPercentiles) Percentiles[PercentName(P)] = ToNs(H.Percentile(P));
    J Buckets = J::array();
    // Empty buckets are left out, so a reader of the JSON must go by the bounds and not by the
    // position in the array. The upper bound is cut to the largest sample, so that the last bucket
    // does not reach beyond max_ns. Three plain numbers in braces become a JSON array.
    for (size_t I = 0; I < THistogram::Buckets; ++I)
        if (H.CountAt(I) != 0)
            Buckets.push_back({ToNs(THistogram::LowestOf(I)),
                               ToNs(std::min(THistogram::HighestOf(I), H.Max())), H.CountAt(I)});
    return {{"count", H.Samples()},
            {"min_ns", ToNs(H.Min())},
            {"mean_ns", H.Mean() / TicksPerNs},
            {"max_ns", ToNs(H.Max())},
            {"percentiles_ns", Percentiles},
            {"buckets", Buckets}};
}

// Unlike the table, this writes a histogram even when it has no samples, so the set of keys is the
// same for every run. The ordered JSON type keeps the keys in the order given here.
nlohmann::ordered_json LatencyJson(const TLatencyFigures& L) {
    const double F = L.TicksPerNs;
    return {{"ticks_per_ns", F},
            {"probe_floor_ns", static_cast<double>(L.FloorTicks) / F},
            {"age_sample_every", L.AgeEvery},
            {"insert",
             {{"moved", HistogramJson(L.InsertMoved, F)},
              {"full", HistogramJson(L.InsertFull, F)},
              {"frozen", HistogramJson(L.InsertFrozen, F)}}},
            {"remove",
             {{"moved", HistogramJson(L.RemoveMoved, F)},
              {"empty", HistogramJson(L.RemoveEmpty, F)},
              {"frozen", HistogramJson(L.RemoveFrozen, F)}}},
            {"age", HistogramJson(L.Age, F)}};
}

}  // namespace rbbench
