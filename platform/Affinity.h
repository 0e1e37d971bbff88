#pragma once
// Which CPUs the process may run on, and pinning the calling thread to one.

#include <string>
#include <vector>

namespace platform {

// The CPUs (their numbers, ascending) the calling thread may run on; as the
// process starts, those it inherited (taskset narrows them).
std::vector<int> AllowedCpus();

// Pins the calling thread to Cpu; the error text when that failed, empty when
// it worked.
std::string PinCurrentThread(int Cpu);

// The CPU the calling thread runs on now; -1 when unknown.
int CurrentCpu() noexcept;

}  // namespace platform
