#include "platform/MachineInfo.h"

#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>

#include <fstream>

namespace platform {

std::string ProcessorModel() {
    std::ifstream Info("/proc/cpuinfo");
    std::string Line;
    while (std::getline(Info, Line))
        if (Line.rfind("model name", 0) == 0) {
            const size_t Colon = Line.find(':');
            if (Colon != std::string::npos) return Line.substr(Line.find_first_not_of(" \t", Colon + 1));
        }
    return "unknown";
}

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

std::string SystemName() {
    utsname U{};
    if (uname(&U) != 0) return "unknown";
    return std::string(U.sysname) + " " + U.release + " " + U.machine;
}

}  // namespace platform
