#include "platform/Interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>

namespace platform {

namespace {

// Written by the handler, read by any thread: lock-free atomics are safe in a
// handler; relaxed, since they order nothing else.
std::atomic<int> Caught{0};
// When the first signal was caught, monotonic nanoseconds; 0 until then, and
// for a moment after Caught was set (the first handler may still be running
// on another thread).
std::atomic<int64_t> CaughtAt{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

int64_t Now() {
    timespec T{};
    ::clock_gettime(CLOCK_MONOTONIC, &T);  // async-signal-safe
    return int64_t{T.tv_sec} * 1'000'000'000 + T.tv_nsec;
}

// Ends the program as the signal's default action does, from within its
// handler: the signal stays blocked until the handler returns, and is then
// delivered again with nothing to catch it.
void EndWith(int Signal) {
    struct sigaction A {};
    A.sa_handler = SIG_DFL;
    sigemptyset(&A.sa_mask);
    ::sigaction(Signal, &A, nullptr);
    ::raise(Signal);
}

extern "C" void OnInterrupt(int Signal) {
    const int64_t At = Now();
    int First = 0;
    if (Caught.compare_exchange_strong(First, Signal, std::memory_order_relaxed)) {
        CaughtAt.store(At, std::memory_order_relaxed);
        return;
    }
    // The same signal again within the grace period is the same request (GNU
    // timeout sends it to the program and then to its process group).
    const int64_t FirstAt = CaughtAt.load(std::memory_order_relaxed);
    const int64_t GraceNs = int64_t{InterruptGraceMs} * 1'000'000;
    if (First == Signal && (FirstAt == 0 || At - FirstAt < GraceNs)) return;
    EndWith(Signal);
}

void Install(int Signal) {
    struct sigaction A {};
    A.sa_handler = OnInterrupt;
    sigemptyset(&A.sa_mask);
    // Both signals blocked while either is handled, so that the two handlers
    // never interleave on one thread. SA_RESTART: a write or read that the
    // signal finds blocked goes on instead of failing with EINTR.
    sigaddset(&A.sa_mask, SIGINT);
    sigaddset(&A.sa_mask, SIGTERM);
    A.sa_flags = SA_RESTART;
    ::sigaction(Signal, &A, nullptr);
}

}  // namespace

void CatchInterrupts() {
    Install(SIGINT);
    Install(SIGTERM);
}

void IgnoreBrokenPipe() {
    struct sigaction A {};
    A.sa_handler = SIG_IGN;
    sigemptyset(&A.sa_mask);
    ::sigaction(SIGPIPE, &A, nullptr);
}

int InterruptSignal() noexcept { return Caught.load(std::memory_order_relaxed); }

int InterruptExitCode() noexcept { return 128 + InterruptSignal(); }

void SetInterrupt(int Signal) noexcept {
    CaughtAt.store(Signal != 0 ? Now() : 0, std::memory_order_relaxed);
    Caught.store(Signal, std::memory_order_relaxed);
}

}  // namespace platform
