// What the processor says of itself through cpuid: the same on every system.

#include "platform/MachineInfo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>

namespace platform {

// cpuid's leaf 0: the vendor in EBX, EDX, ECX, four characters each.
std::string ProcessorVendor() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
    if (__get_cpuid(0, &Eax, &Ebx, &Ecx, &Edx) == 0) return "unknown";
    char Name[13] = {};
    std::memcpy(Name, &Ebx, 4);
    std::memcpy(Name + 4, &Edx, 4);
    std::memcpy(Name + 8, &Ecx, 4);
    return Name[0] == '\0' ? "unknown" : std::string(Name);
#else
    return "unknown";
#endif
}

}  // namespace platform
