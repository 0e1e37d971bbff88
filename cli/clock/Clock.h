#pragma once
// The process's clock: the time-stamp counter that every tick figure of
// rbbench and rbstall is in, and its rate and step as this process measured
// them.

#include <cstdint>

#include "lockfree/LockFreePrimitives.h"

namespace rbbench {

// The time-stamp counter, fenced so that the timed call neither starts before
// nor ends after the reading (the queue's own serialised read, inline).
inline uint64_t Ticks() noexcept { return lockfree::ReadTimeStampCounterSerialised(); }

// The counter's rate and step as this process measured them: set by
// UseCounterFacts (rbbench does, before its first run, and refuses to run
// when the rate is 0), else measured at the first call with
// lockfree::MeasureCounter (several brackets, the best kept).
lockfree::TCounterFacts CounterFacts();
void UseCounterFacts(const lockfree::TCounterFacts& Facts);
// Ticks per nanosecond: CounterFacts().TicksPerNs.
double TicksPerNs();

}  // namespace rbbench
