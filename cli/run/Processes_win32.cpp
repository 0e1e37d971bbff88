#include "cli/run/Processes.h"

#include <stdexcept>

namespace rbbench {

// --processes is refused on Windows before anything runs (cli/Options.cpp);
// nothing reaches these.

TRunRecord RunProcessesNamed(const std::string&, const TRunPlan&, const TLogSink&) {
    throw std::logic_error("writers and readers as processes run on Linux only");
}

TPingPongResult PingPongProcesses(const std::string&, int64_t, int32_t, const TPlacement&,
                                  const std::function<bool()>&, int32_t, std::string&) {
    throw std::logic_error("writers and readers as processes run on Linux only");
}

}  // namespace rbbench
