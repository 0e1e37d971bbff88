/*
 * Lets threads sleep on a 32-bit word, in one of two ways chosen at compile time. On Linux the
 * kernel compares, sleeps and wakes; elsewhere Wait looks once and naps briefly, and Wake does
 * nothing. Either way Wait does not say why it returned, so callers must read the word again in a
 * loop.
 */
#include "platform/Futex.h"

#include <time.h>

#include <cerrno>
#include <climits>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform::futex {

namespace {
timespec Span(std::chrono::nanoseconds Timeout) noexcept {
    // The system calls reject a negative time. 1.5 s becomes 1 s and 500,000,000 ns.
    if (Timeout.count() < 0) Timeout = std::chrono::nanoseconds(0);
    const auto S = std::chrono::duration_cast<std::chrono::seconds>(Timeout);
    return timespec{static_cast<time_t>(S.count()), static_cast<long>((Timeout - S).count())};
}
}  // namespace

#if defined(__linux__)
const bool SharedSleeps = true;

void Wait(uint32_t* Word, uint32_t Expected, std::chrono::nanoseconds Timeout, bool Shared) noexcept {
    const timespec T = Span(Timeout);
    // EAGAIN (the word had changed), EINTR, ETIMEDOUT: all are returns.
    (void)::syscall(SYS_futex, Word, Shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, Expected, &T, nullptr, 0);
}

// Shared must match the sleeper's Wait, since private and shared waits are matched by different
// keys.
void Wake(uint32_t* Word, bool Shared) noexcept {
    (void)::syscall(SYS_futex, Word, Shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

uint32_t MonotonicMs() noexcept {
    timespec T{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &T) != 0) ::clock_gettime(CLOCK_MONOTONIC, &T);
    // Computed in 64 bits; the final cast gives the value modulo 2^32.
    return static_cast<uint32_t>(static_cast<uint64_t>(T.tv_sec) * 1000u + static_cast<uint64_t>(T.tv_nsec) / 1'000'000u);
}
#else
// No futex: every word is polled.
const bool SharedSleeps = false;

void Wait(uint32_t* Word, uint32_t Expected, std::chrono::nanoseconds Timeout, bool) noexcept {
    if (__atomic_load_n(Word, __ATOMIC_SEQ_CST) != Expected) return;
    // A 5 ms Timeout naps for only 1 ms.
    const timespec T = Span(Timeout < PollSlice ? Timeout : std::chrono::nanoseconds(PollSlice));
    ::nanosleep(&T, nullptr);
}

void Wake(uint32_t*, bool) noexcept {}

uint32_t MonotonicMs() noexcept {
    timespec T{};
    ::clock_gettime(CLOCK_MONOTONIC, &T);
    return static_cast<uint32_t>(static_cast<uint64_t>(T.tv_sec) * 1000u + static_cast<uint64_t>(T.tv_nsec) / 1'000'000u);
}
#endif

}  // namespace platform::futex
