/*
 * Holds one set of counter facts for the whole process behind a mutex; a later UseCounterFacts
 * replaces them.
 */
#include "cli/clock/Clock.h"

#include <mutex>
#include <optional>

namespace rbbench {

namespace {

std::mutex FactsLock;
std::optional<lockfree::TCounterFacts> Facts;

}  // namespace

void UseCounterFacts(const lockfree::TCounterFacts& F) {
    std::lock_guard<std::mutex> Lock(FactsLock);
    Facts = F;
}

lockfree::TCounterFacts CounterFacts() {
    std::lock_guard<std::mutex> Lock(FactsLock);
    // Measuring under the lock makes simultaneous first callers share one measurement.
    if (!Facts) Facts = lockfree::MeasureCounter();
    return *Facts;
}

double TicksPerNs() { return CounterFacts().TicksPerNs; }

}  // namespace rbbench
