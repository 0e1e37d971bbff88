#include "RingBuffer/RingBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#if !defined(_WIN32)
#include <pthread.h>
#endif
#include <new>
#include <string>

#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingProtocol.h"
#include "RingBuffer/WaitProtocol.h"
#include "platform/Exceptions.h"

namespace ringbuffer {

using lockfree::CompareAndSwapHigh;
using lockfree::HighOf;
using lockfree::MakePair;
using lockfree::Pair64;

std::atomic<uint32_t> SpinTimeout{0};

#ifdef RB_PAUSE_POINTS
std::atomic<PauseHookFn> PauseHook{nullptr};
std::atomic<WaitCounterFn> WaitCounterHook{nullptr};
std::atomic<bool> LookBeforeTaking{true};
std::atomic<uint64_t> WakeCalls{0};
std::atomic<int64_t> WaitSliceNsHook{0};
std::atomic<bool> LookBeforeSleeping{true};
#endif

namespace protocol {

// The rest of TakeSide: the timed wait, and starting over after a failed take.
template <typename Side>
typename Side::TWord TakeHeldSide(const Side& S, uint32_t Owner, typename Side::TWord Seen) noexcept {
    for (;;) {
        // the tag seen first, with bit 0 set: the holder this wait is for
        const uint32_t Expected = Side::TagOf(Seen) | 1u;
        if ((Side::TagOf(Seen) & 1u) != 0) {
            // the deadline of this wait
            const uint64_t Deadline = WaitCounter() + SpinTimeout.load(std::memory_order_relaxed);
            // spin until the side is free or the wait has run out
            for (;;) {
                Seen = S.Load();
                if ((Side::TagOf(Seen) & 1u) == 0) break;
                const uint64_t T = WaitCounter();
                if (static_cast<int64_t>((T - Deadline) - SpinTimeout.load(std::memory_order_relaxed)) > 0)
                    break;
            }
            // held by another than at the start: it changed hands, wait anew
            if ((Side::TagOf(Seen) & 1u) != 0 && Side::TagOf(Seen) != Expected) {
                Seen = S.Load();
                continue;
            }
        }
        // take it (or over): tag Seen -> Owner, the rest kept. Full barrier.
        if (S.Take(Seen, Owner)) return Seen;
        // start over with a fresh reading
        Seen = S.Load();
    }
}

template uint64_t TakeHeldSide(const TPairSide&, uint32_t, uint64_t) noexcept;
#if RB_HAS_SPLIT_LAYOUT
template lockfree::TQuad TakeHeldSide(const TQuadSide&, uint32_t, lockfree::TQuad) noexcept;
#endif

}  // namespace protocol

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
    RB_CHECK(Length <= MaxLength, "PraxRingBuffer: Length " + std::to_string(Length) + " above 268435450");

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

// Every commit looks for sleepers of the direction it may end (Wake.h); the
// futex words are this process's own.
int32_t TkoRingBuffer::Insert(int32_t Value) noexcept {
    return protocol::Inserted(protocol::Insert(protocol::THeapRing{FRingBuffer}, Value), FWake, false);
}

int32_t TkoRingBuffer::Remove(int32_t& Value) noexcept {
    return protocol::Removed(protocol::Remove(protocol::THeapRing{FRingBuffer}, Value), FWake, false);
}

int32_t TkoRingBuffer::InsertMany(const int32_t* Values, int32_t N) noexcept {
    return protocol::Inserted(protocol::InsertMany(protocol::THeapRing{FRingBuffer}, Values, N), FWake, false);
}

int32_t TkoRingBuffer::RemoveMany(int32_t* Values, int32_t Max) noexcept {
    return protocol::Removed(protocol::RemoveMany(protocol::THeapRing{FRingBuffer}, Values, Max), FWake, false);
}

int32_t TkoRingBuffer::RemoveWait(int32_t& Value, std::chrono::nanoseconds Timeout) noexcept {
    const protocol::THeapRing Ring{FRingBuffer};
    return protocol::WaitFor(
        FWake, FWake.Readers, false, Timeout, [&] { return Remove(Value); },
        [&Ring] { return !protocol::CompactLooksEmpty(Ring); });
}

int32_t TkoRingBuffer::InsertWait(int32_t Value, std::chrono::nanoseconds Timeout) noexcept {
    const protocol::THeapRing Ring{FRingBuffer};
    return protocol::WaitFor(
        FWake, FWake.Writers, false, Timeout, [&] { return Insert(Value); },
        [&Ring] { return !protocol::CompactLooksFull(Ring); });
}

int32_t TkoRingBuffer::RemoveManyWait(int32_t* Values, int32_t Max, std::chrono::nanoseconds Timeout) noexcept {
    if (Max <= 0) return 0;
    const protocol::THeapRing Ring{FRingBuffer};
    return protocol::WaitFor(
        FWake, FWake.Readers, false, Timeout, [&] { return RemoveMany(Values, Max); },
        [&Ring] { return !protocol::CompactLooksEmpty(Ring); });
}

int32_t TkoRingBuffer::InsertManyWait(const int32_t* Values, int32_t N, std::chrono::nanoseconds Timeout) noexcept {
    if (N <= 0) return 0;
    const protocol::THeapRing Ring{FRingBuffer};
    return protocol::WaitFor(
        FWake, FWake.Writers, false, Timeout, [&] { return InsertMany(Values, N); },
        [&Ring] { return !protocol::CompactLooksFull(Ring); });
}

void TkoRingBuffer::WakeAll() noexcept { wake::WakeAll(FWake, false); }

void TkoRingBuffer::Calibrate() noexcept { (void)CalibrateSpinTimeout(); }

namespace {
// Held for the whole of a calibration: the first caller measures, every
// caller that comes meanwhile waits for the result. LastCalibration is
// written under it before SpinTimeout is set (release); a caller that finds
// SpinTimeout set (acquire) reads it without the lock.
std::mutex CalibrationLock;
TCalibration LastCalibration;

#if !defined(_WIN32)
// A child made by fork() while another thread held the lock would inherit it
// held by nobody: fork() waits for a calibration in progress instead, and
// both sides let go of the lock after it.
void LockBeforeFork() noexcept { CalibrationLock.lock(); }
void UnlockAfterFork() noexcept { CalibrationLock.unlock(); }
const bool ForkHandlersRegistered =
    ::pthread_atfork(&LockBeforeFork, &UnlockAfterFork, &UnlockAfterFork) == 0;
#endif
}  // namespace

TCalibration CalibrationFacts() noexcept {
    if (SpinTimeout.load(std::memory_order_acquire) != 0) return LastCalibration;
    const std::lock_guard<std::mutex> Hold(CalibrationLock);
    return LastCalibration;
}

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
    // Once per process, whatever the number of threads: the lock makes the
    // test and the measurement one step, so a second caller either finds
    // SpinTimeout set or waits until the first has set it.
    if (SpinTimeout.load(std::memory_order_acquire) != 0) return LastCalibration;
    const std::lock_guard<std::mutex> Hold(CalibrationLock);
    if (SpinTimeout.load(std::memory_order_relaxed) != 0) return LastCalibration;

    TCalibration Result;
    Result.Counter = Facts();
    Result.FloorTicks = SpinTimeoutFloor(Result.Counter);

    // The probe: a queue of ProbeBatch values in a block on this stack,
    // aligned as Initialize aligns a header. No other thread knows of it.
    alignas(16) char Block[BlockSize(ProbeBatch)] = {};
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
    // Release: a caller that reads it set (acquire) sees LastCalibration.
    SpinTimeout.store(Result.SpinTimeout, std::memory_order_release);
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
