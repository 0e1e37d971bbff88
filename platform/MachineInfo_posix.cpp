#include "platform/MachineInfo.h"

#include <sys/utsname.h>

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

std::string SystemName() {
    utsname U{};
    if (uname(&U) != 0) return "unknown";
    return std::string(U.sysname) + " " + U.release + " " + U.machine;
}

}  // namespace platform
