/*
 * Asks the system afresh on each call: the processor's model from the ID register or
 * /proc/cpuinfo, the system's name from uname.
 */
#include "platform/MachineInfo.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>

namespace platform {

std::string ProcessorModel() {
#if defined(__aarch64__)
    // Linux's /proc/cpuinfo names no model on aarch64 (and under qemu-user it
    // is the host's).
    if (const uint64_t Midr = MainIdRegister(); Midr != 0) {
        char Model[40];
        // Part is bits 4 to 15, variant bits 20 to 23, revision bits 0 to 3: 0x413fd0c1 gives
        // "part 0xd0c r3p1".
        std::snprintf(Model, sizeof Model, "part 0x%03x r%up%u", static_cast<unsigned>(Midr >> 4) & 0xFFFu,
                      static_cast<unsigned>(Midr >> 20) & 0xFu, static_cast<unsigned>(Midr) & 0xFu);
        return Model;
    }
#endif
    std::ifstream Info("/proc/cpuinfo");
    std::string Line;
    // Matches only at the line's start; the first entry with a colon answers for all processors.
    while (std::getline(Info, Line))
        if (Line.rfind("model name", 0) == 0) {
            const size_t Colon = Line.find(':');
            if (Colon != std::string::npos) return Line.substr(Line.find_first_not_of(" \t", Colon + 1));
        }
    return "unknown";
}

std::string SystemName() {
    utsname U{};
    if (uname(&U) != 0) return "unknown";
    return std::string(U.sysname) + " " + U.release + " " + U.machine;
}

}  // namespace platform
