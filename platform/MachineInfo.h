#pragma once
// Facts about the machine that a benchmark report records beside its figures.

#include <string>

namespace platform {

// The processor's model name, e.g. "Intel(R) Xeon(R) ..."; "unknown" when the
// system does not tell.
std::string ProcessorModel();

// The processor's vendor as cpuid's leaf 0 names it ("GenuineIntel",
// "AuthenticAMD"); "unknown" on other processors.
std::string ProcessorVendor();

// The operating system, its release and the machine's architecture in one
// line, e.g. "Linux 6.1.0-18-amd64 x86_64"; "unknown" when the system does not
// tell.
std::string SystemName();

}  // namespace platform
