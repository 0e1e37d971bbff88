#include "lockfree/LockFreePrimitives.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#include <x86intrin.h>
#elif defined(__aarch64__)
#include <sys/auxv.h>

#include "platform/Exceptions.h"
#endif

#include <chrono>

namespace lockfree {

namespace {
#if defined(__x86_64__) || defined(__i386__)
inline uint64_t BareCounter() noexcept { return __rdtsc(); }
// The rate range a measurement may give; rdtsc states no rate of its own.
constexpr double MinSaneRate = 0.05, MaxSaneRate = 20;
double StatedRate() noexcept { return 0; }
#else
inline uint64_t BareCounter() noexcept {
    uint64_t T;
    asm volatile("mrs %0, cntvct_el0" : "=r"(T));
    return T;
}
// Counters of 1 MHz (and the common 19.2, 24, 25, 50 and 62.5 MHz) count.
constexpr double MinSaneRate = 0.001, MaxSaneRate = 20;
double StatedRate() noexcept {
    uint64_t Hz;
    asm volatile("mrs %0, cntfrq_el0" : "=r"(Hz));
    return static_cast<double>(Hz) / 1e9;
}
#endif
}  // namespace

uint64_t ReadTimeStampCounter() noexcept { return BareCounter(); }

TCounterFacts MeasureCounter() noexcept {
    using Clock = std::chrono::steady_clock;
    TCounterFacts Facts;

    // The step: a counter that moves in steps shows no difference smaller than
    // one between two reads, however close together they are.
    uint64_t Step = ~uint64_t{0};
    uint64_t Previous = BareCounter();
    for (int I = 0; I < 4000; ++I) {
        const uint64_t T = BareCounter();
        if (T > Previous && T - Previous < Step) Step = T - Previous;
        Previous = T;
    }
    Facts.StepTicks = Step > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(Step);

    // The rate the counter states, where it does and the figure is sane.
    const double Stated = StatedRate();
    if (Stated >= MinSaneRate && Stated <= MaxSaneRate) {
        Facts.TicksPerNs = Stated;
        return Facts;
    }

    // The rate: counter readings taken between two clock readings each, half a
    // millisecond apart. A bracket's uncertainty is the time its two pairs of
    // clock readings span; the tightest bracket wins.
    double BestUncertainty = 0;
    for (int Bracket = 0; Bracket < 5; ++Bracket) {
        const auto A0 = Clock::now();
        const uint64_t C0 = BareCounter();
        const auto B0 = Clock::now();
        auto A1 = B0;
        while (A1 - B0 < std::chrono::microseconds(500)) A1 = Clock::now();
        const uint64_t C1 = BareCounter();
        const auto B1 = Clock::now();
        const double Ns =
            std::chrono::duration<double, std::nano>((A1 - A0) + (B1 - B0)).count() / 2;
        const double Uncertainty = std::chrono::duration<double, std::nano>((B0 - A0) + (B1 - A1)).count();
        if (Ns <= 0 || C1 <= C0) continue;
        const double Rate = static_cast<double>(C1 - C0) / Ns;
        if (Rate < MinSaneRate || Rate > MaxSaneRate) continue;
        if (Facts.TicksPerNs == 0 || Uncertainty < BestUncertainty) {
            Facts.TicksPerNs = Rate;
            BestUncertainty = Uncertainty;
        }
    }
    return Facts;
}

#if defined(__x86_64__) || defined(__i386__)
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
const bool HasLockedRead = ((CpuidFunction1Ecx() >> 13) & 1u) != 0;
#else
const bool HasLockedRead = false;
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
#else
void StoreFence() noexcept { asm volatile("dmb ishst" : : : "memory"); }

#if !defined(__ARM_FEATURE_ATOMICS)
bool HasLseAtomics = (getauxval(AT_HWCAP) & HwcapAtomics) != 0;
#endif

unsigned long CpuHwcaps() noexcept { return getauxval(AT_HWCAP); }

bool CpuFitsQueue() {
    if (const char* Line = CpuRefusal(CpuHwcaps(), BuildNeedsHwcaps)) throw platform::Exception(Line);
    return true;
}

namespace {
// Read once, when the program starts: with LSE2 an aligned 16-byte ldp is one
// access. The swap of zeros is there on every processor.
const bool OneLoadIsOneAccess = (getauxval(AT_HWCAP) & HwcapUscat) != 0;
const bool HasLockedRead = true;

int32_t SizeOf(const void* Header) noexcept {
    return *reinterpret_cast<const int32_t*>(static_cast<const char*>(Header) + 16);
}

// Both pairs by one aligned 16-byte ldp (one access only with LSE2), then
// `dmb ishld`, so that no later access is done before it (an acquire load,
// as every load of a position is). An asm statement for the reason given for
// x86's.
THeaderPairs PairsByOneLoad(const void* Header) noexcept {
    THeaderPairs P;
    asm volatile("ldp %0, %1, %2\n\tdmb ishld"
                 : "=r"(P.Read), "=r"(P.Write)
                 : "Q"(*static_cast<const TQuad*>(Header))
                 : "memory");
    return P;
}

// Both pairs by CompareAndSwap128 of zeros: positions are never 0, so it
// fails and hands back, as one reading, what it wrote back; were the header
// all zeros, writing zeros changes nothing either. A full barrier.
THeaderPairs PairsByLockedRead(const void* Header) noexcept {
    TQuad Seen{0, 0};
    (void)CompareAndSwap128(*static_cast<TQuad*>(const_cast<void*>(Header)), Seen, TQuad{0, 0});
    return THeaderPairs{Seen.Lo, Seen.Hi};
}

}  // namespace
#endif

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
bool CountHasLockedRead() noexcept { return HasLockedRead; }

THeaderPairs SnapshotPairs(const void* Header) noexcept {
    if (OneLoadIsOneAccess) return PairsByOneLoad(Header);
    if (HasLockedRead) return PairsByLockedRead(Header);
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
