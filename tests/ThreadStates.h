#pragma once
// Whether another thread of this process sleeps in the system (on a lock, a
// condition, a join): the sign a test waits for before it says that a thread
// did not get past something. Linux tells in /proc; elsewhere there is no
// cheap way, and CanSeeThreadStates is false.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <filesystem>
#endif

namespace rbtest {

#if defined(__linux__)
inline constexpr bool CanSeeThreadStates = true;

// The state letter of thread Tid of this process ('R' running, 'S' asleep,
// ...); 0 when there is no such thread.
inline char ThreadState(uint32_t Tid) {
    std::ifstream Stat("/proc/self/task/" + std::to_string(Tid) + "/stat");
    const std::string Line((std::istreambuf_iterator<char>(Stat)), {});
    const size_t Close = Line.rfind(')');  // the name may hold anything
    return Close != std::string::npos && Close + 2 < Line.size() ? Line[Close + 2] : 0;
}

// The system's ids of this process's threads.
inline std::vector<uint32_t> ThreadIds() {
    std::vector<uint32_t> Ids;
    std::error_code Error;
    for (std::filesystem::directory_iterator It("/proc/self/task", Error), End; !Error && It != End;
         It.increment(Error))
        Ids.push_back(static_cast<uint32_t>(std::stoul(It->path().filename().string())));
    return Ids;
}

// Waits until thread Tid sleeps in the system, or Stop() holds, or the
// thread is gone.
template <class TStop>
void WaitUntilAsleep(uint32_t Tid, TStop&& Stop) {
    for (;;) {
        const char State = ThreadState(Tid);
        if (State == 'S' || State == 0 || Stop()) return;
        std::this_thread::yield();
    }
}
#else
inline constexpr bool CanSeeThreadStates = false;
#endif

}  // namespace rbtest
