#pragma once
// The modes of rbbench, each over a session (modes/Session.h): one queue K
// times, every queue interleaved, a grid of settings, ping-pong
// (modes/PingPong.h). Each prints its lines and the summary, puts the runs
// that finished into Runs, and returns 0, or 1 when a check failed or a run
// could not start.

#include <vector>

#include "cli/modes/Session.h"

namespace rbbench {

int RunOne(TSession& Session, std::vector<TRunRecord>& Runs);
int RunCompare(TSession& Session, std::vector<TRunRecord>& Runs);
int RunSweep(TSession& Session, std::vector<TRunRecord>& Runs);

}  // namespace rbbench
