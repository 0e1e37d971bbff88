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

// Both positions must come from one moment, so they are taken from one
// register filled by one aligned 16-byte load. The load is an asm statement:
// a plain or intrinsic load of words that other threads change lets the
// compiler read the memory again for one of the halves (GCC did, taking
// ReadPos from a second 4-byte load), which would mix positions from two
// moments and could report a queue holding 0 or 1 value as full. The asm
// statement is volatile, so it is neither repeated nor dropped, and its
// result is a register, so the halves cannot be re-read from memory.
//
// On processors with AVX an aligned 16-byte load is one access; everywhere
// each 8-byte half is atomic, which already keeps the result within 0..Size.
// ThreadSanitizer does not see the asm load (a vector load of atomic words
// is nothing it could model); the routine is marked so that the plain read of
// Size, written only before the queue is shared, stays out of it as well.
__attribute__((no_sanitize("thread"))) int32_t Count(const void* Header) noexcept {
    __m128i Head;
    asm volatile("movdqa %1, %0" : "=x"(Head) : "m"(*static_cast<const __m128i*>(Header)));
    const uint32_t ReadPos = static_cast<uint32_t>(_mm_cvtsi128_si32(Head));
    const uint32_t WritePos = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(Head, 8)));
    const int32_t Size = *reinterpret_cast<const int32_t*>(static_cast<const char*>(Header) + 16);
    return RingCount(ReadPos, WritePos, Size);
}

}  // namespace lockfree
