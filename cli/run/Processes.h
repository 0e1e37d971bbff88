#pragma once
// --processes: the run with writers and readers as processes (Linux).
//
// One run: the parent makes a small control area (an anonymous shared
// mapping) and the queue's segment (a name of its own with the parent's pid,
// removed as soon as every child has opened it, and in any case when the run
// ends, also on an error), then forks the W writers and the R readers from
// its only thread. Each child asks to die with the parent
// (PR_SET_PDEATHSIG), ignores SIGINT and SIGTERM (the parent tells it to
// stop), opens the segment, pins itself where --pin says, checks in, waits
// for the start flag, runs the loop of a writer or reader thread (the same
// values, the same yields, the same end test), writes its result record and
// with --verify its tallies into the control area, and exits. The parent
// writes the log lines of a thread run as the results come, and one line
// with the children's process ids.
//
// A run in which for Plan.WatchdogSeconds no child checked in, no value was
// removed and no child finished is given up: its children are killed (by
// pid) and the record comes back with Hung set and no figures. A child that
// ends without its result (killed, or failing to open the queue) ends the
// run as a run that cannot start: the rest are killed, and the error goes
// to the caller.

#include <cstdint>
#include <functional>
#include <string>

#include "cli/modes/PingPong.h"
#include "cli/run/Run.h"

namespace rbbench {

// One run over the queue of ProcessQueueNames() called Name.
TRunRecord RunProcessesNamed(const std::string& Name, const TRunPlan& Plan, const TLogSink& Log);

// --processes --pingpong: N round trips between two processes over two
// segments of the queue called Name, as PingPong<Q> between two threads. A
// round trip that does not come back within WatchdogSeconds is a hang: both
// processes are killed and Hung says so.
TPingPongResult PingPongProcesses(const std::string& Name, int64_t N, int32_t Length, const TPlacement& P,
                                  const std::function<bool()>& Stop, int32_t WatchdogSeconds, std::string& Hung);

}  // namespace rbbench
