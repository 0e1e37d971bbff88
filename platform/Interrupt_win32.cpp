#include "platform/Interrupt.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Written by the console's control handler (a thread of its own), read by
// any thread; relaxed, since they order nothing else.
std::atomic<int> Caught{0};
// GetTickCount64 when the first event was caught; 0 until then, and for a
// moment after Caught was set.
std::atomic<ULONGLONG> CaughtAt{0};

// Ctrl+C is SIGINT; Ctrl+Break and closing the console are SIGTERM. The first
// one is only recorded, and so is the same one again within the grace
// period; any other goes to the default handler, which ends the program at
// once.
BOOL WINAPI OnControl(DWORD Event) {
    const ULONGLONG At = GetTickCount64();
    const int Signal = Event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    int First = 0;
    if (Caught.compare_exchange_strong(First, Signal, std::memory_order_relaxed)) {
        CaughtAt.store(At, std::memory_order_relaxed);
        return TRUE;
    }
    const ULONGLONG FirstAt = CaughtAt.load(std::memory_order_relaxed);
    return First == Signal && (FirstAt == 0 || At - FirstAt < InterruptGraceMs) ? TRUE : FALSE;
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnControl, TRUE); }

// Windows has no SIGPIPE: a write to a pipe whose reader has gone already
// fails with an error, which the programs report.
void IgnoreBrokenPipe() {}

int InterruptSignal() noexcept { return Caught.load(std::memory_order_relaxed); }

int InterruptExitCode() noexcept { return 128 + InterruptSignal(); }

void SetInterrupt(int Signal) noexcept {
    CaughtAt.store(Signal != 0 ? GetTickCount64() : 0, std::memory_order_relaxed);
    Caught.store(Signal, std::memory_order_relaxed);
}

}  // namespace platform
