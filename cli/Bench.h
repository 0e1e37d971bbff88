#pragma once
// rbbench's program: options, the runs (one queue or every queue,
// interleaved), the summaries, the JSON file and the exit code.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Harness.h"
#include "cli/Options.h"
#include "cli/PingPong.h"
#include "lockfree/LockFreePrimitives.h"

namespace rbbench {

// Changes to each run's plan before it starts (tests plant failures and
// interrupts with it): the plan, the queue's name, the run's round.
using TPlanHook = std::function<void(TRunPlan& Plan, const std::string& Queue, int Round)>;

// Runs rbbench with Args (without the program's name): the log and the
// reports go to Out, errors to Err; a progress line goes to standard error
// when Progress is set (the program sets it when standard error is a
// terminal). Returns the exit code: 0 done, 1 a check failed, a run could
// not start or Out could not be written, 2 bad input (nothing ran), 128 + the
// signal when interrupted (platform::Interrupted: the current run stops, the
// JSON holds the runs that finished).
//
// MeasureCounter measures the time-stamp counter's rate and step
// (lockfree::MeasureCounter; tests plant a failed measurement): with no sane
// rate nothing runs, one line, exit code 1.
using TMeasureCounter = lockfree::TCounterFacts (*)() noexcept;
int BenchMain(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err, bool Progress = false,
              const TPlanHook& PlanHook = nullptr, TMeasureCounter MeasureCounter = nullptr);

// What --verify says after a run's log: one line when the check passed; when
// it failed, the counts and then the first faults, one a line.
std::vector<std::string> CheckLines(const TRunRecord& R);

// Median, minimum and maximum of some figures.
struct TSpread {
    double Median = 0, Min = 0, Max = 0;
};
TSpread SpreadOf(std::vector<double> Values);

// How the runs ended besides their records.
struct TOutcome {
    bool Interrupted = false;                   // stopped by a signal before the last run
    std::map<std::string, std::string> Failed;  // queue -> why its run could not go on
    // Why runs of the plan did not run or were cut short, each reason once,
    // in the order met: "signal", "output" (standard output could not be
    // written), "failed queue". Empty: the plan ran to its end.
    std::vector<std::string> Unfinished;
    void Cut(const std::string& Why) {
        if (std::find(Unfinished.begin(), Unfinished.end(), Why) == Unfinished.end()) Unfinished.push_back(Why);
    }
};

// The runs as JSON (schema: cli/README.md). Queues: the fit of every queue
// asked for (one, or all with --compare); Outcome: how the runs ended;
// PingPongs: the --pingpong runs.
nlohmann::ordered_json ToJson(const TOptions& Options, const std::vector<TRunRecord>& Runs,
                              const TOutcome& Outcome = {}, const std::vector<TPingPongRecord>& PingPongs = {});

}  // namespace rbbench
