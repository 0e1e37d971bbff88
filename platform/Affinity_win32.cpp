#include "platform/Affinity.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace platform {

// The process's affinity mask covers the CPUs of its processor group (at
// most 64; a 32-bit process sees 32).
std::vector<int> AllowedCpus() {
    std::vector<int> Cpus;
    DWORD_PTR Process = 0, System = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &Process, &System)) return Cpus;
    for (int C = 0; C < static_cast<int>(sizeof(DWORD_PTR) * 8); ++C)
        if ((Process >> C) & 1u) Cpus.push_back(C);
    return Cpus;
}

std::string PinCurrentThread(int Cpu) {
    if (Cpu < 0 || Cpu >= static_cast<int>(sizeof(DWORD_PTR) * 8)) return "no CPU " + std::to_string(Cpu);
    if (SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << Cpu) == 0)
        return "cannot pin to CPU " + std::to_string(Cpu) + ": error " + std::to_string(GetLastError());
    return {};
}

int CurrentCpu() noexcept { return static_cast<int>(GetCurrentProcessorNumber()); }

}  // namespace platform
