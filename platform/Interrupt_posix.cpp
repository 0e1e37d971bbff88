#include "platform/Interrupt.h"

#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Written by the handler, read by any thread: a lock-free atomic is safe in a
// handler; relaxed, since it orders nothing else.
std::atomic<int> Caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int Signal) {
    int None = 0;
    Caught.compare_exchange_strong(None, Signal, std::memory_order_relaxed);
}

void Install(int Signal) {
    struct sigaction A {};
    A.sa_handler = OnInterrupt;
    sigemptyset(&A.sa_mask);
    // Back to the default after the first one: a second Ctrl-C ends the program.
    A.sa_flags = SA_RESETHAND;
    sigaction(Signal, &A, nullptr);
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
    sigaction(SIGPIPE, &A, nullptr);
}

int InterruptSignal() noexcept { return Caught.load(std::memory_order_relaxed); }

int InterruptExitCode() noexcept { return 128 + InterruptSignal(); }

void SetInterrupt(int Signal) noexcept { Caught.store(Signal, std::memory_order_relaxed); }

}  // namespace platform
