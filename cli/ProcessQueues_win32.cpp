#include "cli/ProcessQueues.h"

namespace rbbench {

// Writers and readers as processes need fork, signals and POSIX shared
// memory: not on Windows.
bool ProcessesSupported() noexcept { return false; }

std::vector<std::string> ProcessQueueNames() { return {}; }

const char* ProcessQueueBulk(const std::string&) { return "loop"; }

bool ProcessQueueCanWait(const std::string&) { return false; }

}  // namespace rbbench
