#pragma once
// --busy K: K threads that keep a CPU busy (arithmetic on their own data, no
// memory shared with the queue's threads) at normal priority, unpinned, from
// before the first run to after the last: a loaded machine.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace rbbench {

class TBusyThreads {
public:
    explicit TBusyThreads(int Threads);
    ~TBusyThreads();  // stops and joins them
    TBusyThreads(const TBusyThreads&) = delete;
    TBusyThreads& operator=(const TBusyThreads&) = delete;

    int Threads() const noexcept { return static_cast<int>(FThreads.size()); }
    // Rounds of work done so far over all of them (that they ran at all).
    uint64_t Rounds() const noexcept { return FRounds.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> FStop{false};
    std::atomic<uint64_t> FRounds{0};
    std::vector<std::thread> FThreads;
};

}  // namespace rbbench
