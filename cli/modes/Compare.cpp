/*
 * Runs every queue in turn, round after round, and prints one table that sets them side by side.
 * Rows makes a row per queue, RunCompare fills the rows as runs finish, and CompareTable reduces
 * each row to medians, sums and notes. The finished records live in the caller's Runs vector and
 * the rows only point into it, so that vector must not reallocate while the rows are in use. A
 * queue that cannot run, fails or hangs keeps its row, so the table can say what became of it.
 */
#include "cli/modes/Modes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/measure/cpu/CpuReport.h"
#include "cli/measure/freeze/FreezeReport.h"
#include "cli/measure/latency/LatencyReport.h"
#include "cli/measure/rate/RateReport.h"
#include "cli/measure/verify/VerifyReport.h"
#include "cli/ProcessQueues.h"
#include "cli/report/Format.h"
#include "peers/Peers.h"
#include "peers/Waiting.h"

namespace rbbench {

namespace {

struct TQueueRow {
    std::string Name;
    peers::Fit Fit;
    bool KeepsWriterOrder = true;
    // Points into the Runs vector given to RunCompare, which owns the records; only finished runs
    // are entered.
    std::vector<const TRunRecord*> Runs;
    std::string Failure;  // why a run could not go on; the queue ran no more rounds
    int FailedRound = 0;
    std::vector<int> HungRounds;  // over processes: the rounds given up as hung
    const char* Bulk = "own";     // its batch calls: "own", or "loop" over its single calls
};

// Queues that cannot run the setting get a row as well, with a refusing Fit: RunCompare skips them
// and CompareTable prints the reason. A missing blocking call under --wait is tested first and
// hides what the length alone would have given.
std::vector<TQueueRow> Rows(const TOptions& O) {
    std::vector<TQueueRow> Rows;
    if (O.Processes) {
        // The queues across processes take any length and keep writer order.
        for (const auto& Name : ProcessQueueNames())
            Rows.push_back({Name,
                            O.Wait && !ProcessQueueCanWait(Name)
                                ? peers::Fit::RefusedBecause("no blocking call (--wait)")
                                : peers::Fit::ExactAt(O.Settings.RingBufferLength),
                            true, {}, {}, 0, {}, ProcessQueueBulk(Name)});
        return Rows;
    }
    // The lambda is instantiated once per queue type; Tag carries only the type, and the row is
    // filled from Q's static members.
    peers::ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        Rows.push_back({Q::Name,
                        O.Wait && !peers::CanWait<Q> ? peers::Fit::RefusedBecause("no blocking call (--wait)")
                                                     : Q::FitFor(O.Settings.RingBufferLength, O.Settings.WritersCount),
                        Q::KeepsWriterOrder, {}, {}, 0, {}, peers::BulkName<Q>()});
    });
    return Rows;
}

// Header and rows are built apart, so each optional column must be added under the same condition,
// in the same order and with the same width in Head and in Line, or the columns shift.
std::string CompareTable(const TOptions& O, const std::vector<TQueueRow>& Rows) {
    std::string T;
    const bool Batches = O.Settings.Batch > 1;
    std::string Head = Pad("queue", 13, false) + Pad("M values/s", 11) + Pad("min - max", 16) + Pad("vs ours", 9);
    if (Batches) Head += Pad("bulk", 6);
    if (O.Verify) Head += Pad("lost", 8) + Pad("dup", 8) + Pad("order ", 11);
    if (O.Freeze) Head += Pad("freezes", 9) + Pad("stops", 7) + Pad("longest", 9);
    const bool Cpu = O.Wait || O.IdleSeconds > 0;
    if (Cpu) Head += CpuHead(O.Wait);
    T += Head + "\n";
    double OursMedian = 0;
    // Needs its own pass, since rows printed before "ours" also show the ratio to it. Without a
    // finished run of "ours" the median stays 0 and the column shows "-".
    for (const auto& Row : Rows)
        if (Row.Name == "ours" && !Row.Runs.empty()) {
            std::vector<double> V;
            for (const auto* R : Row.Runs) V.push_back(R->CommonBandwidth);
            OursMedian = SpreadOf(V).Median;
        }
    // Held back until the legend is out, so that remarks on single queues do not break up the
    // table.
    std::vector<std::string> Notes;
    for (const auto& Row : Rows) {
        if (!Row.Fit.Runs()) {
            T += Pad(Row.Name, 13, false) + "cannot run this setting: " + Row.Fit.Note + "\n";
            continue;
        }
        const std::string Failure = Row.Failure.empty() ? std::string()
                                                        : "failed in round " + Grouped(Row.FailedRound) +
                                                              ": " + Row.Failure;
        // Comes before the test for no runs, so that a queue that hung in every round still gets
        // its note beside "no finished run".
        if (!Row.HungRounds.empty()) {
            std::string Rounds;
            for (int R : Row.HungRounds) Rounds += (Rounds.empty() ? "" : ", ") + Grouped(R);
            Notes.push_back(Row.Name + ": hung in " + Plural(static_cast<int64_t>(Row.HungRounds.size()), "round ", "rounds ") +
                            Rounds + " (no value moved for " + Grouped(O.WatchdogSeconds) + " s)");
        }
        // A failure takes the place of the figures only when no run finished; after at least one
        // finished run the row shows its figures and the failure becomes a note.
        if (Row.Runs.empty()) {
            T += Pad(Row.Name, 13, false) + (Failure.empty() ? "no finished run" : Failure) + "\n";
            continue;
        }
        if (!Failure.empty()) Notes.push_back(Row.Name + ": " + Failure);
        std::vector<double> V;
        int64_t Lost = 0, Dup = 0, Order = 0, Invented = 0, Stops = 0;
        uint64_t Freezes = 0;
        double Longest = 0;
        // Counts are added up over the runs, while the longest stop is the greatest of any run. A
        // run without a check or freeze figures adds nothing to them.
        for (const auto* R : Row.Runs) {
            V.push_back(R->CommonBandwidth);
            if (R->Check) {
                Lost += R->Check->Lost;
                Dup += R->Check->Duplicated;
                Order += R->Check->OutOfOrder;
                Invented += R->Check->Invented;
            }
            if (R->Freeze) {
                Freezes += R->Freeze->Delivered;
                Stops += R->Freeze->Stops;
                Longest = std::max(Longest, R->Freeze->LongestStopMs);
            }
        }
        const TSpread S = SpreadOf(V);
        // The ratio divides the medians and not the runs pair by pair: a median of 30 million
        // values/s against 20 million for "ours" prints 30.00 and 1.50x.
        std::string Line = Pad(Row.Name, 13, false) + Pad(Fixed(S.Median / 1e6, 2), 11) +
                           Pad(Fixed(S.Min / 1e6, 2) + " - " + Fixed(S.Max / 1e6, 2), 16) +
                           Pad(OursMedian > 0 ? Fixed(S.Median / OursMedian, 2) + "x" : "-", 9);
        if (Batches) Line += Pad(Row.Bulk, 6);
        if (O.Verify)
            Line += Pad(Grouped(Lost), 8) + Pad(Grouped(Dup), 8) +
                    Pad(Grouped(Order) + (Row.KeepsWriterOrder ? " " : "*"), 11);
        if (O.Freeze)
            Line += Pad(Grouped(static_cast<int64_t>(Freezes)), 9) + Pad(Grouped(Stops), 7) +
                    Pad(Stops > 0 ? Fixed(Longest, 1) + " ms" : "-", 9);
        if (Cpu) Line += CpuCells(Row.Runs, O.Wait);
        T += Line + "\n";
        if (Row.Fit.What != peers::Fit::Exact) Notes.push_back(Row.Name + ": " + Row.Fit.Note);
        if (Invented > 0) Notes.push_back(Row.Name + ": " + Grouped(Invented) + " values that no writer sent");
    }
    // Runs per queue: --repeat, or fewer after an interrupt or a failed run.
    size_t Least = SIZE_MAX, Most = 0;
    // Queues without a finished run are left out, as they have no median. With 3 rounds and one
    // queue that failed in the third, Least is 2 and Most is 3, printed as "2 to 3 runs".
    for (const auto& Row : Rows)
        if (!Row.Runs.empty()) {
            Least = std::min(Least, Row.Runs.size());
            Most = std::max(Most, Row.Runs.size());
        }
    // No row had a run, so Least still holds SIZE_MAX and would be printed as a huge number.
    if (Most == 0) Least = 0;
    T += "M values/s: the runs' \"Common bandwith\", median over " +
         (Least == Most ? Grouped(static_cast<int64_t>(Most)) : Grouped(static_cast<int64_t>(Least)) + " to " + Grouped(static_cast<int64_t>(Most))) +
         Plural(static_cast<int64_t>(Most), " run", " runs") + "; vs ours: ratio of the medians.\n";
    if (Batches && O.Processes)
        T += "bulk: own: the queue's own calls for " + Grouped(O.Settings.Batch) +
             " values (ours: TkoSharedRingBuffer's InsertMany, RemoveMany); loop: its single send and receive in "
             "a loop.\n";
    else if (Batches)
        T += "bulk: own: the queue's own calls for " + Grouped(O.Settings.Batch) +
             " values (ours: InsertMany, RemoveMany; moodycamel: try_enqueue_bulk, try_dequeue_bulk); loop: its "
             "single Insert and Remove in a loop.\n";
    if (O.Verify)
        T += "lost, dup, order: summed over the runs; order: arrivals after a later value of the same writer "
             "(* the queue does not promise writer order).\n";
    if (O.Freeze)
        T += "stops: stretches over " + Fixed(O.Freeze->MaxMs / 2, 1) +
             " ms with no value removed while another thread of the frozen one's kind was running; longest: the "
             "longest of them.\n";
    if (Cpu) T += CpuLegend(O.Wait, O.Processes);
    if (O.Wait && O.Processes)
        T += "--wait: ours TkoSharedRingBuffer's RemoveWait, InsertWait; posixmq mq_timedreceive, mq_timedsend; "
             "boostipc timed_receive, timed_send; robustmutex pthread_cond_timedwait on process-shared condition "
             "variables; each call tries once first; 100 ms per call.\n";
    else if (O.Wait)
        T += "--wait: ours, ours-split RemoveWait, InsertWait; moodycamel BlockingConcurrentQueue's "
             "wait_dequeue_timed (no blocking insert: its writers try and yield); mutex std::condition_variable; "
             "each call tries once first; 100 ms per call.\n";
    for (const auto& N : Notes) T += N + "\n";
    return T;
}

}  // namespace

// Each round runs every remaining queue once, so a slow change in the machine's state is spread
// over the queues and does not fall on one alone. A run is told as soon as it ends, and the tables
// follow after the last round. The status is ExitCorrupt if a corrupt run was noted, else 1 for a
// failed check, a hung round or a queue that could not run, else 0.
int RunCompare(TSession& Session, std::vector<TRunRecord>& Runs) {
    const TOptions& O = Session.O;
    std::ostream& Out = Session.Out;
    std::vector<TQueueRow> Table = Rows(O);
    const auto& S = O.Settings;
    Out << "Comparing " << Grouped(static_cast<int64_t>(Table.size()))
        << (O.Processes ? " queues across processes, interleaved, " : " queues, interleaved, ") << Grouped(O.Repeat)
        << Plural(O.Repeat, " round", " rounds") << ": " << Grouped(S.WritersCount)
        << Plural(S.WritersCount, " writer, ", " writers, ") << Grouped(S.ReadersCount)
        << Plural(S.ReadersCount, " reader, ", " readers, ") << "length " << Grouped(S.RingBufferLength) << ", "
        << Grouped(S.LinksPerWriter) << Plural(S.LinksPerWriter, " link per writer", " links per writer")
        << (S.Batch > 1 ? ", batches of " + Grouped(S.Batch) : std::string()) << (O.Verify ? ", verified" : "");
    if (O.Freeze) {
        Out << ", " << Number(O.Freeze->Rate) << " freezes/s up to " << Number(O.Freeze->MaxMs) << " ms";
        if (O.FreezeWho != TFreezeWho::All) Out << " (" << FreezeWhoName(O.FreezeWho) << " only)";
    }
    if (O.Rate > 0) Out << ", offered " << Rate(O.Rate) << " values/s per writer";
    Out << "\n";
    Session.Flush();
    // Row.Runs keeps pointers to the elements, so push_back below must not reallocate. A row adds
    // at most one record per round, so 6 queues over 5 rounds need at most 30. reserve sets the
    // total capacity, not extra room, so Runs has to be empty on entry.
    Runs.reserve(Table.size() * static_cast<size_t>(O.Repeat));
    bool Failed = false;
    for (int Round = 1; Round <= O.Repeat && Session.GoOn(); ++Round) {
        for (auto& Row : Table) {
            // A queue that failed once is out for good, while one that hung has no Failure set and
            // is tried again in the next round.
            if (!Row.Fit.Runs() || !Row.Failure.empty()) continue;
            // Asked before each queue as well as each round, so that a stop does not wait for the
            // rest of the round.
            if (!Session.GoOn()) break;
            // Every queue of a round sees the same freeze schedule (the seed is the round).
            TRunPlan Plan = Session.Plan(Row.Name, Round);
            Plan.ProgressLabel = Row.Name + ", round " + Grouped(Round) + " of " + Grouped(O.Repeat);
            const std::string Head = "Round " + Grouped(Round) + " of " + Grouped(O.Repeat) + ", " +
                                     Row.Name + ": ";
            std::optional<TRunRecord> Made = Session.Run(Row.Name, Plan, nullptr);
            // No record came back: the reason is looked up under the queue's name. Entries in
            // Outcome.Failed also make the final status 1.
            if (!Made) {
                Row.Failure = Session.Outcome.Failed[Row.Name];
                Row.FailedRound = Round;
                Out << Head << "could not run: " << Row.Failure << "\n";
                Session.Flush();
                Session.Outcome.Cut("failed queue");
                continue;
            }
            // Hung, corrupt and interrupted runs are sorted out before anything enters Runs, so
            // the medians and later tables see only runs that went to their end.
            if (!Made->Hung.empty()) {
                Session.NoteHung(*Made, Round, Head);
                Row.HungRounds.push_back(Round);
                Failed = true;
                continue;
            }
            // Setting Failure ends the queue's rounds, unlike a hang; the rounds it finished
            // earlier stay in the table.
            if (!Made->Corrupt.empty()) {
                Session.NoteCorrupt(*Made, Round, Head);
                Row.Failure = "corrupt: " + Made->Corrupt;
                Row.FailedRound = Round;
                continue;
            }
            if (Made->Interrupted) {
                Out << Head << "interrupted; left out of the figures and the JSON\n";
                Session.Flush();
                Session.Outcome.Cut("signal");
                // Leaves only this round; the outer loop's GoOn decides whether another one
                // starts.
                break;
            }
            TRunRecord R = std::move(*Made);
            R.Round = Round;
            std::string Line = Head + "Common bandwith " + Rate(R.CommonBandwidth) + " msg/s;";
            // A passing check may still count values out of writer order, so that count is shown
            // beside "verify ok" when it is not 0.
            if (R.Check)
                Line += R.Failed() ? " verify FAILED: " + Grouped(R.Check->Lost) + " lost, " +
                                         Grouped(R.Check->Duplicated) + " duplicated, " +
                                         Grouped(R.Check->OutOfOrder) + " out of order, " +
                                         Grouped(R.Check->Invented) + " invented;"
                                   : " verify ok" + (R.Check->OutOfOrder > 0
                                                         ? " (" + Grouped(R.Check->OutOfOrder) + " out of writer order)"
                                                         : std::string()) +
                                         ";";
            if (O.Wait || O.IdleSeconds > 0) {
                const TCpuFigures F = CpuOf(R);
                Line += " cpu " + Fixed(F.PerMillion, 3) + " s/M values, readers " + Fixed(F.ReadersSeconds, 3) + " s" +
                        (O.Wait ? ", readers slept " + Fixed(100 * F.ReadersSleptShare(), 1) + " %" : std::string()) + ";";
            }
            if (R.Freeze)
                Line += " freezes " + Grouped(static_cast<int64_t>(R.Freeze->Delivered)) + ", stops " +
                        Grouped(R.Freeze->Stops) + ";";
            if (R.Rate) {
                Line += ' ';
                Line += RateClause(*R.Rate);
                Line += ';';
            }
            Out << Line << "\n";
            if (R.Failed())
                for (const auto& D : R.Check->Details) Out << "  " << D << "\n";
            Session.Flush();
            // A run that failed its check is still kept and counts in the medians; the failure
            // shows in its line, the lost and dup columns and the status.
            Failed = Failed || R.Failed();
            Runs.push_back(std::move(R));
            // Must point at the element in Runs: R has been moved from and ends with this pass of
            // the loop.
            Row.Runs.push_back(&Runs.back());
            // A queue across processes tells what it holds once it is made.
            if (O.Processes) Row.Fit = Runs.back().Fit;
        }
    }
    // Skips the tables once the output has failed; the status below is still worked out.
    if (!Session.OutFailed()) {
        Out << "\n" << CompareTable(O, Table);
        if (O.Latency && !Runs.empty()) Out << "\n" << LatencyTable(MergeLatency(Runs));
        if (O.Rate > 0 && !Runs.empty()) Out << "\n" << RateTable(MergeRate(Runs));
        Session.Flush();
    }
    // Tested first, so corruption is reported even when other queues failed too. A queue refused
    // by its Fit does not change the status.
    if (!Session.Outcome.Corrupt.empty()) return ExitCorrupt;
    return Failed || !Session.Outcome.Failed.empty() ? 1 : 0;
}

}  // namespace rbbench
