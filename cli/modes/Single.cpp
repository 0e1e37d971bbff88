/*
 * Runs one queue the asked number of times, printing each run's log as it goes and a closing
 * summary. RunOne asks the session before each round whether it may go on, gets a plan for that
 * round and hands it to Session.Run. Runs that hung, found corruption or were interrupted are
 * noted in the session's outcome and kept out of Runs; the rest are printed and appended. The
 * spreads and merged tables are then drawn from Runs alone, and the exit code from the outcome and
 * the failed checks.
 */
#include "cli/modes/Modes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/measure/cpu/CpuReport.h"
#include "cli/measure/freeze/FreezeReport.h"
#include "cli/measure/latency/LatencyReport.h"
#include "cli/measure/rate/RateReport.h"
#include "cli/measure/verify/VerifyReport.h"
#include "cli/ProcessQueues.h"
#include "cli/report/Format.h"
#include "peers/Peers.h"

namespace rbbench {

// ---- one queue, K runs ----------------------------------------------------

int RunOne(TSession& Session, std::vector<TRunRecord>& Runs) {
    const TOptions& O = Session.O;
    std::ostream& Out = Session.Out;
    bool Failed = false;
    if (!O.Processes) peers::WithName(O.Queue, [&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        // FitFor answers from the length and writer count alone, so a differing capacity is told
        // before the first run. For queues across processes the note has to wait for the first
        // kept record.
        const peers::Fit F = Q::FitFor(O.Settings.RingBufferLength, O.Settings.WritersCount);
        if (F.What != peers::Fit::Exact) Out << O.Queue << ": " << F.Note << "\n";
        if (O.Settings.Batch > 1 && !peers::HasOwnBulk<Q>)
            Out << O.Queue << ": no batch calls of its own; --batch loops over its single Insert and Remove\n";
    });
    if (O.Processes && O.Settings.Batch > 1 && std::string_view(ProcessQueueBulk(O.Queue)) != "own")
        Out << O.Queue << ": no batch calls of its own; --batch loops over its single send and receive\n";
    // The round count is tested first: after the last round GoOn is not asked, so a late signal is
    // not noted as having cut the plan.
    for (int K = 1; K <= O.Repeat && Session.GoOn(); ++K) {
        TRunPlan Plan = Session.Plan(O.Queue, K);
        Plan.ProgressLabel = O.Repeat > 1 ? "run " + Grouped(K) + " of " + Grouped(O.Repeat) : "";
        std::optional<TRunRecord> Made = Session.Run(O.Queue, Plan, [&Session](const std::string& Line) {
            Session.Out << Line << "\n";
            Session.Flush();
        });
        // No record means Run caught an exception and left its text in Failed; that entry alone
        // makes the exit code 1.
        if (!Made) {  // the controller's log said that the test did not start
            Session.Flush();
            Session.Err << "rbbench: " << O.Queue << ": " << Session.Outcome.Failed[O.Queue] << "\n";
            Session.Outcome.Cut("failed queue");
            break;
        }
        if (!Made->Hung.empty()) {
            Session.NoteHung(*Made, K, "Run " + Grouped(K) + " of " + Grouped(O.Repeat) + ": ");
            // Later rounds still run after a hang, so the local flag carries the failure to the
            // exit code.
            Failed = true;
            continue;
        }
        if (!Made->Corrupt.empty()) {
            Session.NoteCorrupt(*Made, K, "Run " + Grouped(K) + " of " + Grouped(O.Repeat) + ": ");
            break;  // as it is, the queue cannot run again
        }
        if (Made->Interrupted) {
            Out << InterruptedLine << "\n";
            Session.Flush();
            Session.Outcome.Cut("signal");
            break;
        }
        TRunRecord R = std::move(*Made);
        R.Round = K;
        // A queue across processes tells what it holds once it is made.
        if (O.Processes && Runs.empty() && R.Fit.What != peers::Fit::Exact) Out << O.Queue << ": " << R.Fit.Note << "\n";
        for (const auto& Line : CheckLines(R)) Out << Line << "\n";
        if (R.Freeze) Out << FreezeLine(R, *O.Freeze) << "\n";
        if (O.Wait || O.IdleSeconds > 0) Out << CpuLine(R) << "\n";
        if (R.Rate)
            for (const auto& Line : RateLines(*R.Rate)) Out << Line << "\n";
        Failed = Failed || R.Failed();
        Runs.push_back(std::move(R));
    }
    if (O.Repeat > 1 && !Runs.empty() && !Session.OutFailed()) {
        std::vector<double> Common, Writers, Readers;
        for (const auto& R : Runs) {
            Common.push_back(R.CommonBandwidth);
            Writers.push_back(R.WritersBandwidth);
            Readers.push_back(R.ReadersBandwidth);
        }
        auto Line = [&](const std::string& What, const std::vector<double>& V) {
            // With three runs of 10, 30 and 20 the median is 20.
            const TSpread S = SpreadOf(V);
            Out << What << ": median " << Rate(S.Median) << " msg/s; min " << Rate(S.Min) << "; max " << Rate(S.Max)
                << ";\n";
        };
        const auto Finished = static_cast<int64_t>(Runs.size());  // fewer than asked when interrupted
        Out << "\nOver " << Grouped(Finished) << Plural(Finished, " run:\n", " runs:\n");
        Line("Common bandwith", Common);
        Line("Writers' total bandwith", Writers);
        Line("Readers' total bandwith", Readers);
    }
    if (O.Latency && !Runs.empty() && !Session.OutFailed()) Out << "\n" << LatencyTable(MergeLatency(Runs));
    if (O.Rate > 0 && !Runs.empty() && !Session.OutFailed()) Out << "\n" << RateTable(MergeRate(Runs));
    Session.Flush();
    // Corruption outranks other failures: with one hung and one corrupt run the code is 3, not 1.
    if (!Session.Outcome.Corrupt.empty()) return ExitCorrupt;
    return Failed || !Session.Outcome.Failed.empty() ? 1 : 0;
}

}  // namespace rbbench
