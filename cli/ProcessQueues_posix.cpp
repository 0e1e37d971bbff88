#include "cli/ProcessQueues.h"

#include "peers/ipc/IpcPeers.h"

namespace rbbench {

bool ProcessesSupported() noexcept {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}

std::vector<std::string> ProcessQueueNames() { return peers::ipc::Names(); }

const char* ProcessQueueBulk(const std::string& Name) {
    const char* Bulk = peers::ipc::BulkNamed(Name);
    return Bulk != nullptr ? Bulk : "loop";
}

}  // namespace rbbench
