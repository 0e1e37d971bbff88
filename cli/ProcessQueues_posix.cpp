/*
 * Looks queue names up in peers/ipc to answer what each queue can do, and allows process runs only
 * when compiled for Linux.
 */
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

bool ProcessQueueCanWait(const std::string& Name) {
    // Stays false unless the lookup calls the lambda.
    bool Can = false;
    peers::ipc::WithName(Name, [&](auto Tag) { Can = peers::ipc::CanWait<typename decltype(Tag)::type>; });
    return Can;
}

const char* ProcessQueueBulk(const std::string& Name) {
    const char* Bulk = peers::ipc::BulkNamed(Name);
    return Bulk != nullptr ? Bulk : "loop";
}

}  // namespace rbbench
