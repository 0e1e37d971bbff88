#pragma once
// The split layout's calls (SplitRingBuffer.h): the steps of RingProtocol.h,
// with the room step asking the side's own reading of the other side first.
// Internal to the library.

#include <cstdint>

#include "RingBuffer/RingProtocol.h"
#include "RingBuffer/SplitRingBuffer.h"

#if RB_HAS_SPLIT_LAYOUT

namespace ringbuffer::protocol {

using lockfree::TQuad;

// release: frees the side, Pos kept and Seen replaced, only while the word
// is as the caller took it (so not after a take-over).
inline bool ReleaseSplit(TQuad& Side, const TQuad& Held, uint32_t Seen) noexcept {
    TQuad Expected = Held;
    return lockfree::CompareAndSwap128(Side, Expected, SideWord(PosOf(Held), LapOf(Held), 0, Seen));
}

inline int32_t AbandonSplit(TQuad& Side, const TQuad& Held) noexcept {
    (void)ReleaseSplit(Side, Held, SeenOf(Held));
    return Corrupt;
}

// commit: from the word as the caller took it to Pos moved on to NewPos (the
// lap counted when it went round), the side free, and Seen stored. A call
// moves 1..Size slots of a ring of Size + 1, so it goes round at most once,
// and never back onto its start: NewPos below the start is a new lap.
inline bool CommitSplit(TQuad& Side, const TQuad& Held, uint32_t NewPos, uint32_t Seen) noexcept {
    const uint32_t Lap = LapOf(Held) + (NewPos < PosOf(Held) ? 1u : 0u);
    TQuad Expected = Held;
    return lockfree::CompareAndSwap128(Side, Expected, SideWord(NewPos, Lap, 0, Seen));
}

// check: the write side is still the caller's. Sequentially consistent, and
// after the stamps (see the slot invariant in RingProtocol.h).
inline bool StillHeld(const TQuad& Side, uint32_t Owner) noexcept {
    return lockfree::LowOf(lockfree::LoadHi(Side, std::memory_order_seq_cst)) == Owner;
}

// A fresh reading of the other side's Pos. Acquire: pairs with that side's
// commits (see SplitRingBuffer.h).
inline uint32_t ReadOtherPos(const TQuad& Other) noexcept {
    return lockfree::LowOf(lockfree::LoadLo(Other, std::memory_order_acquire));
}

// The look: tells an empty queue without taking the read side and without
// writing anything. Empty: the queue was empty at the moment of the second
// reading. Not Empty: there may be values (or the look could not tell); the
// caller takes the side.
//  * The read side's own reading says empty (Pos == Seen): otherwise there
//    are values, and no need to read the write side's line.
//  * The write side's (Pos, Lap) equals the read side's, read before it.
//    Readers only move forward and never pass the writers, so the readers
//    still stood there at the second reading: empty then. Pos alone would not
//    do: between the readings the writers may have gone a whole lap on.
// The read side's word as the look read it comes back with the verdict (its
// halves perhaps from two moments: only ever an expected value for a swap).
// The look's reading of WritePos does not: it may be any number of laps old
// by the time the caller holds the side (a caller stalled between the two),
// and 32-bit laps cannot tell every such age; the caller reads WritePos anew
// once it holds the side, from the line the look has just brought in.
struct TLook {
    bool Empty = false;
    TQuad Readers{};
};

template <typename Ring>
inline TLook Look(const Ring& R) noexcept {
    TLook L;
    const TQuad& Side = R.H->Read.Word;
    L.Readers = {lockfree::LoadLo(Side, std::memory_order_acquire), lockfree::LoadHi(Side, std::memory_order_relaxed)};
    // A position that is no slot (a scribbled segment) is for the take to
    // report: the look never says empty over it.
    if (!LookFirst() || PosOf(L.Readers) != SeenOf(L.Readers) || !R.IsSlot(PosOf(L.Readers))) return L;
    RB_PAUSE(PausePoint::RemoveLooked);
    L.Empty = lockfree::LoadLo(R.H->Write.Word, std::memory_order_acquire) == L.Readers.Lo;
    return L;
}

template <typename Ring>
inline bool LooksEmpty(const Ring& R) noexcept {
    return Look(R).Empty;
}

// The look as a waiting reader makes it after its registration (Wake.h), with
// the given order for the loads of the positions: true when the queue was
// empty at the moment of the second reading, as in Look.
template <typename Ring>
inline bool SplitLooksEmpty(const Ring& R, std::memory_order Order = std::memory_order_acquire) noexcept {
    const TQuad& Side = R.H->Read.Word;
    const uint64_t Readers = lockfree::LoadLo(Side, Order);
    if (lockfree::LowOf(Readers) != lockfree::HighOf(lockfree::LoadHi(Side, std::memory_order_relaxed)) ||
        !R.IsSlot(lockfree::LowOf(Readers)))
        return false;
    RB_PAUSE(PausePoint::RemoveLooked);
    return lockfree::LoadLo(R.H->Write.Word, Order) == Readers;
}

// The twin for a full queue (the waiting writers' look): true when the
// queue was full at the moment of the second reading.
//  * The write side's own reading says full (the slot after Pos is Seen):
//    otherwise there is room, and no need to read the read side's line.
//  * The read side's (Pos, Lap), read after the write side's, is Size values
//    behind it. Writers only move forward and never pass the readers by more
//    than Size, so the writers still stood there at the second reading:
//    full then. Every room up to that reading of the readers has been used.
// Seq_cst loads of the positions: only waiting writers look so, after their
// registration (Wake.h).
template <typename Ring>
inline bool SplitLooksFull(const Ring& R) noexcept {
    const TQuad& Side = R.H->Write.Word;
    const uint64_t Writers = lockfree::LoadLo(Side, std::memory_order_seq_cst);
    if (Next(R, lockfree::LowOf(Writers)) != lockfree::HighOf(lockfree::LoadHi(Side, std::memory_order_relaxed)))
        return false;
    const uint64_t Readers = lockfree::LoadLo(R.H->Read.Word, std::memory_order_seq_cst);
    return SplitDistance(Readers, Writers, R.Size()) == R.Size();
}

template <typename Ring>
inline int32_t SplitInsert(const Ring& R, int32_t Value) noexcept {
    const uint32_t Owner = OwnerTag();
    TSplitHeader* const H = R.H;
    TQuad& Side = H->Write.Word;
    PrefetchForWrite(&Side);
    for (;;) {
        // take; S is WritePos as it stood then, Seen the side's reading of ReadPos
        const TQuad Held = TakeSide(TQuadSide{Side}, Owner);
        const uint32_t S = PosOf(Held);
        uint32_t Seen = SeenOf(Held);
        if (!R.IsSlot(S) || !R.IsSlot(Seen)) return AbandonSplit(Side, Held);
        RB_PAUSE(PausePoint::InsertTookSide);
        // room: full by the side's reading? Then read ReadPos now.
        const uint32_t N = Next(R, S);
        if (N == Seen) {
            Seen = ReadOtherPos(H->Read.Word);
            if (!R.IsSlot(Seen)) return AbandonSplit(Side, Held);
            if (N == Seen) {
                RB_PAUSE(PausePoint::InsertFoundFull);
                // release: full, keeping the fresh reading
                if (ReleaseSplit(Side, Held, Seen)) return 0;
                continue;
            }
        }
        TRingSlot& Slot = H->Slot(S);
        // stamp
        const uint64_t Stamped = Stamp(Slot, Owner);
        RB_PAUSE(PausePoint::InsertStamped);
        // check
        if (!StillHeld(Side, Owner)) continue;
        RB_PAUSE(PausePoint::InsertChecked);
        // write
        if (!WriteStamped(Slot, Stamped, Owner, Value)) continue;
        RB_PAUSE(PausePoint::InsertWroteValue);
        // commit: publish the value, free the side and store the reading in
        // one step. Full barrier: the value is visible first.
        if (CommitSplit(Side, Held, N, Seen)) return RingCount(Seen, N, R.Size());
    }
}

template <typename Ring>
inline int32_t SplitRemove(const Ring& R, int32_t& Value) noexcept {
    TLook L = Look(R);
    if (L.Empty) return 0;
    const uint32_t Owner = OwnerTag();
    TSplitHeader* const H = R.H;
    TQuad& Side = H->Read.Word;
    PrefetchForWrite(&Side);
    for (;;) {
        // take, starting from the look's reading of the side; Pos is ReadPos
        // as it stood then, Seen the side's reading of WritePos
        const TQuad Held = TakeSide(TQuadSide{Side}, Owner, L.Readers);
        const uint32_t Pos = PosOf(Held);
        uint32_t Seen = SeenOf(Held);
        if (!R.IsSlot(Pos) || !R.IsSlot(Seen)) return AbandonSplit(Side, Held);
        // room: empty by the side's reading? Then read WritePos now.
        if (Pos == Seen) {
            Seen = ReadOtherPos(H->Write.Word);
            if (!R.IsSlot(Seen)) return AbandonSplit(Side, Held);
            if (Pos == Seen) {
                RB_PAUSE(PausePoint::RemoveFoundEmpty);
                // release: empty, keeping the fresh reading
                if (ReleaseSplit(Side, Held, Seen)) return 0;
                L = TLook{false, TQuadSide{Side}.Load()};
                continue;
            }
        }
        // read; written to the caller also when the commit fails
        Value = ReadSlot(H->Slot(Pos));
        RB_PAUSE(PausePoint::RemoveReadValue);
        // commit: consume the value, free the side and store the reading in
        // one step. Full barrier: our read of the slot is done before a
        // writer can reuse it.
        if (CommitSplit(Side, Held, Next(R, Pos), Seen)) return RingCount(Pos, Seen, R.Size());
        L = TLook{false, TQuadSide{Side}.Load()};
    }
}

template <typename Ring>
inline int32_t SplitInsertMany(const Ring& R, const int32_t* Values, int32_t N) noexcept {
    if (N <= 0) return 0;
    const uint32_t Owner = OwnerTag();
    TSplitHeader* const H = R.H;
    TQuad& Side = H->Write.Word;
    PrefetchForWrite(&Side);
    for (;;) {
        // take
        const TQuad Held = TakeSide(TQuadSide{Side}, Owner);
        const uint32_t S = PosOf(Held);
        uint32_t Seen = SeenOf(Held);
        if (!R.IsSlot(S) || !R.IsSlot(Seen)) return AbandonSplit(Side, Held);
        RB_PAUSE(PausePoint::InsertTookSide);
        // room: by the side's reading; when that has less than the batch,
        // read ReadPos now (it only moves on, so the room only grows)
        int32_t Room = R.Size() - RingCount(Seen, S, R.Size());
        if (Room < N) {
            Seen = ReadOtherPos(H->Read.Word);
            if (!R.IsSlot(Seen)) return AbandonSplit(Side, Held);
            Room = R.Size() - RingCount(Seen, S, R.Size());
        }
        const int32_t K = N < Room ? N : Room;
        if (K <= 0) {
            RB_PAUSE(PausePoint::InsertFoundFull);
            // release: full
            if (ReleaseSplit(Side, Held, Seen)) return 0;
            continue;
        }
        // stamp, check, write
        if (!StampCheckWrite(R, S, Owner, Values, K, [&Side, Owner] { return StillHeld(Side, Owner); })) continue;
        // commit: the whole batch, the side and the reading in one step
        if (CommitSplit(Side, Held, Advance(R, S, K), Seen)) return K;
    }
}

template <typename Ring>
inline int32_t SplitRemoveMany(const Ring& R, int32_t* Values, int32_t Max) noexcept {
    if (Max <= 0 || LooksEmpty(R)) return 0;
    const uint32_t Owner = OwnerTag();
    TSplitHeader* const H = R.H;
    TQuad& Side = H->Read.Word;
    PrefetchForWrite(&Side);
    for (;;) {
        // take
        const TQuad Held = TakeSide(TQuadSide{Side}, Owner);
        const uint32_t Pos = PosOf(Held);
        uint32_t Seen = SeenOf(Held);
        if (!R.IsSlot(Pos) || !R.IsSlot(Seen)) return AbandonSplit(Side, Held);
        // room: by the side's reading; when that has fewer than Max, read
        // WritePos now
        int32_t Ready = RingCount(Pos, Seen, R.Size());
        if (Ready < Max) {
            Seen = ReadOtherPos(H->Write.Word);
            if (!R.IsSlot(Seen)) return AbandonSplit(Side, Held);
            Ready = RingCount(Pos, Seen, R.Size());
        }
        if (Ready == 0) {
            RB_PAUSE(PausePoint::RemoveFoundEmpty);
            // release: empty
            if (ReleaseSplit(Side, Held, Seen)) return 0;
            continue;
        }
        const int32_t K = Max < Ready ? Max : Ready;
        // read; written to the caller also when the commit fails
        const uint32_t P = ReadBatch(R, Pos, Values, K);
        RB_PAUSE(PausePoint::RemoveReadValue);
        // commit: consume all K, free the side and store the reading
        if (CommitSplit(Side, Held, P, Seen)) return K;
    }
}

// Count: each side's (Pos, Lap), the write side first. Acquire loads, in
// program order.
template <typename Ring>
inline int32_t SplitCountOf(const Ring& R) noexcept {
    const uint64_t Write = lockfree::LoadLo(R.H->Write.Word, std::memory_order_acquire);
    const uint64_t Read = lockfree::LoadLo(R.H->Read.Word, std::memory_order_acquire);
    if (!R.IsSlot(lockfree::LowOf(Write)) || !R.IsSlot(lockfree::LowOf(Read))) return Corrupt;
    return SplitCount(Read, Write, R.Size());
}

}  // namespace ringbuffer::protocol

#endif
