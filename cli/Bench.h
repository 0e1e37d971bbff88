#pragma once
// rbbench's program: the options, the counter's check, the mode's runs
// (modes/), the JSON file (report/Json.h) and the exit code.

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "cli/measure/verify/VerifyReport.h"
#include "cli/modes/Session.h"
#include "cli/report/Format.h"
#include "cli/report/Json.h"
#include "cli/run/Run.h"
#include "cli/Options.h"
#include "cli/modes/PingPong.h"
#include "lockfree/LockFreePrimitives.h"

namespace rbbench {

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

}  // namespace rbbench
