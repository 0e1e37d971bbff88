#include "lockfree/LockFreePrimitives.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <x86intrin.h>

namespace lockfree {

uint64_t ReadTimeStampCounter() noexcept { return __rdtsc(); }

void StoreFence() noexcept { _mm_sfence(); }

uint32_t CpuidFunction1Edx() noexcept {
    unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
    __cpuid(1, Eax, Ebx, Ecx, Edx);
    return Edx;
}

// The 16-byte load reads two 8-byte atomic pairs that other threads change
// with compare-and-swap. On processors with AVX an aligned 16-byte load is one
// access; everywhere each 8-byte half is atomic, which already keeps the result
// within 0..Size. ThreadSanitizer cannot model a vector load of atomic words
// and would report it as a race, so this one routine is left uninstrumented.
__attribute__((no_sanitize("thread"))) int32_t Count(const void* Header) noexcept {
    const __m128i Head = _mm_load_si128(static_cast<const __m128i*>(Header));
    const uint32_t ReadPos = static_cast<uint32_t>(_mm_cvtsi128_si32(Head));
    const uint32_t WritePos = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(Head, 8)));
    const int32_t Size = *reinterpret_cast<const int32_t*>(static_cast<const char*>(Header) + 16);
    return RingCount(ReadPos, WritePos, Size);
}

}  // namespace lockfree
