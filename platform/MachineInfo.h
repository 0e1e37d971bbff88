#pragma once
// Facts about the machine that a benchmark report records beside its figures.

#include <cstdint>
#include <string>

namespace platform {

// The processor's model name, e.g. "Intel(R) Xeon(R) ..."; on aarch64, which
// has none, its part number and revision from MIDR_EL1, e.g. "part 0xd0c
// r4p1" (a Neoverse N1); "unknown" when the system does not tell.
std::string ProcessorModel();

// The processor's vendor as cpuid's leaf 0 names it ("GenuineIntel",
// "AuthenticAMD"); on aarch64 the implementer of MIDR_EL1 ("ARM", "Ampere",
// "implementer 0x00" for a code without a name here); "unknown" where the
// processor does not tell.
std::string ProcessorVendor();

#if defined(__aarch64__)
// MIDR_EL1 (implementer, variant, architecture, part, revision); 0 where the
// kernel does not let a program read it.
uint64_t MainIdRegister();
#endif

// The operating system, its release and the machine's architecture in one
// line, e.g. "Linux 6.1.0-18-amd64 x86_64"; "unknown" when the system does not
// tell.
std::string SystemName();

}  // namespace platform
