#pragma once
// The insert and remove protocol of a ring, over a header that lies either in
// the queue's own heap block (TkoRingBuffer) or in memory that other
// processes share and may scribble on (TkoSharedRingBuffer). Internal to the
// library; the guarantees are stated once, in RingBuffer.h.
//
// The protocol reads the ring's geometry (its length and last slot) through a
// Ring policy:
//  * THeapRing trusts the header: the block is this process's own, written
//    only by the protocol itself.
//  * TCheckedRing carries the geometry in the caller's handle, never reads it
//    from the header, and checks every position it reads from the header
//    before using it as an address. A position outside the ring, or not on a
//    slot, is corruption: the call releases its side and returns Corrupt.
//    Tags and values need no check: any tag only decides who waits, and any
//    value is a value.

#include <cstdint>

#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingBuffer.h"

namespace ringbuffer::protocol {

using lockfree::CompareAndSwap64;
using lockfree::CompareAndSwapHigh;
using lockfree::HighOf;
using lockfree::LowOf;
using lockfree::MakePair;
using lockfree::Pair64;
using lockfree::RingCount;

// The result of a call that found the shared header corrupt.
inline constexpr int32_t Corrupt = -1;

struct THeapRing {
    TRingHeader* H;
    static constexpr bool Checked = false;
    uint32_t LastSlot() const noexcept { return H->LastSlot; }
    int32_t Size() const noexcept { return H->Size; }
    static constexpr bool Holds(uint32_t) noexcept { return true; }
};

struct TCheckedRing {
    TRingHeader* H;
    uint32_t Last;  // offset of Slots[Size], from the handle
    int32_t Sz;     // the length, from the handle
    static constexpr bool Checked = true;
    uint32_t LastSlot() const noexcept { return Last; }
    int32_t Size() const noexcept { return Sz; }
    // A slot's offset: FirstSlot..Last, on a multiple of 8 (FirstSlot is one).
    bool Holds(uint32_t Position) const noexcept {
        return Position - TRingHeader::FirstSlot <= Last - TRingHeader::FirstSlot && (Position & 7u) == 0;
    }
};

// The slot after Position in ring order.
template <typename Ring>
inline uint32_t Next(const Ring& R, uint32_t Position) noexcept {
    const uint32_t N = Position + 8;
    return N > R.LastSlot() ? TRingHeader::FirstSlot : N;
}

// The calling thread's tag: 2 * id + 1, odd and never 0. Kernel thread ids
// are below 2^31, so the tag fits 32 bits and stays unique among living
// threads.
inline uint32_t OwnerTag() noexcept { return 2 * lockfree::CurrentThreadId() + 1; }

// The timed wait and the take-over, out of line (RingBuffer.cpp): Seen is the
// last reading of the pair.
uint64_t TakeHeldSide(Pair64& Side, uint32_t Owner, uint64_t Seen) noexcept;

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

// Gives a side back, position kept, unless it was taken over meanwhile.
inline bool ReleaseSide(Pair64& Side, uint32_t Position, uint32_t Owner) noexcept {
    uint64_t Held = MakePair(Position, Owner);
    return CompareAndSwapHigh(Held, Owner, 0, Side);
}

// A corrupt position found while holding a side: the side goes back (if it is
// still ours) so that nobody waits for this call, and the call reports it.
inline int32_t Abandon(Pair64& Side, uint32_t Position, uint32_t Owner) noexcept {
    (void)ReleaseSide(Side, Position, Owner);
    return Corrupt;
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
    while (!Pair.compare_exchange_weak(Old, MakePair(LowOf(Old), Owner), std::memory_order_seq_cst,
                                       std::memory_order_relaxed)) {
    }
    return MakePair(LowOf(Old), Owner);
}

template <typename Ring>
inline int32_t Insert(const Ring& R, int32_t Value) noexcept {
    const uint32_t Owner = OwnerTag();
    TRingHeader* const H = R.H;
    PrefetchForWrite(H);
    for (;;) {
        // (2)-(3) take the write side; S is WritePos as it stood then
        const uint32_t S = LowOf(TakeSide(H->Write, Owner));
        if (!R.Holds(S)) return Abandon(H->Write, S, Owner);
        RB_PAUSE(PausePoint::InsertTookSide);
        TRingSlot& Slot = H->Slot(S);
        // (4) stamp the slot: full fence before the check of (8)
        uint64_t Stamped = Stamp(Slot, Owner);
        RB_PAUSE(PausePoint::InsertStamped);
        // (5)-(6) the full test against the ReadPos read now
        const uint32_t N = Next(R, S);
        const uint32_t ReadPos = H->ReadPos();
        if (!R.Holds(ReadPos)) return Abandon(H->Write, S, Owner);
        const int32_t D = static_cast<int32_t>(N - ReadPos);
        if (D == 0) {
            // (7) full: release the side, unless it was taken over meanwhile
            if (ReleaseSide(H->Write, S, Owner)) return 0;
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
        if (CompareAndSwap64(S, Owner, N, 0, H->Write))
            return RingCount(0, static_cast<uint32_t>(D), R.Size());
    }
}

template <typename Ring>
inline int32_t Remove(const Ring& R, int32_t& Value) noexcept {
    const uint32_t Owner = OwnerTag();
    TRingHeader* const H = R.H;
    PrefetchForWrite(H);
    for (;;) {
        // (2)-(3) take the read side; Pos is ReadPos as it stood then
        const uint32_t Pos = LowOf(TakeSide(H->Read, Owner));
        // Acquire: pairs with the writer's commit, so the value is visible.
        const uint32_t WritePos = H->WritePos();
        if (!R.Holds(Pos) || !R.Holds(WritePos)) return Abandon(H->Read, Pos, Owner);
        const int32_t D = static_cast<int32_t>(WritePos - Pos);
        if (D == 0) {
            RB_PAUSE(PausePoint::RemoveFoundEmpty);
            // (4) empty: release the side, unless it was taken over meanwhile
            if (ReleaseSide(H->Read, Pos, Owner)) return 0;
            continue;
        }
        // (5) read the value; written to the caller also when the commit fails
        Value = static_cast<int32_t>(LowOf(H->Slot(Pos).Pair().load(std::memory_order_acquire)));
        RB_PAUSE(PausePoint::RemoveReadValue);
        // (7) commit: consume the value and free the side in one step; fails if
        // the side was taken over. Full barrier: our read of the slot is done
        // before a writer can reuse it.
        if (CompareAndSwap64(Pos, Owner, Next(R, Pos), 0, H->Read))
            return RingCount(0, static_cast<uint32_t>(D), R.Size());
    }
}

// Batches. One take of the side, one commit for the whole batch; every slot
// keeps the stamp rule of Insert, so a writer that loses its side in the
// middle of a batch never leaves a value where the new owner writes:
//  * all K slots are stamped first, then WriteTag is checked once: a thread
//    that takes the side over after that check stamps any of these slots
//    after our stamp, and one that took it before fails the check;
//  * each value goes in by a compare-and-swap that requires our stamp in its
//    slot, so a slot re-stamped by a new owner refuses our value;
//  * one 8-byte compare-and-swap moves WritePos past all K slots and frees the
//    side: the batch is published whole or not at all, its values
//    consecutive, with no other writer's value between them.

template <typename Ring>
inline int32_t InsertMany(const Ring& R, const int32_t* Values, int32_t N) noexcept {
    if (N <= 0) return 0;
    const uint32_t Owner = OwnerTag();
    TRingHeader* const H = R.H;
    PrefetchForWrite(H);
    for (;;) {
        // (2)-(3) take the write side; S is WritePos as it stood then
        const uint32_t S = LowOf(TakeSide(H->Write, Owner));
        if (!R.Holds(S)) return Abandon(H->Write, S, Owner);
        RB_PAUSE(PausePoint::InsertTookSide);
        // (5)-(6) room against the ReadPos read now (it only moves on, so
        // the room can only grow meanwhile); one slot always stays empty
        const uint32_t ReadPos = H->ReadPos();
        if (!R.Holds(ReadPos)) return Abandon(H->Write, S, Owner);
        const int32_t Room = R.Size() - RingCount(ReadPos, S, R.Size());
        const int32_t K = N < Room ? N : Room;
        if (K <= 0) {
            // (7) full: release the side, unless it was taken over meanwhile
            if (ReleaseSide(H->Write, S, Owner)) return 0;
            continue;
        }
        // (4) stamp every slot of the batch: each a full fence
        uint32_t P = S;
        for (int32_t I = 0; I < K; ++I, P = Next(R, P)) {
            (void)Stamp(H->Slot(P), Owner);
            RB_PAUSE(PausePoint::InsertStamped);
        }
        // (8) still ours? One check after the last stamp covers them all.
        if (HighOf(H->Write.load(std::memory_order_seq_cst)) != Owner) continue;
        RB_PAUSE(PausePoint::InsertChecked);
        // (9) each value, only while its slot bears our stamp
        bool Refused = false;
        P = S;
        for (int32_t I = 0; I < K; ++I, P = Next(R, P)) {
            const auto Pair = H->Slot(P).Pair();
            uint64_t Stamped = Pair.load(std::memory_order_relaxed);
            if (HighOf(Stamped) != Owner ||
                !Pair.compare_exchange_strong(Stamped, MakePair(static_cast<uint32_t>(Values[I]), Owner),
                                              std::memory_order_seq_cst, std::memory_order_relaxed)) {
                Refused = true;
                break;
            }
            RB_PAUSE(PausePoint::InsertWroteValue);
        }
        if (Refused) continue;
        // (10) commit: publish the whole batch and free the side in one step;
        // fails if the side was taken over. Full barrier: the values first.
        if (CompareAndSwap64(S, Owner, P, 0, H->Write)) return K;
    }
}

template <typename Ring>
inline int32_t RemoveMany(const Ring& R, int32_t* Values, int32_t Max) noexcept {
    if (Max <= 0) return 0;
    const uint32_t Owner = OwnerTag();
    TRingHeader* const H = R.H;
    PrefetchForWrite(H);
    for (;;) {
        // (2)-(3) take the read side; Pos is ReadPos as it stood then
        const uint32_t Pos = LowOf(TakeSide(H->Read, Owner));
        // Acquire: pairs with the writers' commits, so their values are visible.
        const uint32_t WritePos = H->WritePos();
        if (!R.Holds(Pos) || !R.Holds(WritePos)) return Abandon(H->Read, Pos, Owner);
        const int32_t Held = RingCount(Pos, WritePos, R.Size());
        if (Held == 0) {
            RB_PAUSE(PausePoint::RemoveFoundEmpty);
            if (ReleaseSide(H->Read, Pos, Owner)) return 0;
            continue;
        }
        const int32_t K = Max < Held ? Max : Held;
        // (5) read the oldest K values; written to the caller also when the
        // commit fails
        uint32_t P = Pos;
        for (int32_t I = 0; I < K; ++I, P = Next(R, P))
            Values[I] = static_cast<int32_t>(LowOf(H->Slot(P).Pair().load(std::memory_order_acquire)));
        RB_PAUSE(PausePoint::RemoveReadValue);
        // (7) commit: consume all K and free the side in one step
        if (CompareAndSwap64(Pos, Owner, P, 0, H->Read)) return K;
    }
}

}  // namespace ringbuffer::protocol
