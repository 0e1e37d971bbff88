#include "lockfree/LockFreePrimitives.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <x86intrin.h>

#include <chrono>

namespace lockfree {

uint64_t ReadTimeStampCounter() noexcept { return __rdtsc(); }

TCounterFacts MeasureCounter() noexcept {
    using Clock = std::chrono::steady_clock;
    TCounterFacts Facts;

    // The step: a counter that moves in steps shows no difference smaller than
    // one between two reads, however close together they are.
    uint64_t Step = ~uint64_t{0};
    uint64_t Previous = __rdtsc();
    for (int I = 0; I < 4000; ++I) {
        const uint64_t T = __rdtsc();
        if (T > Previous && T - Previous < Step) Step = T - Previous;
        Previous = T;
    }
    Facts.StepTicks = Step > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(Step);

    // The rate: counter readings taken between two clock readings each, half a
    // millisecond apart. A bracket's uncertainty is the time its two pairs of
    // clock readings span; the tightest bracket wins.
    double BestUncertainty = 0;
    for (int Bracket = 0; Bracket < 5; ++Bracket) {
        const auto A0 = Clock::now();
        const uint64_t C0 = __rdtsc();
        const auto B0 = Clock::now();
        auto A1 = B0;
        while (A1 - B0 < std::chrono::microseconds(500)) A1 = Clock::now();
        const uint64_t C1 = __rdtsc();
        const auto B1 = Clock::now();
        const double Ns =
            std::chrono::duration<double, std::nano>((A1 - A0) + (B1 - B0)).count() / 2;
        const double Uncertainty = std::chrono::duration<double, std::nano>((B0 - A0) + (B1 - A1)).count();
        if (Ns <= 0 || C1 <= C0) continue;
        const double Rate = static_cast<double>(C1 - C0) / Ns;
        if (Rate < 0.05 || Rate > 20) continue;
        if (Facts.TicksPerNs == 0 || Uncertainty < BestUncertainty) {
            Facts.TicksPerNs = Rate;
            BestUncertainty = Uncertainty;
        }
    }
    return Facts;
}

void StoreFence() noexcept { _mm_sfence(); }

uint32_t CpuidFunction1Edx() noexcept {
    unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
    __cpuid(1, Eax, Ebx, Ecx, Edx);
    return Edx;
}

uint32_t CpuidFunction1Ecx() noexcept {
    unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
    __cpuid(1, Eax, Ebx, Ecx, Edx);
    return Ecx;
}

namespace {
// Read once, when the program starts.
const bool OneLoadIsOneAccess = AvxFlagSet(CpuidFunction1Ecx());
#if defined(__x86_64__)
// cpuid function 1, ECX bit 13: cmpxchg16b.
const bool HasCmpxchg16b = ((CpuidFunction1Ecx() >> 13) & 1u) != 0;
#else
const bool HasCmpxchg16b = false;
#endif

int32_t SizeOf(const void* Header) noexcept {
    return *reinterpret_cast<const int32_t*>(static_cast<const char*>(Header) + 16);
}

// Both pairs by one aligned 16-byte load. The load is an asm statement: a
// plain or intrinsic load of words that other threads change lets the
// compiler read the memory again for one of the halves (GCC did, taking
// ReadPos from a second 4-byte load), which would mix positions from two
// moments. The asm statement is volatile, so it is neither repeated nor
// dropped, and its result is a register, so the halves cannot be re-read
// from memory. Only on processors with AVX is an aligned 16-byte load one
// access. ThreadSanitizer does not see the asm load (a vector load of atomic
// words is nothing it could model).
__attribute__((no_sanitize("thread"))) THeaderPairs PairsByOneLoad(const void* Header) noexcept {
    __m128i Head;
    asm volatile("movdqa %1, %0" : "=x"(Head) : "m"(*static_cast<const __m128i*>(Header)));
    THeaderPairs P;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&P), Head);
    return P;
}

// Both pairs by `lock cmpxchg16b` with 0 as the expected and the new value:
// positions are never 0, so it never matches and writes back, atomically,
// what it read, which lands in rdx:rax. A full barrier, like every locked
// instruction.
__attribute__((no_sanitize("thread"))) THeaderPairs PairsByLockedRead(const void* Header) noexcept {
#if defined(__x86_64__)
    uint64_t Low = 0, High = 0;
    asm volatile("lock cmpxchg16b %2"
                 : "+a"(Low), "+d"(High), "+m"(*static_cast<__int128*>(const_cast<void*>(Header)))
                 : "b"(uint64_t{0}), "c"(uint64_t{0})
                 : "cc", "memory");
    return THeaderPairs{Low, High};
#else
    (void)Header;
    return THeaderPairs{0, 0};
#endif
}

}  // namespace

THeaderPairs PairsByTwoReadings(const void* Header, void (*Between)()) noexcept {
    const auto* Read = static_cast<const Pair64*>(Header);
    const auto* Write = Read + 1;
    // Acquire loads are performed in program order.
    uint64_t R = Read->load(std::memory_order_acquire);
    for (;;) {
        if (Between != nullptr) Between();
        const uint64_t W = Write->load(std::memory_order_acquire);
        if (Between != nullptr) Between();
        const uint64_t Again = Read->load(std::memory_order_acquire);
        if (LowOf(Again) == LowOf(R)) return THeaderPairs{Again, W};
        R = Again;
    }
}

bool CountUsesOneLoad() noexcept { return OneLoadIsOneAccess; }
bool CountHasLockedRead() noexcept { return HasCmpxchg16b; }

THeaderPairs SnapshotPairs(const void* Header) noexcept {
    if (OneLoadIsOneAccess) return PairsByOneLoad(Header);
    if (HasCmpxchg16b) return PairsByLockedRead(Header);
    return PairsByTwoReadings(Header);
}

// Size is written only before the queue is shared; the routines that read it
// with the pairs stay out of ThreadSanitizer like the asm loads they call.
__attribute__((no_sanitize("thread"))) int32_t Count(const void* Header) noexcept {
    const THeaderPairs P = SnapshotPairs(Header);
    return RingCount(LowOf(P.Read), LowOf(P.Write), SizeOf(Header));
}

__attribute__((no_sanitize("thread"))) int32_t CountOneLoad(const void* Header) noexcept {
    const THeaderPairs P = PairsByOneLoad(Header);
    return RingCount(LowOf(P.Read), LowOf(P.Write), SizeOf(Header));
}

__attribute__((no_sanitize("thread"))) int32_t CountLockedRead(const void* Header) noexcept {
    const THeaderPairs P = PairsByLockedRead(Header);
    return RingCount(LowOf(P.Read), LowOf(P.Write), SizeOf(Header));
}

}  // namespace lockfree
