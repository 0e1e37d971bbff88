// What the processor says of itself through cpuid (x86) or its main ID
// register MIDR_EL1 (aarch64, which Linux lets a program read where the
// hwcap CPUID says so).

#include "platform/MachineInfo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <sys/auxv.h>
#endif

#include <cstdio>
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
#elif defined(__aarch64__)
    const uint64_t Midr = MainIdRegister();
    if (Midr == 0) return "unknown";
    const unsigned Implementer = static_cast<unsigned>(Midr >> 24) & 0xFFu;
    static const struct {
        unsigned Code;
        const char* Name;
    } Known[] = {{0x41, "ARM"},      {0x42, "Broadcom"}, {0x43, "Cavium"}, {0x46, "Fujitsu"},
                 {0x48, "HiSilicon"}, {0x4E, "NVIDIA"},   {0x50, "APM"},    {0x51, "Qualcomm"},
                 {0x61, "Apple"},     {0x6D, "Microsoft"}, {0xC0, "Ampere"}};
    for (const auto& K : Known)
        if (K.Code == Implementer) return K.Name;
    char Name[32];
    std::snprintf(Name, sizeof Name, "implementer 0x%02x", Implementer);
    return Name;
#else
    return "unknown";
#endif
}

#if defined(__aarch64__)
uint64_t MainIdRegister() {
    if ((getauxval(AT_HWCAP) & (1ul << 11)) == 0) return 0;  // HWCAP_CPUID: the kernel answers the read
    uint64_t Midr;
    asm volatile("mrs %0, midr_el1" : "=r"(Midr));
    return Midr;
}
#endif

}  // namespace platform
