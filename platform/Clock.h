#pragma once
// Clock, yield, sleep and the interlocked increment, in the shapes the test
// bench calls them.

#include <atomic>
#include <cstdint>

namespace platform {

// A monotonic count that never decreases, in units of QueryPerformanceFrequency.
void QueryPerformanceCounter(int64_t& Count) noexcept;

// Counts per second of QueryPerformanceCounter; fixed for the process.
void QueryPerformanceFrequency(int64_t& Frequency) noexcept;

// Gives up the rest of the time slice; returns at once when no other thread
// is ready.
void SwitchToThread() noexcept;

// Returns after at least Milliseconds.
void Sleep(uint32_t Milliseconds);

// Returns after at least Microseconds, also below a millisecond (where the
// standard library's sleep on Windows returns at once).
void SleepMicroseconds(uint32_t Microseconds);

// The calling thread's later sleeps end as close to their time as the system
// allows (Linux lets a sleep run up to 50 us late by default, to batch
// wake-ups; this asks for none). Elsewhere nothing.
void PreciseSleeps() noexcept;

// The processor time (user and system) the calling thread has used so far,
// in seconds; 0 where the system cannot say.
double ThreadCpuSeconds() noexcept;

// Adds 1 atomically with a full barrier; returns the new value.
inline int32_t InterlockedIncrement(std::atomic<int32_t>& Counter) noexcept {
    return Counter.fetch_add(1, std::memory_order_seq_cst) + 1;
}

}  // namespace platform
