#include "platform/MachineInfo.h"

#include <cpuid.h>
#include <windows.h>

#include <cstring>
#include <sstream>

namespace platform {

namespace {

// An export of ntdll, or null when this system's ntdll has none of that name.
template <class Fn>
Fn NtdllExport(const char* Name) {
    const HMODULE Ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (Ntdll == nullptr) return nullptr;
    // Through the generic function type, which GCC accepts in casts.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(Ntdll, Name)));
}

std::string Architecture(WORD Code) {
    switch (Code) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        case PROCESSOR_ARCHITECTURE_ARM64: return "arm64";
        default: return "architecture " + std::to_string(Code);
    }
}

}  // namespace

// Windows keeps the name in the registry; the processor itself gives the same
// text through cpuid's brand-string leaves, without a registry read.
std::string ProcessorModel() {
    unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
    if (__get_cpuid(0x80000000u, &Eax, &Ebx, &Ecx, &Edx) == 0 || Eax < 0x80000004u) return "unknown";
    char Brand[49] = {};
    for (unsigned Leaf = 0; Leaf < 3; ++Leaf) {
        __get_cpuid(0x80000002u + Leaf, &Eax, &Ebx, &Ecx, &Edx);
        const unsigned Words[4] = {Eax, Ebx, Ecx, Edx};
        std::memcpy(Brand + 16 * Leaf, Words, 16);
    }
    std::string Model(Brand);
    const size_t First = Model.find_first_not_of(' ');
    const size_t Last = Model.find_last_not_of(' ');
    return First == std::string::npos ? "unknown" : Model.substr(First, Last - First + 1);
}

// RtlGetVersion tells the real release (GetVersionEx answers what the
// program's manifest claims). A 32-bit program on a 64-bit system says so, and
// Wine, which exports wine_get_version, names itself: its figures are not
// those of Windows.
std::string SystemName() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    using WineGetVersionFn = const char*(CDECL*)();
    // Built in a stream: GCC 12 sees false overlaps in chains of string +.
    std::ostringstream Name;
    Name << "Windows";
    OSVERSIONINFOW Version{};
    Version.dwOSVersionInfoSize = sizeof Version;
    if (auto RtlGetVersion = NtdllExport<RtlGetVersionFn>("RtlGetVersion"); RtlGetVersion && RtlGetVersion(&Version) == 0)
        Name << ' ' << Version.dwMajorVersion << '.' << Version.dwMinorVersion << '.' << Version.dwBuildNumber;
    SYSTEM_INFO Native{};
    ::GetNativeSystemInfo(&Native);
    Name << ' ' << Architecture(Native.wProcessorArchitecture);
    if (sizeof(void*) == 4 && Native.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL) Name << " (32-bit process)";
    if (auto WineGetVersion = NtdllExport<WineGetVersionFn>("wine_get_version")) Name << " (Wine " << WineGetVersion() << ')';
    return Name.str();
}

}  // namespace platform
