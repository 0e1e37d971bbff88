/*
 * Measures what the timing itself costs, as the median over timed calls that do nothing.
 */
#include "cli/measure/latency/Latency.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace rbbench {

uint64_t ProbeFloorTicks(int Calls) {
    const auto Slot = std::make_unique<TLatencySlot>();
    const std::atomic<uint64_t> NoFreezes{0};
    uint64_t End = 0;
    // Returning 1 files the call under Moved, read below.
    for (int I = 0; I < Calls; ++I) TimedCall(*Slot, NoFreezes, End, [](uint64_t) { return 1; }, UINT64_MAX);
    return Slot->Moved.Percentile(50);
}

}  // namespace rbbench
