#pragma once
// --pin none|split|spread: which CPU each writer and reader runs on.
//
// none: the scheduler decides (the window's behaviour). split: the writers on
// the first half of the allowed CPUs, the readers on the other half (with an
// odd count the readers' half is the larger), each side round-robin over its
// half. spread: writers, then readers, round-robin over all allowed CPUs.
// The allowed CPUs are the process's (taskset narrows them).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rbbench {

enum class TPin { None, Split, Spread };

const char* PinName(TPin Pin) noexcept;
std::optional<TPin> PinNamed(const std::string& Name);

struct TPlacement {
    TPin Pin = TPin::None;
    std::vector<int> Writers, Readers;  // the CPU of writer / reader k at k - 1; empty with none
    std::string Error;                  // why the placement cannot be made; empty when it can
};

// The placement of Writers and Readers over Cpus (the allowed CPUs).
TPlacement Place(TPin Pin, int32_t Writers, int32_t Readers, const std::vector<int>& Cpus);

// The same over the two threads of a ping-pong run: the first on the
// writers' side, the second on the readers'.
inline TPlacement PlacePair(TPin Pin, const std::vector<int>& Cpus) { return Place(Pin, 1, 1, Cpus); }

}  // namespace rbbench
