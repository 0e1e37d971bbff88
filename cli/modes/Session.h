#pragma once
// What the runs of a plan share: the options, the output and what ends them
// early (a signal, standard output that can no longer be written, a queue
// that cannot run), and how they ended.

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/run/Processes.h"
#include "cli/run/Run.h"
#include "platform/Affinity.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "platform/Interrupt.h"
#include "platform/Terminal.h"

namespace rbbench {

// rbbench's exit code when a queue over processes said its memory is corrupt.
inline constexpr int ExitCorrupt = 3;

// Changes to each run's plan before it starts (tests plant failures and
// interrupts with it): the plan, the queue's name, the run's round.
using TPlanHook = std::function<void(TRunPlan& Plan, const std::string& Queue, int Round)>;

// How the runs ended besides their records.
struct TOutcome {
    bool Interrupted = false;                   // stopped by a signal before the last run
    std::map<std::string, std::string> Failed;  // queue -> why its run could not go on
    // Runs over processes given up by the watchdog: queue, round, why.
    struct THung {
        std::string Queue;
        int Round = 0;
        std::string Why;
    };
    std::vector<THung> Hung;
    // Runs over processes given up because a child found the queue's memory
    // corrupt: queue, round, which child.
    std::vector<THung> Corrupt;
    // Why runs of the plan did not run or were cut short, each reason once,
    // in the order met: "signal", "output" (standard output could not be
    // written), "failed queue", "hung" (a run over processes was given up),
    // "corrupt" (a queue over processes said its memory is corrupt).
    // Empty: the plan ran to its end.
    std::vector<std::string> Unfinished;
    void Cut(const std::string& Why) {
        if (std::find(Unfinished.begin(), Unfinished.end(), Why) == Unfinished.end()) Unfinished.push_back(Why);
    }
};

// After the log of a run that a signal cut short: its lines stand (they were
// written as the run went), its figures count nowhere.
inline const char* const InterruptedLine =
    "Interrupted: the lines above cover part of this run; it is left out of the figures and the JSON.";

// ---- what every run shares ------------------------------------------------

// The runs' output and what ends them early: a signal, or standard output
// that can no longer be written.
struct TSession {
    const TOptions& O;
    std::ostream& Out;
    std::ostream& Err;
    bool Progress;
    const TPlanHook& Hook;
    TOutcome Outcome;
    int OutError = -1;  // errno of the first failed write to Out; -1 while none failed

    // Flushes Out; notes the first failure.
    void Flush() {
        errno = 0;
        Out.flush();
        if (!Out && OutError < 0) OutError = platform::OutputError();
    }
    bool OutFailed() {
        if (!Out && OutError < 0) OutError = platform::OutputError();
        return OutError >= 0;
    }
    // No further run: a signal came, or standard output failed.
    bool Stopping() { return platform::Interrupted() || OutFailed(); }
    // Whether the next run of the plan may start; when not, notes why.
    bool GoOn() {
        if (platform::Interrupted()) Outcome.Cut("signal");
        if (OutFailed()) Outcome.Cut("output");
        return !Stopping();
    }
    // The plan of every run; a signal also stops the run that is going.
    TRunPlan Plan(const std::string& Queue, int Round) {
        TRunPlan Plan;
        Plan.Settings = O.Settings;
        Plan.Verify = O.Verify;
        Plan.Latency = O.Latency;
        Plan.Placement = Place(O.Pin, O.Settings.WritersCount, O.Settings.ReadersCount, platform::AllowedCpus());
        Plan.Freeze = O.Freeze;
        Plan.FreezeWho = O.FreezeWho;
        Plan.Rate = O.Rate;
        Plan.Wait = O.Wait;
        Plan.IdleSeconds = O.IdleSeconds;
        Plan.FreezeSeed = static_cast<uint64_t>(Round);
        Plan.SettleMs = O.SettleMs;
        Plan.Progress = Progress;
        Plan.StopRequested = [] { return platform::Interrupted(); };
        Plan.WatchdogSeconds = O.WatchdogSeconds;
        if (Hook) Hook(Plan, Queue, Round);
        return Plan;
    }
    // Runs one run; a run that cannot start (no memory, no thread) gives no
    // record and puts the reason in Outcome.
    std::optional<TRunRecord> Run(const std::string& Queue, const TRunPlan& Plan, const TLogSink& Log) {
        try {
            return O.Processes ? RunProcessesNamed(Queue, Plan, Log) : RunNamed(Queue, Plan, Log);
        } catch (...) {
            Outcome.Failed[Queue] = platform::ExceptionMessage(std::current_exception());
            return std::nullopt;
        }
    }
    // A run that hung: noted, and its line (Head before it, e.g. "Round 1 of
    // 3, ours: "); the runs go on.
    void NoteHung(const TRunRecord& R, int Round, const std::string& Head) {
        Outcome.Hung.push_back({R.Queue, Round, R.Hung});
        Outcome.Cut("hung");
        Out << Head << R.Hung << "; its processes were killed; left out of the figures and the JSON\n";
        Flush();
    }
    // A run in which a child found the queue corrupt: noted, and its line.
    void NoteCorrupt(const TRunRecord& R, int Round, const std::string& Head) {
        Outcome.Corrupt.push_back({R.Queue, Round, R.Corrupt});
        Outcome.Cut("corrupt");
        Out << Head << "corrupt: " << R.Corrupt << "; its processes were killed; left out of the figures and the JSON\n";
        Flush();
    }
};

}  // namespace rbbench
