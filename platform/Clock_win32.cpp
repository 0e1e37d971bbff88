#include "platform/Clock.h"

#include <windows.h>

namespace platform {

void QueryPerformanceCounter(int64_t& Count) noexcept {
    LARGE_INTEGER Now;
    ::QueryPerformanceCounter(&Now);  // cannot fail on Windows XP and later
    Count = Now.QuadPart;
}

void QueryPerformanceFrequency(int64_t& Frequency) noexcept {
    LARGE_INTEGER PerSecond;
    ::QueryPerformanceFrequency(&PerSecond);
    Frequency = PerSecond.QuadPart;
}

void SwitchToThread() noexcept { ::SwitchToThread(); }

// ::Sleep may end up to one timer tick early when Milliseconds is below the
// tick; the counter makes sure the whole time has passed.
void Sleep(uint32_t Milliseconds) {
    int64_t Start, PerSecond, Now;
    QueryPerformanceCounter(Start);
    QueryPerformanceFrequency(PerSecond);
    const int64_t Ticks = static_cast<int64_t>(Milliseconds) * PerSecond / 1000;
    ::Sleep(Milliseconds);
    for (QueryPerformanceCounter(Now); Now - Start < Ticks; QueryPerformanceCounter(Now)) ::Sleep(1);
}

// A high-resolution waitable timer (Windows 10 1803 and later) sleeps below a
// millisecond; where the system has none, whole milliseconds of Sleep, rounded
// up.
void SleepMicroseconds(uint32_t Microseconds) {
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
    const HANDLE Timer =
        ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (Timer != nullptr) {
        LARGE_INTEGER Due;
        Due.QuadPart = -10 * static_cast<LONGLONG>(Microseconds);  // relative, in 100 ns units
        const bool Set = ::SetWaitableTimer(Timer, &Due, 0, nullptr, nullptr, FALSE) != 0;
        if (Set) ::WaitForSingleObject(Timer, INFINITE);
        ::CloseHandle(Timer);
        if (Set) return;
    }
    Sleep((Microseconds + 999) / 1000);
}

// The high-resolution timer of SleepMicroseconds has no slack to take away.
void PreciseSleeps() noexcept {}

double ThreadCpuSeconds() noexcept {
    FILETIME Created, Exited, Kernel, User;
    if (!::GetThreadTimes(::GetCurrentThread(), &Created, &Exited, &Kernel, &User)) return 0;
    const auto Ticks = [](const FILETIME& T) {
        return (static_cast<unsigned long long>(T.dwHighDateTime) << 32) | T.dwLowDateTime;
    };
    return static_cast<double>(Ticks(Kernel) + Ticks(User)) * 1e-7;  // 100 ns units
}

}  // namespace platform
