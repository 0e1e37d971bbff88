#include <windows.h>

#include "platform/Futex.h"

namespace platform::futex {

const bool SharedSleeps = false;

namespace {
// Whole milliseconds, rounded up so that a wait never ends before its time.
DWORD Millis(std::chrono::nanoseconds Timeout) noexcept {
    if (Timeout.count() <= 0) return 0;
    const auto Ms = std::chrono::ceil<std::chrono::milliseconds>(Timeout).count();
    return Ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(Ms);
}
}  // namespace

void Wait(uint32_t* Word, uint32_t Expected, std::chrono::nanoseconds Timeout, bool Shared) noexcept {
    if (!Shared) {
        (void)::WaitOnAddress(Word, &Expected, sizeof Expected, Millis(Timeout));
        return;
    }
    // WaitOnAddress does not reach other processes: poll.
    if (__atomic_load_n(Word, __ATOMIC_SEQ_CST) != Expected) return;
    ::Sleep(Millis(Timeout < PollSlice ? Timeout : std::chrono::nanoseconds(PollSlice)));
}

void Wake(uint32_t* Word, bool Shared) noexcept {
    if (!Shared) ::WakeByAddressAll(Word);
}

uint32_t MonotonicMs() noexcept { return static_cast<uint32_t>(::GetTickCount64()); }

}  // namespace platform::futex
