/*
 * Provides the clock, the sleeps and a thread's processor time from the C++ standard library and
 * POSIX calls. The counter is cast to nanoseconds and the frequency is the matching constant, so
 * the two must change together.
 */
#include "platform/Clock.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <chrono>
#include <thread>

namespace platform {

// steady_clock is CLOCK_MONOTONIC: nanoseconds that never go back.
void QueryPerformanceCounter(int64_t& Count) noexcept {
    Count = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
}

void QueryPerformanceFrequency(int64_t& Frequency) noexcept { Frequency = 1'000'000'000; }

void SwitchToThread() noexcept { sched_yield(); }

void Sleep(uint32_t Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

void SleepMicroseconds(uint32_t Microseconds) { std::this_thread::sleep_for(std::chrono::microseconds(Microseconds)); }

// A slack of 0 would bring back the thread's default, so 1 ns is the least that can be asked for.
void PreciseSleeps() noexcept {
#if defined(__linux__)
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

double ThreadCpuSeconds() noexcept {
    rusage U{};
#if defined(RUSAGE_THREAD)
    if (::getrusage(RUSAGE_THREAD, &U) != 0) return 0;
#else
    if (::getrusage(RUSAGE_SELF, &U) != 0) return 0;  // a process of one thread
#endif
    // 2 s and 500,000 us give 2.5.
    const auto Seconds = [](const timeval& T) { return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) * 1e-6; };
    return Seconds(U.ru_utime) + Seconds(U.ru_stime);
}

}  // namespace platform
