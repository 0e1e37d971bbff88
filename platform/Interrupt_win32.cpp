#include "platform/Interrupt.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Written by the console's control handler (a thread of its own), read by
// any thread; relaxed, since it orders nothing else.
std::atomic<int> Caught{0};

// Ctrl+C is SIGINT; Ctrl+Break and closing the console are SIGTERM. The first
// one is only recorded; a second one goes to the default handler, which ends
// the program at once.
BOOL WINAPI OnControl(DWORD Event) {
    const int Signal = Event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    int None = 0;
    return Caught.compare_exchange_strong(None, Signal, std::memory_order_relaxed) ? TRUE : FALSE;
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnControl, TRUE); }

// Windows has no SIGPIPE: a write to a pipe whose reader has gone already
// fails with an error, which the programs report.
void IgnoreBrokenPipe() {}

int InterruptSignal() noexcept { return Caught.load(std::memory_order_relaxed); }

int InterruptExitCode() noexcept { return 128 + InterruptSignal(); }

void SetInterrupt(int Signal) noexcept { Caught.store(Signal, std::memory_order_relaxed); }

}  // namespace platform
