#pragma once
// Interrupts and broken pipes for the command-line programs.
//
// CatchInterrupts: the first SIGINT or SIGTERM is only recorded, so that the
// program can stop its work, report what it has and end with the shell's exit
// code for that signal (130, 143); a second one ends the program at once, as
// if nothing had been caught. IgnoreBrokenPipe: a write to a pipe whose reader
// has gone fails with EPIPE instead of ending the program, so that the program
// can say so and still finish its files.

namespace platform {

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
