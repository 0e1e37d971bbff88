#pragma once
// --processes: whether this build runs writers and readers as processes
// (Linux), and the queues that work across processes (peers/ipc/), in the
// order --compare runs them. One file per platform: ProcessQueues_posix.cpp,
// ProcessQueues_win32.cpp (none there).

#include <string>
#include <vector>

namespace rbbench {

bool ProcessesSupported() noexcept;
std::vector<std::string> ProcessQueueNames();
// The batch calls of the queue across processes called Name: "own" (its own
// InsertMany and RemoveMany) or "loop" (its single calls in a loop).
const char* ProcessQueueBulk(const std::string& Name);
// Whether the queue across processes called Name has waiting calls (--wait).
bool ProcessQueueCanWait(const std::string& Name);

}  // namespace rbbench
