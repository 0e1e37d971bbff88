#pragma once
// TkoSplitRingBuffer: the queue of RingBuffer.h in the split layout, where
// the writers' side and the readers' side each have a cache line of their own
// and each side keeps its own reading of the other side's position. The
// layout of every queue between processes (TkoSharedRingBuffer), and a choice
// for queues between threads.
//
// Guarantees: those of TkoRingBuffer (RingBuffer.h), with these differences:
//  * `Insert` returns the number of values held just after it as far as the
//    writers last read ReadPos: 1..Size, at least the true number. `Remove`
//    returns the number held just before it as far as the readers last read
//    WritePos: 1..Size, at most the true number. 0 means full or empty, as
//    in TkoRingBuffer, and is exact: a side's reading decides "full" or
//    "empty" only after a fresh read of the other side.
//  * `Count` is made of two readings, one per side, each with its lap count:
//    always 0..Size, exact while neither side moves.
//  * A `Remove` that finds the queue empty by looking, without taking the read
//    side, returns 0 without any write to shared memory.
// Why it is faster where writers and readers run on different processors:
// a call touches the other side's line only when its own reading says full
// or empty, not on every value; the compact layout's header line crosses
// between the processors twice per value.
// It needs a 16-byte compare-and-swap (lockfree::HasCompareAndSwap128):
// x86_64 and aarch64, not 32-bit x86.
//
// Layout (offsets from the header, which is SplitLine-aligned):
//    0  geometry: Size and LastSlot, written before the queue is shared and
//       never again, so the line stays shared in every cache;
//    SplitLine      the write side: one 16-byte word (TSplitSide);
//    2 * SplitLine  the read side: the same;
//    3 * SplitLine  Slots[0..Size], 8 bytes each (TRingSlot), as in the
//       compact layout. Positions are byte offsets from the header.
//
// A side's word, changed only by 16-byte compare-and-swaps:
//    Lo = (Pos, Lap)    Pos: the slot the side's next call uses. Lap: how
//                       many times Pos has gone from the last slot back to
//                       the first (modulo 2^32).
//    Hi = (Tag, Seen)   Tag: even = free, odd = the holder's tag. Seen: the
//                       side's last reading of the other side's Pos.
// Take swaps Tag alone (the rest kept); a commit moves Pos (and Lap) and
// frees the side; a release frees it with Pos kept. Commits and releases may
// also replace Seen, and nothing else ever writes it: Seen changes only in
// the same atomic step that the side's current holder commits or releases,
// so a holder that was taken over can never write an old reading back.
//
// The invariants of the readings, on which the room tests rest. Write
// positions as monotonic counts w and r (Pos with its laps), and Seen for the
// monotonic position a side's reading stood for when it was made:
//    writers:  Seen <= r <= w <= Seen + Size
//    readers:  r <= Seen <= w
// Why they hold. Seen was read by a holder of the side while the other
// position stood at Seen, and positions only move forward:
//  * The writers' Seen (a reading of r): every commit of the write side moves
//    w only up to Seen + Size as the committing holder knew it (its room
//    test), and stores that Seen with it. So at every moment
//    w <= Seen + Size, and r <= w (readers never pass writers), so
//    0 <= r - Seen <= Size: less than one lap, the Size + 1 slots, and the
//    ring count from Seen to WritePos is w - Seen exactly.
//  * The readers' Seen (a reading of w): every commit of the read side moves
//    r only up to Seen, so r <= Seen <= w <= r + Size: 0 <= w - Seen <= Size.
// Both bounds need that a reading and the commit that stores it are one
// holder's, with no take-over between: a holder that was taken over fails
// its commit (its tag is gone), so its reading is never stored.
// A fresh reading of the other side, made while holding one's own, obeys the
// same bounds for as long as the side stays held; a holder that lost its
// side may see anything, and then neither commits nor releases. A reading
// made before the side was taken is no such reading: any number of values
// may pass between it and the take, and no test of 32-bit laps tells every
// such age (about 2^32 laps on, an old reading looks new again). So Remove
// reads WritePos after its take, although its look has just read it.
//
// A look without the side (Remove on an empty queue; Count) has no holder to
// fix its own position, so it compares (Pos, Lap) pairs, not positions alone:
// between the two readings the other side may have gone round a whole lap,
// which would bring Pos back to where it stood.
//
// Memory orders: those of the compact layout (RingProtocol.h), with the
// 16-byte swaps sequentially consistent, and these for the readings:
//  * a writer's fresh reading of ReadPos is an acquire load, paired with the
//    readers' commit (a release, being seq_cst): the reader is done with the
//    slots it passed before the writer reuses them;
//  * a reader's fresh reading of WritePos is an acquire load, paired with the
//    writers' commit: the values before it are visible;
//  * a stored Seen reaches the next holder through the side word: its take
//    (seq_cst) reads the word that the storing commit wrote, or a later take
//    of it, which continues that commit's release sequence. So what the
//    reading made visible to the storing holder is visible to the next.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/Wake.h"
#include "lockfree/LockFreePrimitives.h"

namespace ringbuffer {

// The stride between the header's lines. 128, not 64: some processors fetch
// lines in pairs, which would make two 64-byte sides share one transfer.
inline constexpr uint32_t SplitLine = 128;

// One side of the split header, alone on its line.
struct alignas(SplitLine) TSplitSide {
    lockfree::TQuad Word;  // (Pos, Lap | Tag, Seen), see above

    // Each part by an acquire load of its half.
    uint32_t Pos() const noexcept { return lockfree::LowOf(lockfree::LoadLo(Word, std::memory_order_acquire)); }
    uint32_t Lap() const noexcept { return lockfree::HighOf(lockfree::LoadLo(Word, std::memory_order_acquire)); }
    uint32_t Tag() const noexcept { return lockfree::LowOf(lockfree::LoadHi(Word, std::memory_order_acquire)); }
    uint32_t Seen() const noexcept { return lockfree::HighOf(lockfree::LoadHi(Word, std::memory_order_acquire)); }
};
static_assert(sizeof(TSplitSide) == SplitLine, "a side fills its line");

struct alignas(SplitLine) TSplitHeader {
    // Written by SetUp, before the queue is shared; never changed after.
    int32_t Size;
    uint32_t LastSlot;  // offset of Slots[Size]
    alignas(SplitLine) TSplitSide Write;
    TSplitSide Read;
    // Slots[0..Size] follow at FirstSlot.

    static constexpr uint32_t FirstSlot = 3 * SplitLine;

    uint32_t ReadPos() const noexcept { return Read.Pos(); }
    uint32_t ReadTag() const noexcept { return Read.Tag(); }
    uint32_t WritePos() const noexcept { return Write.Pos(); }
    uint32_t WriteTag() const noexcept { return Write.Tag(); }

    TRingSlot& Slot(uint32_t Position) noexcept {
        return *reinterpret_cast<TRingSlot*>(reinterpret_cast<char*>(this) + Position);
    }
};
static_assert(offsetof(TSplitHeader, Write) == SplitLine && offsetof(TSplitHeader, Read) == 2 * SplitLine,
              "each side on a line of its own");
static_assert(sizeof(TSplitHeader) == TSplitHeader::FirstSlot, "the slots follow the read side's line");

// The parts of a side's word.
constexpr uint32_t PosOf(const lockfree::TQuad& W) noexcept { return lockfree::LowOf(W.Lo); }
constexpr uint32_t LapOf(const lockfree::TQuad& W) noexcept { return lockfree::HighOf(W.Lo); }
constexpr uint32_t TagOf(const lockfree::TQuad& W) noexcept { return lockfree::LowOf(W.Hi); }
constexpr uint32_t SeenOf(const lockfree::TQuad& W) noexcept { return lockfree::HighOf(W.Hi); }
constexpr lockfree::TQuad SideWord(uint32_t Pos, uint32_t Lap, uint32_t Tag, uint32_t Seen) noexcept {
    return {lockfree::MakePair(Pos, Lap), lockfree::MakePair(Tag, Seen)};
}

// Values from one (Pos, Lap) half to another, in a ring of Size + 1 slots
// starting at FirstSlot: (laps apart) * (Size + 1) + (slots apart). Exact for
// halves less than 2^31 laps apart.
constexpr int64_t SplitDistance(uint64_t From, uint64_t To, int32_t Size) noexcept {
    const int64_t Laps = static_cast<int32_t>(lockfree::HighOf(To) - lockfree::HighOf(From));
    const int64_t Slots = static_cast<int32_t>(lockfree::LowOf(To) - lockfree::LowOf(From)) / 8;
    return Laps * (static_cast<int64_t>(Size) + 1) + Slots;
}

// The count from the write side's and the read side's (Pos, Lap), held to
// 0..Size: two readings from two moments may be apart by anything.
constexpr int32_t SplitCount(uint64_t Read, uint64_t Write, int32_t Size) noexcept {
    const int64_t D = SplitDistance(Read, Write, Size);
    return D < 0 ? 0 : D > Size ? Size : static_cast<int32_t>(D);
}

// Bytes of a split ring of Length values from its header on.
constexpr uint64_t SplitRingBytes(int32_t Length) noexcept {
    return TSplitHeader::FirstSlot + (static_cast<uint64_t>(Length) + 1) * 8;
}

// Sets up an empty split ring of Length slots in Header (zeroed, at least
// SplitRingBytes(Length) bytes, SplitLine-aligned).
void SetUpSplitRing(TSplitHeader* Header, int32_t Length) noexcept;

// Whether this build has TkoSplitRingBuffer.
#if defined(__x86_64__) || defined(__aarch64__)
#define RB_HAS_SPLIT_LAYOUT 1
#else
#define RB_HAS_SPLIT_LAYOUT 0
#endif

#if RB_HAS_SPLIT_LAYOUT
class TkoSplitRingBuffer : public wake::TAnyDurationWaits<TkoSplitRingBuffer> {
public:
    TkoSplitRingBuffer() noexcept = default;
    // Gives the block back; a queue never initialised frees nothing.
    ~TkoSplitRingBuffer();
    TkoSplitRingBuffer(const TkoSplitRingBuffer&) = delete;
    TkoSplitRingBuffer& operator=(const TkoSplitRingBuffer&) = delete;

    // As TkoRingBuffer::Initialize, with the same checks and messages.
    void Initialize(int32_t Length);

    // As TkoRingBuffer's calls; see the differences above.
    int32_t Insert(int32_t Value) noexcept;
    int32_t Remove(int32_t& Value) noexcept;
    int32_t InsertMany(const int32_t* Values, int32_t N) noexcept;
    int32_t RemoveMany(int32_t* Values, int32_t Max) noexcept;
    int32_t Count() const noexcept;

    // The waiting calls of TkoRingBuffer, the same contract; their looks
    // read the split layout's words as Remove's look does.
    int32_t RemoveWait(int32_t& Value, std::chrono::nanoseconds Timeout) noexcept;
    int32_t InsertWait(int32_t Value, std::chrono::nanoseconds Timeout) noexcept;
    int32_t RemoveManyWait(int32_t* Values, int32_t Max, std::chrono::nanoseconds Timeout) noexcept;
    int32_t InsertManyWait(const int32_t* Values, int32_t N, std::chrono::nanoseconds Timeout) noexcept;
    void WakeAll() noexcept;
    // The same for any std::chrono duration (Wake.h).
    using TAnyDurationWaits::RemoveWait;
    using TAnyDurationWaits::InsertWait;
    using TAnyDurationWaits::RemoveManyWait;
    using TAnyDurationWaits::InsertManyWait;

    TSplitHeader* Header() const noexcept { return FHeader; }
    TWakeWords& WakeWords() noexcept { return FWake; }

private:
    TSplitHeader* FHeader = nullptr;  // owned; null until Initialize
    TWakeWords FWake{};               // the waiting calls' words (Wake.h)
};
#endif

}  // namespace ringbuffer
