#include "RingBuffer/RingBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "RingBuffer/PausePoints.h"
#include "platform/Exceptions.h"

namespace ringbuffer {

using lockfree::CompareAndSwap64;
using lockfree::CompareAndSwapHigh;
using lockfree::HighOf;
using lockfree::LowOf;
using lockfree::MakePair;
using lockfree::Pair64;
using lockfree::RingCount;

std::atomic<uint32_t> SpinTimeout{0};

#ifdef RB_PAUSE_POINTS
std::atomic<PauseHookFn> PauseHook{nullptr};
std::atomic<WaitCounterFn> WaitCounterHook{nullptr};
#endif

namespace {

// The calling thread's tag: 2 * id + 1, odd and never 0. Kernel thread ids
// are below 2^31, so the tag fits 32 bits and stays unique among living
// threads.
inline uint32_t OwnerTag() noexcept { return 2 * lockfree::CurrentThreadId() + 1; }

__attribute__((noinline)) uint64_t TakeHeldSide(Pair64& Side, uint32_t Owner, uint64_t Seen) noexcept;

// Takes a side (Read or Write) for Owner and returns the pair as the
// successful compare-and-swap left it: (position, Owner).
//
// Waits while the side is held (odd tag). The wait ends when the side is
// freed, or once the counter has moved more than 2 * SpinTimeout past the
// start of the wait with the same owner's tag seen at its start and at its
// end; the side is then taken over. A side that changed hands during the wait
// starts a new wait.
//
// The first reading of the tag serves both as the expected tag and as the
// first seen tag (two back-to-back reads that found nothing changed between
// them). The counter is read only when that reading finds the side held: the
// counter read orders nothing, so reading it just after that load is one of
// the orders the wait already allows, and a free side needs no deadline.
inline uint64_t TakeSide(Pair64& Side, uint32_t Owner) noexcept {
    // (2)-(3) first reading of the tag; a free side is taken at once
    uint64_t Seen = Side.load(std::memory_order_acquire);
    if (__builtin_expect((HighOf(Seen) & 1u) == 0, 1)) {
        // (6) take it: tag Seen -> Owner, position kept. Full barrier.
        if (CompareAndSwapHigh(Seen, HighOf(Seen), Owner, Side)) return Seen;
        Seen = Side.load(std::memory_order_acquire);  // start over with a fresh reading
    }
    return TakeHeldSide(Side, Owner, Seen);
}

// The rest of TakeSide, out of line: the timed wait, and starting over after
// a failed take. Seen is the last reading of the pair.
uint64_t TakeHeldSide(Pair64& Side, uint32_t Owner, uint64_t Seen) noexcept {
    for (;;) {
        // (2) the expected tag: the tag seen first, with bit 0 set
        const uint32_t Expected = HighOf(Seen) | 1u;
        if ((HighOf(Seen) & 1u) != 0) {
            // (1) the deadline of this wait
            const uint64_t Deadline = WaitCounter() + SpinTimeout.load(std::memory_order_relaxed);
            // (3)-(4) spin until the side is free or the wait has run out
            for (;;) {
                Seen = Side.load(std::memory_order_acquire);
                if ((HighOf(Seen) & 1u) == 0) break;
                const uint64_t T = WaitCounter();
                if (static_cast<int64_t>((T - Deadline) - SpinTimeout.load(std::memory_order_relaxed)) > 0)
                    break;
            }
            // (5) held by another than at the start: it changed hands, wait anew
            if ((HighOf(Seen) & 1u) != 0 && HighOf(Seen) != Expected) {
                Seen = Side.load(std::memory_order_acquire);
                continue;
            }
        }
        // (6) take it: tag Seen -> Owner, position kept. Full barrier.
        if (CompareAndSwapHigh(Seen, HighOf(Seen), Owner, Side)) return Seen;
        // start over at (1) with a fresh reading
        Seen = Side.load(std::memory_order_acquire);
    }
}

// Asks for the header's cache line in exclusive state before the first
// load of the operation, so that the load and the compare-and-swap that
// follows it cost one transfer of the line instead of two (a shared copy,
// then the upgrade). A hint only: it changes nothing in memory. Built with
// -mprfchw this is `prefetchw`, which processors without the feature execute
// as a no-op.
inline void PrefetchForWrite(const void* Address) noexcept { __builtin_prefetch(Address, 1, 3); }

// The stamp: puts Owner into the slot's tag, keeping its value, and returns
// the slot as stamped. The locked instruction is the full fence that orders
// the stamp before the WriteTag check that follows it.
inline uint64_t Stamp(TRingSlot& Slot, uint32_t Owner) noexcept {
    const auto Pair = Slot.Pair();
    PrefetchForWrite(&Slot.Raw);  // the load and the swap: one transfer of the line
    uint64_t Old = Pair.load(std::memory_order_relaxed);
    while (!Pair.compare_exchange_weak(Old, MakePair(LowOf(Old), Owner),
                                            std::memory_order_seq_cst,
                                            std::memory_order_relaxed)) {
    }
    return MakePair(LowOf(Old), Owner);
}

}  // namespace

TkoRingBuffer::~TkoRingBuffer() { std::free(FMemory); }

void TkoRingBuffer::SetUp(TRingHeader* Header, int32_t Length) noexcept {
    new (Header) TRingHeader{};
    Header->Size = Length;
    Header->LastSlot = TRingHeader::FirstSlot + static_cast<uint32_t>(Length) * 8;
    // Both tags start free: the first caller on each side does not have to
    // take over a tag left in uninitialised memory.
    Header->Read.store(MakePair(TRingHeader::FirstSlot, 0), std::memory_order_relaxed);
    Header->Write.store(MakePair(TRingHeader::FirstSlot, 0), std::memory_order_relaxed);
}

void TkoRingBuffer::Initialize(int32_t Length) {
    RB_CHECK(Length > 0, "Assertion failure");
    RB_CHECK(FRingBuffer == nullptr, "PraxRingBuffer: Error multiple Initialize");
    RB_CHECK(Length <= MaxLength, "PraxRingBuffer: Length above 268435450");

    // Cleared, so every slot starts as (0, 0).
    void* const Block = std::calloc(1, BlockSize(Length));
    if (Block == nullptr) throw std::bad_alloc();

    auto* const Header = reinterpret_cast<TRingHeader*>(
        static_cast<char*>(Block) + HeaderOffsetInBlock(reinterpret_cast<uintptr_t>(Block)));
    SetUp(Header, Length);

    FMemory = Block;
    FRingBuffer = Header;
    Calibrate();
}

int32_t TkoRingBuffer::Insert(int32_t Value) noexcept {
    const uint32_t Owner = OwnerTag();
    TRingHeader* const H = FRingBuffer;
    PrefetchForWrite(H);
    for (;;) {
        // (2)-(3) take the write side; S is WritePos as it stood then
        const uint32_t S = LowOf(TakeSide(H->Write, Owner));
        RB_PAUSE(PausePoint::InsertTookSide);
        TRingSlot& Slot = H->Slot(S);
        // (4) stamp the slot: full fence before the check of (8)
        uint64_t Stamped = Stamp(Slot, Owner);
        RB_PAUSE(PausePoint::InsertStamped);
        // (5)-(6) the full test against the ReadPos read now
        const uint32_t N = H->Next(S);
        const int32_t D = static_cast<int32_t>(N - H->ReadPos());
        if (D == 0) {
            // (7) full: release the side, unless it was taken over meanwhile
            uint64_t Held = MakePair(S, Owner);
            if (CompareAndSwapHigh(Held, Owner, 0, H->Write)) return 0;
            continue;
        }
        // (8) still ours? Pairs with the stamp's fence: a thread that takes the
        // side over after this load stamps this slot after our stamp.
        if (HighOf(H->Write.load(std::memory_order_seq_cst)) != Owner) continue;
        RB_PAUSE(PausePoint::InsertChecked);
        // (9) write the value, only while the slot bears our stamp. While the
        // stamp is ours only we can change the slot, so the slot as stamped is
        // what it holds.
        if (!Slot.Pair().compare_exchange_strong(Stamped, MakePair(static_cast<uint32_t>(Value), Owner),
                                               std::memory_order_seq_cst, std::memory_order_relaxed))
            continue;
        RB_PAUSE(PausePoint::InsertWroteValue);
        // (10) commit: publish the value and free the side in one step; fails
        // if the side was taken over. Full barrier: the value is visible first.
        if (CompareAndSwap64(S, Owner, N, 0, H->Write)) return RingCount(0, static_cast<uint32_t>(D), H->Size);
    }
}

int32_t TkoRingBuffer::Remove(int32_t& Value) noexcept {
    const uint32_t Owner = OwnerTag();
    TRingHeader* const H = FRingBuffer;
    PrefetchForWrite(H);
    for (;;) {
        // (2)-(3) take the read side; R is ReadPos as it stood then
        const uint32_t R = LowOf(TakeSide(H->Read, Owner));
        // Acquire: pairs with the writer's commit, so the value is visible.
        const int32_t D = static_cast<int32_t>(H->WritePos() - R);
        if (D == 0) {
            RB_PAUSE(PausePoint::RemoveFoundEmpty);
            // (4) empty: release the side, unless it was taken over meanwhile
            uint64_t Held = MakePair(R, Owner);
            if (CompareAndSwapHigh(Held, Owner, 0, H->Read)) return 0;
            continue;
        }
        // (5) read the value; written to the caller also when the commit fails
        Value = static_cast<int32_t>(LowOf(H->Slot(R).Pair().load(std::memory_order_acquire)));
        RB_PAUSE(PausePoint::RemoveReadValue);
        // (7) commit: consume the value and free the side in one step; fails if
        // the side was taken over. Full barrier: our read of the slot is done
        // before a writer can reuse it.
        if (CompareAndSwap64(R, Owner, H->Next(R), 0, H->Read)) return RingCount(0, static_cast<uint32_t>(D), H->Size);
    }
}

void TkoRingBuffer::Calibrate() noexcept { (void)CalibrateSpinTimeout(); }

namespace {
TCalibration LastCalibration;
}  // namespace

TCalibration CalibrationFacts() noexcept { return LastCalibration; }

uint32_t SpinTimeoutFloor(const lockfree::TCounterFacts& Counter) noexcept {
    const double Step = Counter.StepTicks > 0 ? Counter.StepTicks : 1;
    const double Floor = Counter.TicksPerNs > 0 ? std::max(std::ceil(FloorNs * Counter.TicksPerNs), 8 * Step)
                                                : 64 * Step;
    return Floor >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(Floor);
}

uint32_t SpinTimeoutFromSamples(TSamples& Samples, int32_t Batch, uint32_t Floor, double* InsertTicks) noexcept {
    const int64_t S0 = TrimmedSum(Samples, 0, 4);
    const int64_t S1 = TrimmedSum(Samples, 1, 4);
    // In 64 bits: no sum of four samples wraps, whatever the counter did.
    const double Net = static_cast<double>(S0 - S1) / (4.0 * Batch);
    if (InsertTicks != nullptr) *InsertTicks = Net;
    const double Timeout = std::round(16 * Net);
    if (Timeout <= Floor) return Floor;
    return Timeout >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(Timeout);
}

TCalibration CalibrateSpinTimeout(TCounter Counter, TCounterFactsFn Facts) noexcept {
    if (SpinTimeout.load(std::memory_order_relaxed) != 0) return LastCalibration;
    SpinTimeout.store(1, std::memory_order_relaxed);

    TCalibration Result;
    Result.Counter = Facts();
    Result.FloorTicks = SpinTimeoutFloor(Result.Counter);

    // The probe: a queue of ProbeBatch values in a block on this stack,
    // aligned as Initialize aligns a header. No other thread knows of it.
    alignas(16) char Block[BlockSize(ProbeBatch)];
    auto* const Header = reinterpret_cast<TRingHeader*>(Block);
    TkoRingBuffer Probe(Header);
    const auto Empty = [Header] {
        TkoRingBuffer::SetUp(Header, ProbeBatch);
    };

    // One batch untimed first: the thread's id fetched and cached, the probe's
    // lines and the code in the caches, as in a queue in use.
    Empty();
    for (int32_t B = 0; B < ProbeBatch; ++B) (void)Probe.Insert(0);

    TSamples Samples;
    for (int I = 0; I < 10; ++I) {
        Empty();
        uint64_t T = Counter();
        for (int32_t B = 0; B < ProbeBatch; ++B) (void)Probe.Insert(0);
        Samples[0][I] = static_cast<int64_t>(Counter() - T);
        T = Counter();
        Samples[1][I] = static_cast<int64_t>(Counter() - T);
    }
    Result.SpinTimeout = SpinTimeoutFromSamples(Samples, ProbeBatch, Result.FloorTicks, &Result.InsertTicks);

    LastCalibration = Result;
    SpinTimeout.store(Result.SpinTimeout, std::memory_order_relaxed);
    return Result;
}

int64_t TrimmedSum(TSamples& Samples, int Row, int32_t Summed) noexcept {
    int64_t Sum = 0;
    bool First = true;
    for (int32_t Pass = 0; Pass <= Summed; ++Pass) {
        int M = 0;
        for (int J = 1; J < 10; ++J)
            if (Samples[Row][J] < Samples[Row][M]) M = J;
        if (First)
            First = false;
        else
            Sum += Samples[Row][M];
        Samples[Row][M] = 2147483647;
    }
    return Sum;
}

void StartupRingBufferModule(bool (*HasSSE2)()) {
    if (!HasSSE2()) throw platform::Exception("Error: CPU doesn't support SSE2");
    TkoRingBuffer Queue;
    Queue.Initialize(10);
}

}  // namespace ringbuffer
