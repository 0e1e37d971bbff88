#pragma once
// rbbench's JSON file (schema: cli/README.md): the skeleton (schema, machine,
// counter, build, options, queues, runs, summary, ping-pong, sweep, outcome),
// which asks each instrument's report for its part of a run and of a summary.

#include <nlohmann/json.hpp>

#include <vector>

#include "cli/Options.h"
#include "cli/modes/PingPong.h"
#include "cli/modes/Session.h"
#include "cli/run/Run.h"

namespace rbbench {

// The runs as JSON (schema: cli/README.md). Queues: the fit of every queue
// asked for (one, or all with --compare); Outcome: how the runs ended;
// PingPongs: the --pingpong runs.
nlohmann::ordered_json ToJson(const TOptions& Options, const std::vector<TRunRecord>& Runs,
                              const TOutcome& Outcome = {}, const std::vector<TPingPongRecord>& PingPongs = {});

}  // namespace rbbench
