#pragma once
// Sleeping on a 32-bit word until another thread or process changes it and
// wakes its sleepers, as the queue's waiting calls need it. One file per
// platform, built into the library (Futex_posix.cpp, Futex_win32.cpp):
//  * Linux: futex(2), FUTEX_WAIT and FUTEX_WAKE, with FUTEX_PRIVATE_FLAG for
//    a word that only this process maps (Shared false), without it for a
//    word in shared memory (Shared true).
//  * Windows: WaitOnAddress and WakeByAddressAll for a word of this process.
//    Those do not reach across processes, so a shared word is polled: Wait
//    sleeps for at most PollSlice and returns, and Wake does nothing; the
//    waiting calls' slices and looks then find the change.
//  * Other POSIX systems: polled as a shared word on Windows.
// No call throws or reports an error: a wait that returns early (a signal, a
// spurious wake-up, a change of the word before it slept) is one the caller
// treats as any other wake-up: it looks again.

#include <chrono>
#include <cstdint>

namespace platform::futex {

// Sleeps while *Word equals Expected, for at most Timeout (relative, on the
// monotonic clock), or until a Wake on the word. The comparison and the
// going to sleep are one step for any Wake that follows a change of the
// word: a change made before the Wake is never slept through.
void Wait(uint32_t* Word, uint32_t Expected, std::chrono::nanoseconds Timeout, bool Shared) noexcept;

// Wakes every thread sleeping in Wait on Word.
void Wake(uint32_t* Word, bool Shared) noexcept;

// Whether a shared word is really slept on (Linux), or polled in slices of
// PollSlice (see above).
extern const bool SharedSleeps;
inline constexpr std::chrono::milliseconds PollSlice{1};

// The monotonic clock in milliseconds, modulo 2^32: the same clock in every
// process of the machine (CLOCK_MONOTONIC_COARSE, which ticks every few
// milliseconds; Windows: GetTickCount64). Compare two readings only by their
// signed 32-bit difference.
uint32_t MonotonicMs() noexcept;

}  // namespace platform::futex
