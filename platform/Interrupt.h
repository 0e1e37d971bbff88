#pragma once
// Interrupts and broken pipes for the command-line programs.
//
// CatchInterrupts: the first SIGINT or SIGTERM is only recorded, so that the
// program can stop its work, report what it has and end with the shell's exit
// code for that signal (130, 143). The same signal again within
// InterruptGraceMs of the first counts as the same request and is dropped
// (GNU timeout, and a kill sent to the process group as well, deliver it
// twice). Any later one, and any other of the two, ends the program at once
// by that signal, as if nothing had been caught. On Windows the console's
// Ctrl+C is SIGINT, Ctrl+Break and the console's closing SIGTERM.
// IgnoreBrokenPipe: a write to a pipe whose reader
// has gone fails with EPIPE instead of ending the program, so that the program
// can say so and still finish its files.

namespace platform {

constexpr int InterruptGraceMs = 1000;

void CatchInterrupts();
void IgnoreBrokenPipe();

// The signal caught so far, or 0. Safe to poll from any thread.
int InterruptSignal() noexcept;
// Whether a signal has been caught.
inline bool Interrupted() noexcept { return InterruptSignal() != 0; }
// The exit code that reports the caught signal: 128 + its number.
int InterruptExitCode() noexcept;
// Records Signal as if it had been caught (for tests; 0 clears).
void SetInterrupt(int Signal) noexcept;

}  // namespace platform
