#pragma once
// Processor-level primitives of the queue: compare-and-swap on 32-bit words,
// on 8-byte pairs and on 16-byte quads, the time-stamp counter, the calling thread's id, a
// store fence and the processor check; plus the header-level `Count` of a ring.
// Two processors: x86 (x86_64, and i686 for Windows) and aarch64 (ARMv8.0 and
// later, little-endian), chosen at compile time; each routine says what it is
// on each.
//
// Contract, for every routine here:
//  * no lock, no allocation and no system call on the hot path (the thread id
//    is fetched from the kernel once per thread and cached on Linux, and read
//    from the thread's environment block on Windows);
//  * any thread may call any routine at any time;
//  * every compare-and-swap compares and writes as one unit (the 64-bit one
//    both words as one 8-byte unit, the 128-bit one all four as one 16-byte
//    unit, so no thread ever sees one part changed without the others);
//  * every compare-and-swap is sequentially consistent: on x86 a locked
//    instruction, a full barrier. On aarch64 the 32- and 64-bit ones are the
//    compiler's seq_cst compare-and-swap (`casal` where the processor has the
//    LSE atomics, else an `ldaxr`/`stlxr` loop): every earlier access is
//    ordered before its write and every later access after its read, and a
//    later seq_cst load (`ldar`) is never served before its write, nor is an
//    acquire load while it is `ldar` too (GCC's, unless the build enables
//    RCpc, whose `ldapr` may be); a later relaxed load may be. Where a
//    caller needs a load kept behind a swap's write, it says seq_cst.
//    `CompareAndSwap128` is a full barrier on both (see there);
//  * `ReadTimeStampCounter` is a bare counter read (`rdtsc`, `mrs cntvct_el0`):
//    it orders nothing and is only used for differences compared as signed
//    64-bit numbers.
//
// An 8-byte pair is one `std::atomic<uint64_t>` whose low 32 bits are the
// "low word" (a position or a value) and whose high 32 bits are the "high
// word" (a tag). The queue touches each pair only through 64-bit atomic
// operations; see `CompareAndSwapHigh` for how a tag alone is swapped.

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#elif defined(__aarch64__)
#if defined(__AARCH64EB__)
#error "lockfree: aarch64 little-endian only (a pair's low word is its first four bytes)"
#endif
#else
#error "lockfree: x86 or aarch64 only"
#endif

#include <atomic>
#include <cstdint>

#if defined(RB_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace lockfree {

using Pair64 = std::atomic<uint64_t>;

constexpr uint32_t LowOf(uint64_t P) noexcept { return static_cast<uint32_t>(P); }
constexpr uint32_t HighOf(uint64_t P) noexcept { return static_cast<uint32_t>(P >> 32); }
constexpr uint64_t MakePair(uint32_t Low, uint32_t High) noexcept {
    return (static_cast<uint64_t>(High) << 32) | Low;
}

// If Dest == Comparand, store NewValue and return true; else change nothing and
// return false. Full barrier.
inline bool CompareAndSwap32(uint32_t Comparand, uint32_t NewValue,
                             std::atomic<uint32_t>& Dest) noexcept {
    return Dest.compare_exchange_strong(Comparand, NewValue, std::memory_order_seq_cst,
                                        std::memory_order_relaxed);
}

// If the pair holds (OldLow, OldHigh), store (NewLow, NewHigh) as one 8-byte
// unit and return true; else change nothing and return false. Full barrier.
inline bool CompareAndSwap64(uint32_t OldLow, uint32_t OldHigh, uint32_t NewLow,
                             uint32_t NewHigh, Pair64& Dest) noexcept {
    uint64_t Expected = MakePair(OldLow, OldHigh);
    return Dest.compare_exchange_strong(Expected, MakePair(NewLow, NewHigh),
                                        std::memory_order_seq_cst, std::memory_order_relaxed);
}

// Compare-and-swap of the high word of a pair alone, with the semantics of
// `CompareAndSwap32` on that word: if the high word equals Comparand it becomes
// NewValue and the low word is kept, whatever it is at that moment.
//
// C++ gives no meaning to a 32-bit atomic on half of a 64-bit atomic object
// (and ThreadSanitizer would not see it synchronise with the 64-bit ones), so
// this is a loop of 8-byte compare-and-swaps. `Pair` comes in as the caller's
// best knowledge of the whole pair: when it is right, as it is uncontended, the
// swap is a single `lock cmpxchg` with no extra load. A failed attempt only
// retries while the high word still equals Comparand, i.e. while the low word
// alone changed under it. On success `Pair` holds the pair as written. Full
// barrier on every path.
inline bool CompareAndSwapHigh(uint64_t& Pair, uint32_t Comparand, uint32_t NewValue,
                               Pair64& Dest) noexcept {
    uint64_t Current = MakePair(LowOf(Pair), Comparand);
    for (;;) {
        const uint64_t Desired = MakePair(LowOf(Current), NewValue);
        if (Dest.compare_exchange_weak(Current, Desired, std::memory_order_seq_cst,
                                       std::memory_order_seq_cst)) {
            Pair = Desired;
            return true;
        }
        if (HighOf(Current) != Comparand) return false;
    }
}

// A 16-byte word: two 8-byte halves, Lo at the lower address, 16-byte
// aligned. Changed only by `CompareAndSwap128`, which compares and writes all
// 16 bytes as one unit; each half may also be read alone (`LoadLo`, `LoadHi`),
// an 8-byte atomic load that sees either the half before or after any swap,
// never a mix. The two halves read one after the other may come from two
// moments; a caller that needs both at one moment gets them from a swap,
// which on failure hands back the whole word as it stood.
struct alignas(16) TQuad {
    uint64_t Lo;
    uint64_t Hi;
};
static_assert(sizeof(TQuad) == 16 && alignof(TQuad) == 16, "a quad is one aligned 16-byte unit");

// If Dest holds Expected, store Desired as one 16-byte unit and return true;
// otherwise store Dest's content, read as one unit, into Expected and return
// false. Full barrier either way (sequentially consistent): every earlier
// load and store is done before it, every later one starts after it.
//  * x86_64: one `lock cmpxchg16b` (every x86_64 processor this library runs
//    on has it; the start-up check refuses one without). It writes on failure
//    too (what it read), which makes the failed reading one unit.
//  * aarch64: `caspal` where the processor has the LSE atomics (ARMv8.1 and
//    later; looked up once when the program starts, and a build for ARMv8.1
//    or later takes it without looking), else a loop of `ldxp`/`stlxp`
//    followed by `dmb ish`. A failed compare writes back what it read, by a
//    `caspal` of that value to itself, or by the `stlxp` of it, until that
//    write succeeds: an `ldxp` is one 16-byte reading only when the `stxp`
//    after it succeeds (before ARMv8.4's LSE2 its halves may come from two
//    moments), and a `caspal` that fails writes nothing, so it orders only
//    as an acquire load would. The orders: a `caspal` that writes has acquire
//    and release semantics and the architecture orders it as a full barrier
//    (Linux's fully ordered 128-bit swap is the bare `caspal`); in the loop the
//    `stlxp` (release) keeps every earlier access before the write, and the
//    `dmb ish` after it every later access after the whole step, so the load
//    needs no acquire of its own (Linux's loop is the same). The two forms
//    mix safely on one word: each write is one 16-byte atomic access either
//    way. `CompareAndSwap128Lse` and `CompareAndSwap128Exclusive` are the two
//    forms, callable directly (the former only where `HasLseAtomics`).
//  * ThreadSanitizer builds run the same instruction and tell the sanitizer
//    of the step's ordering by its annotations. They cannot take the
//    compiler's 16-byte atomic: the sanitizer's runtime carries that out
//    under a lock of its own process, which leaves it no unit at all
//    against another process on the same memory.
//  * 32-bit x86 has no 16-byte swap: the routine is not there, and neither is
//    anything built on it.
#if defined(__aarch64__)
#if defined(__ARM_FEATURE_ATOMICS)
// Built for ARMv8.1 or later: the processor has them (the start-up check
// refuses one without).
inline constexpr bool HasLseAtomics = true;
#else
// Whether the processor has the LSE atomics (the kernel's HWCAP_ATOMICS), set
// once when the program starts. Until then false: the loop, which is right
// on every processor.
extern bool HasLseAtomics;
#endif

inline bool CompareAndSwap128Lse(TQuad& Dest, TQuad& Expected, const TQuad& Desired) noexcept {
    // casp takes each pair in an even-numbered register and the next one.
    const uint64_t WantLo = Expected.Lo, WantHi = Expected.Hi;
    register uint64_t X0 asm("x0") = WantLo;
    register uint64_t X1 asm("x1") = WantHi;
    register uint64_t X2 asm("x2") = Desired.Lo;
    register uint64_t X3 asm("x3") = Desired.Hi;
    asm volatile(".arch_extension lse\n\tcaspal %0, %1, %3, %4, %2"
                 : "+r"(X0), "+r"(X1), "+Q"(Dest)
                 : "r"(X2), "r"(X3)
                 : "memory");
    if (X0 == WantLo && X1 == WantHi) return true;
    // Failed, so nothing written: write back what was read until that write
    // succeeds, which makes the failure the same fully ordered step as a
    // success, and the value written one reading of all 16 bytes.
    for (;;) {
        const uint64_t SeenLo = X0, SeenHi = X1;
        X2 = SeenLo;
        X3 = SeenHi;
        asm volatile(".arch_extension lse\n\tcaspal %0, %1, %3, %4, %2"
                     : "+r"(X0), "+r"(X1), "+Q"(Dest)
                     : "r"(X2), "r"(X3)
                     : "memory");
        if (X0 == SeenLo && X1 == SeenHi) break;
    }
    Expected = TQuad{X0, X1};
    return false;
}

inline bool CompareAndSwap128Exclusive(TQuad& Dest, TQuad& Expected, const TQuad& Desired) noexcept {
    uint64_t Lo, Hi;
    uint32_t Failed;
    asm volatile(
        "1:\tldxp %0, %1, %3\n\t"
        "cmp %0, %4\n\t"
        "ccmp %1, %5, #0, eq\n\t"
        "b.ne 2f\n\t"
        "stlxp %w2, %6, %7, %3\n\t"
        "cbnz %w2, 1b\n\t"
        "b 3f\n"
        "2:\tstlxp %w2, %0, %1, %3\n\t"  // the reading written back
        "cbnz %w2, 1b\n"
        "3:\tdmb ish"
        : "=&r"(Lo), "=&r"(Hi), "=&r"(Failed), "+Q"(Dest)
        : "r"(Expected.Lo), "r"(Expected.Hi), "r"(Desired.Lo), "r"(Desired.Hi)
        : "cc", "memory");
    if (Lo == Expected.Lo && Hi == Expected.Hi) return true;
    Expected = TQuad{Lo, Hi};
    return false;
}
#endif

#if defined(__x86_64__) || defined(__aarch64__)
inline bool CompareAndSwap128(TQuad& Dest, TQuad& Expected, const TQuad& Desired) noexcept {
#if defined(RB_TSAN)
    // The instruction is invisible to the sanitizer: tell it the step
    // releases and acquires on each half (the addresses LoadLo and LoadHi
    // acquire on).
    __tsan_release(&Dest.Lo);
    __tsan_release(&Dest.Hi);
#endif
#if defined(__x86_64__)
    bool Swapped;
    asm volatile("lock cmpxchg16b %1"
                 : "=@ccz"(Swapped), "+m"(Dest), "+a"(Expected.Lo), "+d"(Expected.Hi)
                 : "b"(Desired.Lo), "c"(Desired.Hi)
                 : "memory");
#else
    const bool Swapped = __builtin_expect(HasLseAtomics, 1) ? CompareAndSwap128Lse(Dest, Expected, Desired)
                                                            : CompareAndSwap128Exclusive(Dest, Expected, Desired);
#endif
#if defined(RB_TSAN)
    __tsan_acquire(&Dest.Lo);
    __tsan_acquire(&Dest.Hi);
#endif
    return Swapped;
}
inline constexpr bool HasCompareAndSwap128 = true;
#else
inline constexpr bool HasCompareAndSwap128 = false;
#endif

// One half of a quad, by an 8-byte atomic load with the given order. Never a
// mix of two swaps' halves within the half.
inline uint64_t LoadLo(const TQuad& Q, std::memory_order Order) noexcept {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(Q.Lo)).load(Order);
}
inline uint64_t LoadHi(const TQuad& Q, std::memory_order Order) noexcept {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(Q.Hi)).load(Order);
}

// The processor's time-stamp counter; no fence around it. x86: `rdtsc`, the
// core's clock or a constant rate near it. aarch64: the generic timer's
// virtual count, `cntvct_el0`, at the rate `cntfrq_el0` gives (often tens of
// MHz, 1 GHz from ARMv8.6 on), the same on every core.
uint64_t ReadTimeStampCounter() noexcept;

// A hint to the processor inside a spin loop that reads shared words: it
// waits a little and lets the other hardware thread of its core run. Orders
// nothing. x86: `pause`; aarch64: `yield`.
inline void SpinPause() noexcept {
#if defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#else
    _mm_pause();
#endif
}

// The time-stamp counter read between serialising steps, so that the reading
// is taken after every earlier instruction has completed and before any later
// one starts. For timing a stretch of code; the waits use the bare read.
// Inline: timing loops read it around every call they time.
//  * x86: between two `lfence`s.
//  * aarch64: between two `isb`s (the architecture's way to keep a counter
//    read from being taken early or late: `isb` completes everything before
//    it, and nothing after it starts before it).
inline uint64_t ReadTimeStampCounterSerialised() noexcept {
#if defined(__aarch64__)
    uint64_t T;
    asm volatile("isb\n\tmrs %0, cntvct_el0\n\tisb" : "=r"(T) : : "memory");
    return T;
#else
    _mm_lfence();  // every earlier instruction has completed
    const uint64_t T = __rdtsc();
    _mm_lfence();  // no later instruction starts before the read
    return T;
#endif
}

// The time-stamp counter as measured against the system's steady clock.
struct TCounterFacts {
    double TicksPerNs = 0;   // the counter's rate; 0 when no bracket was sane
    uint32_t StepTicks = 0;  // smallest nonzero difference seen between back-to-back reads
};
// The step from 4,000 back-to-back reads. The rate, on x86: several brackets
// of about half a millisecond each against the steady clock, taken from the
// bracket whose clock readings around the counter were tightest; a rate
// outside 0.05..20 ticks per ns (50 MHz..20 GHz) is not sane. Costs a few ms.
// On aarch64: `cntfrq_el0`, the rate the system states for the counter,
// where it lies within 1 MHz..20 GHz; otherwise the brackets, with that range.
TCounterFacts MeasureCounter() noexcept;

// The system's id of the calling thread (gettid on Linux, GetCurrentThreadId
// on Windows). Unique among the living threads of the machine (of one PID
// namespace on Linux); never 0.
uint32_t FetchThreadId() noexcept;  // per platform (ThreadId_*.cpp): the system's own call
#if !defined(_WIN32)
// The calling thread's id as fetched once; 0 until then. A child made by
// fork() starts with 0 again (ThreadId_posix.cpp forgets it in the child), so
// it never acts under its parent's id. Constant-initialised, so every access
// is one load relative to the thread pointer on ELF targets (fs on x86_64,
// tpidr_el0 on aarch64).
extern constinit thread_local uint32_t CachedThreadId;
#endif
inline uint32_t CurrentThreadId() noexcept {
#if defined(_WIN32)
    // The thread environment block, which gs (x86_64) or fs (i686) points at,
    // holds the client id (process id, thread id); GetCurrentThreadId reads
    // the same word. MinGW's GCC emulates thread-locals with a call per
    // access, so this is read directly: one segment-relative load. Not
    // volatile: the word never changes for the thread that reads it.
    uint32_t Id;
#if defined(__x86_64__)
    __asm__("movl %%gs:0x48, %0" : "=r"(Id));
#elif defined(__i386__)
    __asm__("movl %%fs:0x24, %0" : "=r"(Id));
#else
#error "CurrentThreadId: x86 or x86_64 only"
#endif
    return Id;
#else
    if (__builtin_expect(CachedThreadId == 0, 0)) CachedThreadId = FetchThreadId();
    return CachedThreadId;
#endif
}

// Every store issued before it is visible before any store issued after it.
// Holds no load back. x86: `sfence`; aarch64: `dmb ishst`.
void StoreFence() noexcept;

#if defined(__x86_64__) || defined(__i386__)
// EDX of cpuid function 1, and the test of its SSE2 bit (bit 26), kept apart
// so that the test can be fed a processor without the flag.
uint32_t CpuidFunction1Edx() noexcept;
constexpr bool Sse2FlagSet(uint32_t Edx) noexcept { return (Edx >> 26) & 1u; }
inline bool CpuHasSSE2() noexcept { return Sse2FlagSet(CpuidFunction1Edx()); }
// The start-up's processor check (StartupRingBufferModule's default).
inline bool CpuFitsQueue() { return CpuHasSSE2(); }

// ECX of cpuid function 1, and its AVX bit (bit 28). Processors with AVX
// perform an aligned 16-byte load as one access; without it only each 8-byte
// half is sure to be one.
uint32_t CpuidFunction1Ecx() noexcept;
constexpr bool AvxFlagSet(uint32_t Ecx) noexcept { return (Ecx >> 28) & 1u; }
#else
// What the queue needs of an aarch64 processor: ARMv8.0 and nothing more (the
// exclusive pairs, the generic timer), unless the build was made for a later
// one: then what the compiler may emit on its own for the queue's atomics,
// the LSE atomics (`casal`, `caspal`; -march=armv8.1-a and later) and LRCPC
// (`ldapr` for acquire loads; +rcpc, armv8.3-a and later). As the kernel's
// hwcap bits (HWCAP_ATOMICS, HWCAP_LRCPC).
inline constexpr unsigned long HwcapAtomics = 1ul << 8;
inline constexpr unsigned long HwcapLrcpc = 1ul << 15;
inline constexpr unsigned long HwcapUscat = 1ul << 25;  // LSE2: an aligned 16-byte ldp is one access
inline constexpr unsigned long BuildNeedsHwcaps = 0
#if defined(__ARM_FEATURE_ATOMICS)
                                                  | HwcapAtomics
#endif
#if defined(__ARM_FEATURE_RCPC)
                                                  | HwcapLrcpc
#endif
    ;
// The line that refuses a processor whose hwcaps lack one of Needed, the
// first missing in the order above; nullptr when none is missing.
constexpr const char* CpuRefusal(unsigned long Hwcap, unsigned long Needed) noexcept {
    const unsigned long Missing = Needed & ~Hwcap;
    if (Missing & HwcapAtomics) return "Error: CPU doesn't support the LSE atomics (ARMv8.1) this build uses";
    if (Missing & HwcapLrcpc) return "Error: CPU doesn't support LRCPC (ARMv8.3) this build uses";
    return nullptr;
}
// The kernel's hwcaps of this processor (getauxval(AT_HWCAP)).
unsigned long CpuHwcaps() noexcept;
// The start-up's processor check: true when this processor has what this
// build needs; otherwise raises platform::Exception with CpuRefusal's line.
bool CpuFitsQueue();
#endif

// Ring count from position From to position To of a ring of Size + 1 slots of
// 8 bytes, positions being byte offsets: the number of slots from From forward
// to To. Always 0..Size for positions in the ring.
constexpr int32_t RingCount(uint32_t From, uint32_t To, int32_t Size) noexcept {
    const int32_t D = static_cast<int32_t>(To - From);
    return D >= 0 ? (D >> 3) : Size - static_cast<int32_t>(static_cast<uint32_t>(~D) >> 3);
}

// Both pairs of a ring header, (ReadPos, ReadTag) at offset 0 and (WritePos,
// WriteTag) at 8, as they stood at one moment.
struct THeaderPairs {
    uint64_t Read;
    uint64_t Write;
};

// Header-level count of a ring whose header holds (ReadPos, ReadTag) at
// offset 0, (WritePos, WriteTag) at 8 and Size at 16: the ring count from
// ReadPos to WritePos, both positions taken at one moment. `Header` must be
// 16-byte aligned. A snapshot: exact while neither position moves, and always
// 0..Size; never a mix of positions from two moments (which could report a
// ring holding 0 or 1 value as full).
//
// The moment comes from SnapshotPairs; CountOneLoad and CountLockedRead are
// its two ways, callable directly.
int32_t Count(const void* Header) noexcept;
// Both pairs at one moment: one aligned 16-byte load where the processor
// makes it one access (x86: AVX; aarch64: LSE2, an `ldp` followed by
// `dmb ishld`; checked once, when the program starts); elsewhere, on x86_64
// and aarch64, `CompareAndSwap128` of zeros, which writes back what it read
// (`lock cmpxchg16b`; `caspal` or `ldxp`/`stlxp`). Only a 32-bit processor
// without AVX has neither: there the two pairs are read one after the other
// (ReadPos, WritePos, ReadPos again, until the two readings of ReadPos agree),
// which a reader that turns the whole ring between the readings can fool, so
// a count there is only a snapshot while the readers stand still.
THeaderPairs SnapshotPairs(const void* Header) noexcept;
// Both positions from one aligned 16-byte load: one moment only on
// processors with AVX (x86) or LSE2 (aarch64).
int32_t CountOneLoad(const void* Header) noexcept;
// Both positions from one 16-byte compare-and-swap (x86_64: one moment on
// every processor with cmpxchg16b; aarch64: on every processor). The header's line is written, so this
// costs as much as a commit; Count takes it only where one load would not do.
int32_t CountLockedRead(const void* Header) noexcept;
// The way of a 32-bit processor without AVX: ReadPos, the Write pair, ReadPos
// again, until the two readings of ReadPos agree. Between, when given, runs
// before each reading after the first (a test's seam). Not one moment: a full
// turn of the ring between the readings brings ReadPos back to where it was.
THeaderPairs PairsByTwoReadings(const void* Header, void (*Between)() = nullptr) noexcept;
// Whether Count takes the one-load path on this processor.
bool CountUsesOneLoad() noexcept;
// Whether this build and processor can take the locked 16-byte read.
bool CountHasLockedRead() noexcept;

}  // namespace lockfree
