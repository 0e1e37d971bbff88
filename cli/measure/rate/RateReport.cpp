/*
 * Turns the figures of rate-limited runs into a compare clause, report lines, a table and JSON.
 * For several runs MergeRate comes first: it folds them into one TRateFigures per queue, which
 * RateTable then prints row by row, ending with RateClause for each queue. Times stay in counter
 * ticks and are divided by TicksPerNs, or handed on together with it, only on output. Lateness is
 * kept per writer and summed when a report needs one figure.
 */
#include "cli/measure/rate/RateReport.h"

#include "cli/measure/latency/LatencyReport.h"
#include "cli/report/Format.h"
#include "cli/measure/Record.h"

namespace rbbench {

namespace {

// Builds the sum afresh on each call and leaves the writers' own histograms as they are, since
// RateJson reports them one by one. Without writers the result is an empty histogram.
THistogram LateOfAll(const TRateFigures& F) {
    THistogram H;
    for (const auto& W : F.Writers) H.Merge(W.Late);
    return H;
}

std::string Share(double S) { return Fixed(100 * S, 1) + " %"; }

}  // namespace

std::string RateClause(const TRateFigures& F) {
    // Merged figures hold one Writers entry per writer and run, so the count is divided by Runs: 2
    // writers at 100,000 over 3 runs give 6 entries, and 100,000 * 6 / 3 = 200,000 values/s. A
    // Runs of 0 counts as 1, to avoid dividing by zero.
    const double Asked = F.Offered * static_cast<double>(F.Writers.size()) / (F.Runs > 0 ? F.Runs : 1);
    return "achieved " + Share(F.AchievedShare()) + " of " + Rate(Asked) + " values/s" +
           (F.Short() ? " (SHORT)" : "");
}

std::vector<std::string> RateLines(const TRateFigures& F) {
    // Takes each entry as a separate writer and does not divide by Runs, so F must describe a
    // single run; the 6 entries of 2 writers merged over 3 runs would print as 6 writers with
    // three times the load.
    const int64_t W = static_cast<int64_t>(F.Writers.size());
    const THistogram Late = LateOfAll(F);
    std::vector<std::string> Lines;
    Lines.push_back("Offered load: " + Grouped(W) + Plural(W, " writer at ", " writers at ") + Rate(F.Offered) +
                    " values/s each, " + Rate(F.Offered * static_cast<double>(W)) + " values/s in all; achieved " +
                    Rate(F.AchievedTotal()) + " values/s (" + Share(F.AchievedShare()) + "); writers late: p50 " +
                    NsText(static_cast<double>(Late.Percentile(50)) / F.TicksPerNs) + ", p99 " +
                    NsText(static_cast<double>(Late.Percentile(99)) / F.TicksPerNs) + ", max " +
                    NsText(static_cast<double>(Late.Max()) / F.TicksPerNs) + " (ns; u: microseconds, m: milliseconds)");
    if (F.Short())
        Lines.push_back("Short of the offered load: the writers sent at " + Share(F.AchievedShare()) +
                        " of the rate asked for; this machine cannot keep it, and the ages from the schedule "
                        "measure the writers' backlog more than the queue.");
    return Lines;
}

std::vector<TQueueRate> MergeRate(const std::vector<TRunRecord>& Runs) {
    std::vector<TQueueRate> Out;
    for (const auto& R : Runs) {
        if (!R.Rate) continue;
        TQueueRate* Q = nullptr;
        // A linear search keeps Out in the order the queues first ran.
        for (auto& E : Out)
            if (E.Queue == R.Queue) Q = &E;
        if (Q == nullptr) {
            Out.push_back({R.Queue, {}});
            // Taken after the push_back, which may move the elements. Q is not kept past this run,
            // so a later push_back cannot leave it dangling.
            Q = &Out.back();
            Q->Figures.Offered = R.Rate->Offered;
            Q->Figures.TicksPerNs = R.Rate->TicksPerNs;
            // Starts at 0 because the sum below adds the first run's count too.
            Q->Figures.Runs = 0;
        }
        TRateFigures& M = Q->Figures;
        const TRateFigures& F = *R.Rate;
        // Entries are appended, not matched by writer number; RateClause's division by Runs relies
        // on this.
        for (const auto& W : F.Writers) M.Writers.push_back(W);
        M.AgeScheduled.Merge(F.AgeScheduled);
        M.OthersScheduled.Merge(F.OthersScheduled);
        M.OthersInsert.Merge(F.OthersInsert);
        M.FrozenInserts += F.FrozenInserts;
        M.Runs += F.Runs;
    }
    return Out;
}

std::string RateTable(const std::vector<TQueueRate>& Queues) {
    std::string T = PercentileHead();
    // Collected apart, so that the clauses come after the last row and the legend.
    std::string Achieved;
    for (const auto& Q : Queues) {
        const TRateFigures& F = Q.Figures;
        T += PercentileRow(Q.Queue, "age scheduled", F.AgeScheduled, F.TicksPerNs);
        if (F.FrozenInserts > 0) {
            T += PercentileRow(Q.Queue, "others sched.", F.OthersScheduled, F.TicksPerNs);
            T += PercentileRow(Q.Queue, "others insert", F.OthersInsert, F.TicksPerNs);
        }
        T += PercentileRow(Q.Queue, "writer late", LateOfAll(F), F.TicksPerNs);
        Achieved += Q.Queue + ": " + RateClause(F) + "; " + Grouped(F.FrozenInserts) +
                    Plural(F.FrozenInserts, " aged value whose writer was frozen in its Insert.\n",
                           " aged values whose writers were frozen in their Insert.\n");
    }
    T += "Offered load: age scheduled: from the value's scheduled send time to the end of the Remove that took it "
         "(a late writer's lateness counts); others: the values whose writer was not frozen during their Insert "
         "(shown when some were), from the schedule and from the first attempt of the Insert; writer late: each value's send against "
         "its schedule. Ages are sampled as the latency table's.\n";
    return T + Achieved;
}

nlohmann::ordered_json RateJson(const TRateFigures& F) {
    using J = nlohmann::ordered_json;
    const double Tpn = F.TicksPerNs;
    J Writers = J::array();
    for (const auto& W : F.Writers)
        Writers.push_back(
            {{"number", W.Number}, {"sent", W.Sent}, {"achieved", W.Achieved}, {"late", HistogramJson(W.Late, Tpn)}});
    return {{"offered_per_writer", F.Offered},
            {"achieved", F.AchievedTotal()},
            {"achieved_share", F.AchievedShare()},
            {"short", F.Short()},
            {"writers", Writers},
            {"age_scheduled", HistogramJson(F.AgeScheduled, Tpn)},
            {"not_frozen",
             {{"values_frozen_in_insert", F.FrozenInserts},
              {"age_scheduled", HistogramJson(F.OthersScheduled, Tpn)},
              {"age_insert", HistogramJson(F.OthersInsert, Tpn)}}}};
}

}  // namespace rbbench
