#pragma once
// TkoRingBuffer: a bounded queue with timed takeover, of 32-bit values, for
// any number of writer and reader threads at once (not lock-free in the strict
// sense: see Guarantees).
//
// Guarantees
//  * Every inserted value is removed exactly once; none is lost, duplicated or
//    invented. Values leave in the order in which their inserts committed, so
//    each writer's values come out in the order it inserted them, and each
//    reader receives them in that order too.
//  * The queue never holds more than Length values (one slot always stays
//    empty).
//  * `Insert` and `Remove` never block without bound on another thread: each
//    side (writers, readers) is held by at most one thread at a time through
//    its tag word, and a thread that finds its side held spins for a calibrated
//    time (`SpinTimeout`) and then takes the side over. A stalled, preempted
//    or dead owner therefore delays the others on its side by one timed wait
//    at most. This is not lock-freedom in the strict sense: a thread whose side
//    keeps changing hands may start over without bound.
//  * Batches (`InsertMany`, `RemoveMany`): the guarantees above hold per
//    value, and a batch is committed whole or not at all: its values are
//    consecutive in the queue, with no other writer's value between them, and
//    a reader sees them in the batch's order. A reader's batch takes the
//    oldest values, which may be part of a writer's batch.
//  * Writers and readers never wait for each other; they meet only at the
//    positions, when the queue is full or empty.
//  * `Insert`, `Remove`: no allocation, no exception, and no system call
//    while no waiting call sleeps on the queue (after a commit they load one
//    word that nobody writes then; see Wake.h). Every call ends with a commit
//    (result >= 1) or with the release of its side on a full or empty queue
//    (result 0); no call returns while holding a side.
//  * The waiting calls (`RemoveWait`, `InsertWait`, `RemoveManyWait`,
//    `InsertManyWait`) do what their call without "Wait" does and return what
//    it returns; where it would return 0 (empty, full) they wait up to their
//    time-out for a value (for room) and try again, and return 0 only once
//    the time-out has passed with nothing done, or when `WakeAll` ended them.
//    A time-out of zero or less tries once. They spin for a moment looking at
//    the positions without taking a side, then sleep in the kernel in
//    slices, and any commit that leaves a value (room) wakes them; no
//    wake-up is lost, and a sleeper or waker that stalls or dies holds
//    nobody up beyond a slice (Wake.h says how and why). `RemoveManyWait`
//    returns as soon as at least one value is there, with up to Max;
//    `InsertManyWait` inserts what fits, as one batch, as soon as anything
//    fits; with Max or N of 0 or less they return 0 at once.
//  * `Count` is a snapshot of both positions taken at one moment (one 16-byte
//    load on processors with AVX, one locked 16-byte read on other x86_64
//    processors; see lockfree::SnapshotPairs for 32-bit ones without AVX): exact
//    while neither position moves (e.g. once every writer has finished), and
//    always within 0..Length.
//
// Caller's obligations
//  * `Insert`, `Remove` and `Count` only between `Initialize` and destruction;
//    `Initialize` and the destructor on one thread while no other thread uses
//    the queue.
//  * A thread's tag is 2 * (kernel thread id) + 1: odd, never 0, unique among
//    living threads. A thread that dies while holding a side is taken over
//    like a stalled one.
//
// Memory: one heap block per queue. A 16-byte-aligned header (`TRingHeader`)
// followed by Length + 1 slots of 8 bytes (`TRingSlot`). Positions are 32-bit
// byte offsets of slots from the header's start: Slots[0] is at 24, each next
// slot 8 further, and LastSlot is the offset of Slots[Size].
//
// How each shared word is accessed, and why. Each step states the order it
// needs in the C++ model, which is what holds on aarch64 too; x86 gives more
// (every load acquire, every locked instruction a full barrier), and nothing
// here relies on that surplus. The split layout's words: SplitRingBuffer.h.
//  * (ReadPos, ReadTag) and (WritePos, WriteTag) are one 8-byte atomic pair
//    each, changed only by 8-byte compare-and-swaps, sequentially consistent
//    (x86: a locked instruction; aarch64: `casal` or an `ldaxr`/`stlxr`
//    loop). A commit moves the position and frees the side in one such step,
//    and only while the tag is the committer's own; as a release it publishes
//    everything the committer did before it (the value written, the slot
//    read). Taking or releasing a side alone changes the tag half through
//    `CompareAndSwapHigh`, which keeps the position half; the take, as an
//    acquire, sees everything the last commit published.
//  * A slot (Value, Tag) is one 8-byte atomic pair. The writer's stamp puts
//    its tag into the slot by a sequentially consistent compare-and-swap,
//    and the check of WriteTag that follows is a sequentially consistent
//    load, so the two keep their order in the one total order of such steps
//    (aarch64: an `ldar` is never served before an earlier `stlxr`/`casal`
//    completes; an acquire-only or relaxed load could be, and would break
//    the slot invariant of RingProtocol.h). The value is written by a
//    compare-and-swap that requires the stamp, so a writer that has lost the
//    side cannot overwrite a slot that the new owner stamped.
//  * Loads of positions and values are acquire loads (x86: a plain `mov`;
//    aarch64: `ldar`): a reader that sees a WritePos published by a commit
//    also sees the value written before that commit; a writer that sees a
//    ReadPos moved by a reader's commit knows that reader is done with the
//    slot. Acquire also keeps the loads after them in program order, which
//    the count's readings and the timed wait's re-readings rely on.
//  * `SpinTimeout` is read with relaxed loads at every turn of a wait: it
//    only bounds a wait, and orders nothing.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "RingBuffer/Wake.h"
#include "lockfree/LockFreePrimitives.h"

namespace ringbuffer {

// One slot: (Value, Tag) as one 8-byte pair.
//   Value (low): the stored value; any 32-bit value, none is reserved.
//   Tag (high): the tag of the writer that last stamped the slot; readers
//               neither read nor write it.
// The slots live in the zeroed block as plain 8-byte words (no constructor
// runs over a ring of up to 268 million slots) and are touched only through
// atomic references.
struct TRingSlot {
    uint64_t Raw;

    std::atomic_ref<uint64_t> Pair() noexcept { return std::atomic_ref<uint64_t>(Raw); }
};
static_assert(sizeof(TRingSlot) == 8, "a slot is one 8-byte pair");
static_assert(std::atomic_ref<uint64_t>::required_alignment <= 8,
              "slots are 8-byte aligned, enough for an atomic 8-byte pair");
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "a slot is swapped by one locked instruction");

// Placed at a 16-byte boundary of the block (see HeaderOffsetInBlock), so the
// first 16 bytes can be read by one aligned load.
struct TRingHeader {
    // (ReadPos, ReadTag). ReadPos: offset of the slot that the next Remove
    // reads; moved only by the read side's owner, in the commit that frees the
    // side. ReadTag: even = free (0 after any release), odd = tag of the
    // reader that holds the read side.
    lockfree::Pair64 Read;
    // (WritePos, WriteTag), coded like Read. WritePos: the slot that the next
    // Insert writes.
    lockfree::Pair64 Write;
    // Length given to Initialize; never changes afterwards.
    int32_t Size;
    // Offset of Slots[Size]; never changes afterwards.
    uint32_t LastSlot;
    // Slots[0..Size] follow here, at offset 24.

    uint32_t ReadPos() const noexcept { return lockfree::LowOf(Read.load(std::memory_order_acquire)); }
    uint32_t ReadTag() const noexcept { return lockfree::HighOf(Read.load(std::memory_order_acquire)); }
    uint32_t WritePos() const noexcept { return lockfree::LowOf(Write.load(std::memory_order_acquire)); }
    uint32_t WriteTag() const noexcept { return lockfree::HighOf(Write.load(std::memory_order_acquire)); }

    TRingSlot& Slot(uint32_t Position) noexcept {
        return *reinterpret_cast<TRingSlot*>(reinterpret_cast<char*>(this) + Position);
    }
    // The slot after Position in ring order.
    uint32_t Next(uint32_t Position) const noexcept {
        const uint32_t N = Position + 8;
        return N > LastSlot ? FirstSlot : N;
    }

    static constexpr uint32_t FirstSlot = 24;
};
static_assert(offsetof(TRingHeader, Read) == 0, "(ReadPos, ReadTag) is the pair at offset 0");
static_assert(offsetof(TRingHeader, Write) == 8, "(WritePos, WriteTag) is the pair at offset 8");
static_assert(offsetof(TRingHeader, Size) == 16, "Count reads Size at offset 16");
static_assert(offsetof(TRingHeader, LastSlot) == 20, "LastSlot at offset 20");
static_assert(sizeof(TRingHeader) == 24, "the fixed header is 24 bytes; Slots[0] follows it");
static_assert(TRingHeader::FirstSlot == sizeof(TRingHeader) && TRingHeader::FirstSlot % 8 == 0,
              "slots start 24 bytes into a 16-aligned header, so every slot is 8-byte aligned");

// Spin time-out of every wait for a held side, in time-stamp-counter ticks;
// 0 = not calibrated. One value for the whole process: set by the first
// Initialize (see CalibrateSpinTimeout), read at every turn of every wait.
extern std::atomic<uint32_t> SpinTimeout;

// The largest Length whose block size fits a signed 32-bit byte count.
inline constexpr int32_t MaxLength = 268'435'450;

// Bytes of the block for a queue of Length: slots, 24 header bytes and 12 of
// slack for the header's alignment.
constexpr size_t BlockSize(int32_t Length) noexcept {
    return (static_cast<size_t>(Length) + 1) * 8 + 24 + 12;
}

// Where the header lies in a block handed out at BlockAddress (a multiple of
// 4): block + 12 with the low four bits cleared. Returns the header's offset
// into the block: 0, 12, 8 or 4 for blocks 0, 4, 8 or 12 past a multiple of 16.
constexpr size_t HeaderOffsetInBlock(uintptr_t BlockAddress) noexcept {
    return ((BlockAddress + 12) & ~static_cast<uintptr_t>(15)) - BlockAddress;
}

class TkoRingBuffer;
class TkoSharedRingBuffer;

// What a calibration found.
struct TCalibration {
    uint32_t SpinTimeout = 0;  // ticks, as set
    double InsertTicks = 0;    // measured net cost of one uncontended Insert
    uint32_t FloorTicks = 0;   // the floor the result was held to
    lockfree::TCounterFacts Counter;
};

// The clocks a calibration reads: the counter that times the inserts, and the
// measurement of the counter's rate and step. Tests script both.
using TCounter = uint64_t (*)() noexcept;
using TCounterFactsFn = lockfree::TCounterFacts (*)() noexcept;

// Sets SpinTimeout while it is 0; otherwise returns at once (with the facts
// of the calibration that set it). Called by every Initialize and by every
// TkoSharedRingBuffer::Create and Open. Once per process under any number of
// threads: callers that come while a calibration runs wait for its result, so
// no queue ever waits with an unset SpinTimeout.
//
// SpinTimeout stays 0 while the measurement runs, then becomes sixteen times
// the net cost of one uncontended Insert, held to at least the floor:
//  * Ten batches of ProbeBatch inserts, each into an empty probe queue of
//    ProbeBatch values on this call's stack, each timed by two serialised
//    counter reads; ten pairs of back-to-back serialised counter reads. Each
//    row's TrimmedSum(4) (the 2nd to 5th smallest) makes the net cost of one
//    insert (S0 - S1) / (4 * ProbeBatch): a batch is long against the
//    counter's step, which a single insert may not be.
//  * The floor: ticks of FloorNs at the counter's measured rate, and at least
//    8 steps of the counter; 64 steps when the rate could not be measured. It
//    keeps a wait longer than a few contended inserts on every machine, and
//    long against the counter's step.
// A queue's values are never touched. A result of 0 (only with a floor of 0)
// leaves SpinTimeout at 0, so the next Initialize measures again.
TCalibration CalibrateSpinTimeout(TCounter Counter = lockfree::ReadTimeStampCounterSerialised,
                                  TCounterFactsFn Facts = lockfree::MeasureCounter) noexcept;

// What this process's calibration found; zeros before it ran. Any thread, at
// any time.
TCalibration CalibrationFacts() noexcept;

inline constexpr int32_t ProbeBatch = 32;
inline constexpr double FloorNs = 250;

class TkoRingBuffer : public wake::TAnyDurationWaits<TkoRingBuffer> {
public:
    TkoRingBuffer() noexcept = default;
    // Destroy: gives the block back; a queue never initialised frees nothing.
    ~TkoRingBuffer();
    TkoRingBuffer(const TkoRingBuffer&) = delete;
    TkoRingBuffer& operator=(const TkoRingBuffer&) = delete;

    // Sets up a queue of Length values (1..MaxLength), then runs Calibrate.
    // Raises EAssertionFailed "Assertion failure" for Length <= 0, then
    // "PraxRingBuffer: Error multiple Initialize" when already initialised, and
    // "PraxRingBuffer: Length <Length> above 268435450" for a larger Length, each before
    // anything is allocated or changed; std::bad_alloc when the heap cannot
    // supply the block, leaving the queue as created.
    void Initialize(int32_t Length);

    // Inserts Value. Returns the number of values held just after this insert
    // (1..Size), or 0 when the queue was full and nothing was inserted.
    int32_t Insert(int32_t Value) noexcept;

    // Removes the oldest value into Value. Returns the number of values held
    // just before this removal (1..Size), or 0 when the queue was empty (Value
    // is then unspecified).
    int32_t Remove(int32_t& Value) noexcept;

    // Inserts the first K of Values[0..N-1], where K is N or as many as fit,
    // as one batch: one take of the write side, one commit. Returns K; 0 when
    // the queue was full (nothing inserted) or N <= 0.
    int32_t InsertMany(const int32_t* Values, int32_t N) noexcept;

    // Removes up to Max of the oldest values into Values[0..], in order, in
    // one commit. Returns how many; 0 when the queue was empty or Max <= 0.
    int32_t RemoveMany(int32_t* Values, int32_t Max) noexcept;

    // Snapshot of the number of values held, 0..Size.
    int32_t Count() const noexcept { return lockfree::Count(FRingBuffer); }

    // The waiting calls (see the contract above). Any thread, between
    // Initialize and destruction.
    int32_t RemoveWait(int32_t& Value, std::chrono::nanoseconds Timeout) noexcept;
    int32_t InsertWait(int32_t Value, std::chrono::nanoseconds Timeout) noexcept;
    int32_t RemoveManyWait(int32_t* Values, int32_t Max, std::chrono::nanoseconds Timeout) noexcept;
    int32_t InsertManyWait(const int32_t* Values, int32_t N, std::chrono::nanoseconds Timeout) noexcept;
    // Every waiting call on this queue at this moment returns 0 at once;
    // waits that start later wait as usual. For shutting down: set your own
    // stop flag first, then call WakeAll; each waiter tests the flag before
    // each wait. That test and the wait's start are two steps: a wait that
    // starts between a waiter's test and the WakeAll is a later wait and runs
    // to its time-out. So a waiter that must stop gives its waits a finite
    // time-out, which bounds how long it may outlive the shutdown.
    void WakeAll() noexcept;
    // The same for any std::chrono duration: rounded up to whole
    // nanoseconds, held to what nanoseconds can say (Wake.h).
    using TAnyDurationWaits::RemoveWait;
    using TAnyDurationWaits::InsertWait;
    using TAnyDurationWaits::RemoveManyWait;
    using TAnyDurationWaits::InsertManyWait;

    TRingHeader* Header() const noexcept { return FRingBuffer; }
    TWakeWords& WakeWords() noexcept { return FWake; }

private:
    friend TCalibration CalibrateSpinTimeout(TCounter, TCounterFactsFn) noexcept;
    friend class TkoSharedRingBuffer;  // sets up the ring in a new segment

    // A queue over a header that the caller owns (the calibration's probe on
    // its stack); frees nothing.
    explicit TkoRingBuffer(TRingHeader* External) noexcept : FRingBuffer(External) {}
    // Sets up an empty ring of Length slots in Header.
    static void SetUp(TRingHeader* Header, int32_t Length) noexcept;
    // Last step of Initialize: CalibrateSpinTimeout with the real counter.
    // Measures on a probe queue of its own, never on this one.
    void Calibrate() noexcept;

    TRingHeader* FRingBuffer = nullptr;  // the header inside the block; null until Initialize
    void* FMemory = nullptr;             // the block as the heap handed it out; owned
    TWakeWords FWake{};                  // the waiting calls' words, outside the block (Wake.h)
};

// Calibration samples: row 0 the insert samples, row 1 the counter-pair
// samples; ten each (measurements 1..10 at indexes 0..9).
using TSamples = int64_t[2][10];

// The floor of a calibration for a counter with these facts (see
// CalibrateSpinTimeout).
uint32_t SpinTimeoutFloor(const lockfree::TCounterFacts& Counter) noexcept;

// SpinTimeout from the samples of batches of Batch inserts: 16 times the net
// cost of one insert, 4 * (S0 - S1) / Batch rounded to the nearest tick,
// taken in 64-bit arithmetic; at least Floor (a negative net cost gives the
// floor), at most 2^32 - 1. Consumes the rows (see TrimmedSum). InsertTicks,
// when given, receives the net cost of one insert.
uint32_t SpinTimeoutFromSamples(TSamples& Samples, int32_t Batch, uint32_t Floor,
                                double* InsertTicks = nullptr) noexcept;

// Sum of the entries of Samples[Row] chosen by Summed + 1 passes of "take the
// smallest (lowest index among equals), then overwrite it with 2147483647",
// the first chosen being dropped.
int64_t TrimmedSum(TSamples& Samples, int Row, int32_t Summed) noexcept;

// The queue module's start-up step: refuses a processor the queue cannot run
// on (x86: without SSE2, with platform::Exception "Error: CPU doesn't support
// SSE2"; aarch64: see lockfree::CpuFitsQueue, which raises its own line), then
// initialises and frees a queue of length 10, which calibrates SpinTimeout.
void StartupRingBufferModule(bool (*HasSSE2)() = lockfree::CpuFitsQueue);

}  // namespace ringbuffer
