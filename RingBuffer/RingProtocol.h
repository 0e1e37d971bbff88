#pragma once
// The insert and remove protocol of both ring layouts, over a header that
// lies either in the queue's own heap block or in memory that other processes
// share and may scribble on. Internal to the library; the guarantees are
// stated in RingBuffer.h, the split layout's own in SplitRingBuffer.h.
//
// Every call runs the same steps; the code names them where they happen.
//  take      Swap the caller's tag into its side's tag word (`TakeSide`).
//            While another's odd tag is there, spin; once the counter is
//            more than 2 * SpinTimeout past the start of the wait with the
//            same tag seen at both ends, take the side over.
//  room      Writers: is there a free slot? Readers: is there a value?
//            The compact layout reads the other side's position; the split
//            layout first asks its side's own reading of it (see
//            SplitRingBuffer.h), and reads the other side only when that
//            reading says full or empty.
//  release   Full or empty: give the side back unless it was taken over
//            meanwhile (`ReleaseSide`); then return 0. A failed release
//            starts the call over.
//  stamp     Writers: swap the caller's tag into each slot it will write,
//            keeping the slot's value (`Stamp`).
//  check     Writers: after the last stamp, the side's tag is still the
//            caller's; otherwise start over.
//  write     Writers: each value by a compare-and-swap that requires the
//            slot to bear the caller's stamp.
//  read      Readers: each value, by an acquire load of its slot.
//  commit    One compare-and-swap of the side's word that moves the
//            position past every slot written or read and frees the side,
//            and only while the tag is the caller's. Nothing a call did is
//            visible as done before its commit, and a call whose commit fails
//            starts over.
//
// The slot invariant, on which no lost or doubled value rests:
//   a slot's value changes only while the slot bears the stamp of the thread
//   that holds the write side, and a thread that takes the write side over
//   stamps after the previous owner's check.
// The stamp is a sequentially consistent read-modify-write of the slot and the
// check a sequentially consistent load of the tag that follows it, and the
// take is a sequentially consistent compare-and-swap of the tag. So if the
// check still finds the caller's tag, any later owner took the side after it,
// and that owner's stamp of the slot comes later in the slot's order of
// changes than the caller's; the caller's value swap, which requires its own
// stamp, then fails. If the check finds another's tag, the caller writes
// nothing. Stamps themselves keep the value: a late stamp by an owner that
// was taken over only makes the current owner's value swap fail once.
//
// The ring's geometry (length, last slot) comes through a Ring policy:
//  * THeapRing trusts the header: the block is this process's own, written
//    only by the protocol itself.
//  * TCheckedRing carries the geometry in the caller's handle, never reads it
//    from the header, and checks every position it reads from the header
//    before using it as an address (`IsSlot`). A position outside the ring,
//    or not on a slot, is corruption: the call releases its side and returns
//    Corrupt. Tags and values need no check: any tag only decides who waits,
//    and any value is a value.

#include <cstdint>
#include <type_traits>

#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SplitRingBuffer.h"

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

template <typename Header>
struct THeapRing {
    Header* H;
    uint32_t LastSlot() const noexcept { return H->LastSlot; }
    int32_t Size() const noexcept { return H->Size; }
    static constexpr bool IsSlot(uint32_t) noexcept { return true; }
};
template <typename Header>
THeapRing(Header*) -> THeapRing<Header>;

template <typename Header>
struct TCheckedRing {
    Header* H;
    uint32_t Last;  // offset of Slots[Size], from the handle
    int32_t Sz;     // the length, from the handle
    uint32_t LastSlot() const noexcept { return Last; }
    int32_t Size() const noexcept { return Sz; }
    // A slot's offset: FirstSlot..Last, on a multiple of 8 (FirstSlot is one).
    bool IsSlot(uint32_t Position) const noexcept {
        return Position - Header::FirstSlot <= Last - Header::FirstSlot && (Position & 7u) == 0;
    }
};
template <typename Header>
TCheckedRing(Header*, uint32_t, int32_t) -> TCheckedRing<Header>;

// The slot after Position in ring order.
template <typename Ring>
inline uint32_t Next(const Ring& R, uint32_t Position) noexcept {
    const uint32_t N = Position + 8;
    using Header = std::remove_pointer_t<decltype(R.H)>;
    return N > R.LastSlot() ? Header::FirstSlot : N;
}

// The calling thread's tag: 2 * id + 1, odd and never 0. Kernel thread ids
// are below 2^31, so the tag fits 32 bits and stays unique among living
// threads.
inline uint32_t OwnerTag() noexcept { return 2 * lockfree::CurrentThreadId() + 1; }

// A side's tag word as the take sees it, in either layout: load it, read its
// tag, swap the tag alone.
//  * TPairSide: the compact layout's (position, tag) pair.
//  * TQuadSide: the split layout's (position, lap | tag, reading) quad.
// `Take` swaps the tag from TagOf(Seen) to Owner and keeps the rest of the
// word as it stands; it fails only once the tag is another. On success Seen
// holds the word as written. Full barrier on every path.
struct TPairSide {
    Pair64& Word;
    using TWord = uint64_t;
    // Acquire: a taker that finds the side free sees what the last commit
    // published.
    TWord Load() const noexcept { return Word.load(std::memory_order_acquire); }
    static uint32_t TagOf(TWord W) noexcept { return HighOf(W); }
    bool Take(TWord& Seen, uint32_t Owner) const noexcept {
        return CompareAndSwapHigh(Seen, HighOf(Seen), Owner, Word);
    }
};

#if RB_HAS_SPLIT_LAYOUT
struct TQuadSide {
    lockfree::TQuad& Word;
    using TWord = lockfree::TQuad;
    // Each half by an acquire load; the two may be from two moments, which
    // only makes the swap in Take fail once and hand back the word whole.
    TWord Load() const noexcept {
        return {lockfree::LoadLo(Word, std::memory_order_acquire), lockfree::LoadHi(Word, std::memory_order_acquire)};
    }
    static uint32_t TagOf(const TWord& W) noexcept { return LowOf(W.Hi); }
    bool Take(TWord& Seen, uint32_t Owner) const noexcept {
        const uint32_t Tag = TagOf(Seen);
        for (;;) {
            const TWord Desired{Seen.Lo, MakePair(Owner, HighOf(Seen.Hi))};
            if (lockfree::CompareAndSwap128(Word, Seen, Desired)) {
                Seen = Desired;
                return true;
            }
            if (TagOf(Seen) != Tag) return false;  // Seen: the word as it stands
        }
    }
};
#endif

// The timed wait and the take-over, out of line (RingBuffer.cpp): Seen is the
// last reading of the side's word.
template <typename Side>
typename Side::TWord TakeHeldSide(const Side& S, uint32_t Owner, typename Side::TWord Seen) noexcept;

// take: returns the side's word as the successful swap left it, with Owner
// as its tag.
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
//
// Seen, when given, is the caller's own reading of the word, made just
// before: it serves as that first reading (a stale one only makes the first
// swap fail and hand back the word as it stands).
template <typename Side>
inline typename Side::TWord TakeSide(const Side& S, uint32_t Owner, typename Side::TWord Seen) noexcept {
    if (__builtin_expect((Side::TagOf(Seen) & 1u) == 0, 1)) {
        // Free: take it at once. Full barrier.
        if (S.Take(Seen, Owner)) return Seen;
        Seen = S.Load();  // start over with a fresh reading
    }
    return TakeHeldSide(S, Owner, Seen);
}

template <typename Side>
inline typename Side::TWord TakeSide(const Side& S, uint32_t Owner) noexcept {
    return TakeSide(S, Owner, S.Load());
}

// release (compact layout): gives a side back, position kept, unless it was
// taken over meanwhile.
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

// Asks for a cache line in exclusive state before the first load of the
// operation, so that the load and the compare-and-swap that follows it cost
// one transfer of the line instead of two (a shared copy, then the upgrade).
// A hint only: it changes nothing in memory. On x86 built with -mprfchw this
// is `prefetchw`, which processors without the feature execute as a no-op.
inline void PrefetchForWrite(const void* Address) noexcept { __builtin_prefetch(Address, 1, 3); }

// stamp: puts Owner into the slot's tag, keeping its value, and returns the
// slot as stamped. Sequentially consistent, so the check that follows cannot
// be performed before it (see the slot invariant above).
inline uint64_t Stamp(TRingSlot& Slot, uint32_t Owner) noexcept {
    const auto Pair = Slot.Pair();
    PrefetchForWrite(&Slot.Raw);  // the load and the swap: one transfer of the line
    uint64_t Old = Pair.load(std::memory_order_relaxed);
    while (!Pair.compare_exchange_weak(Old, MakePair(LowOf(Old), Owner), std::memory_order_seq_cst,
                                       std::memory_order_relaxed)) {
    }
    return MakePair(LowOf(Old), Owner);
}

// write: Value into a slot that bears Owner's stamp, only while it still
// does; Stamped is the slot as the caller last saw it. Sequentially
// consistent, so the value is in the slot before the commit that publishes it
// (the commit is a later seq_cst swap).
inline bool WriteStamped(TRingSlot& Slot, uint64_t Stamped, uint32_t Owner, int32_t Value) noexcept {
    return HighOf(Stamped) == Owner &&
           Slot.Pair().compare_exchange_strong(Stamped, MakePair(static_cast<uint32_t>(Value), Owner),
                                               std::memory_order_seq_cst, std::memory_order_relaxed);
}

// read: a slot's value. Acquire: the caller found the value published by an
// acquire load of the writers' commit (directly, or through its side's
// reading, which the previous owner's commit published), so the value written
// before that commit is the one seen.
inline int32_t ReadSlot(TRingSlot& Slot) noexcept {
    return static_cast<int32_t>(LowOf(Slot.Pair().load(std::memory_order_acquire)));
}

// The compact layout (TRingHeader, RingBuffer.h): both sides' pairs share the
// header's first 16 bytes, and every call reads the other side's position.

template <typename Ring>
inline int32_t Insert(const Ring& R, int32_t Value) noexcept {
    const uint32_t Owner = OwnerTag();
    TRingHeader* const H = R.H;
    PrefetchForWrite(H);
    for (;;) {
        // take; S is WritePos as it stood then
        const uint32_t S = LowOf(TakeSide(TPairSide{H->Write}, Owner));
        if (!R.IsSlot(S)) return Abandon(H->Write, S, Owner);
        RB_PAUSE(PausePoint::InsertTookSide);
        TRingSlot& Slot = H->Slot(S);
        // stamp (before room: the slot at WritePos is never a readable one)
        const uint64_t Stamped = Stamp(Slot, Owner);
        RB_PAUSE(PausePoint::InsertStamped);
        // room against the ReadPos read now. Acquire: a reader that moved it
        // is done with the slots it passed.
        const uint32_t N = Next(R, S);
        const uint32_t ReadPos = H->ReadPos();
        if (!R.IsSlot(ReadPos)) return Abandon(H->Write, S, Owner);
        const int32_t D = static_cast<int32_t>(N - ReadPos);
        if (D == 0) {
            RB_PAUSE(PausePoint::InsertFoundFull);
            // release: full
            if (ReleaseSide(H->Write, S, Owner)) return 0;
            continue;
        }
        // check: still ours?
        if (HighOf(H->Write.load(std::memory_order_seq_cst)) != Owner) continue;
        RB_PAUSE(PausePoint::InsertChecked);
        // write. While the stamp is ours only we change the slot, so the
        // slot as stamped is what it holds.
        if (!WriteStamped(Slot, Stamped, Owner, Value)) continue;
        RB_PAUSE(PausePoint::InsertWroteValue);
        // commit: publish the value and free the side in one step. Full
        // barrier: the value is visible first.
        if (CompareAndSwap64(S, Owner, N, 0, H->Write)) return RingCount(0, static_cast<uint32_t>(D), R.Size());
    }
}

template <typename Ring>
inline int32_t Remove(const Ring& R, int32_t& Value) noexcept {
    const uint32_t Owner = OwnerTag();
    TRingHeader* const H = R.H;
    PrefetchForWrite(H);
    for (;;) {
        // take; Pos is ReadPos as it stood then
        const uint32_t Pos = LowOf(TakeSide(TPairSide{H->Read}, Owner));
        // room. Acquire: pairs with the writer's commit, so the value is
        // visible.
        const uint32_t WritePos = H->WritePos();
        if (!R.IsSlot(Pos) || !R.IsSlot(WritePos)) return Abandon(H->Read, Pos, Owner);
        const int32_t D = static_cast<int32_t>(WritePos - Pos);
        if (D == 0) {
            RB_PAUSE(PausePoint::RemoveFoundEmpty);
            // release: empty
            if (ReleaseSide(H->Read, Pos, Owner)) return 0;
            continue;
        }
        // read; written to the caller also when the commit fails
        Value = ReadSlot(H->Slot(Pos));
        RB_PAUSE(PausePoint::RemoveReadValue);
        // commit: consume the value and free the side in one step. Full
        // barrier: our read of the slot is done before a writer can reuse it.
        if (CompareAndSwap64(Pos, Owner, Next(R, Pos), 0, H->Read))
            return RingCount(0, static_cast<uint32_t>(D), R.Size());
    }
}

// Batches: one take, one commit for the whole batch. Every slot keeps the
// slot invariant: all K slots are stamped first, then one check covers them
// all, and each value goes in only while its slot bears the caller's stamp.
// One commit moves the position past all K slots: the batch is published
// whole or not at all, its values consecutive, with no other writer's value
// between them.

// stamp, check and write of a batch of K values from slot S on; false when
// the side was lost on the way (the call starts over).
template <typename Ring, typename Checked>
inline bool StampCheckWrite(const Ring& R, uint32_t S, uint32_t Owner, const int32_t* Values, int32_t K,
                            Checked StillOurs) noexcept {
    auto* const H = R.H;
    uint32_t P = S;
    for (int32_t I = 0; I < K; ++I, P = Next(R, P)) {
        (void)Stamp(H->Slot(P), Owner);
        RB_PAUSE(PausePoint::InsertStamped);
    }
    if (!StillOurs()) return false;
    RB_PAUSE(PausePoint::InsertChecked);
    P = S;
    for (int32_t I = 0; I < K; ++I, P = Next(R, P)) {
        TRingSlot& Slot = H->Slot(P);
        if (!WriteStamped(Slot, Slot.Pair().load(std::memory_order_relaxed), Owner, Values[I])) return false;
        RB_PAUSE(PausePoint::InsertWroteValue);
    }
    return true;
}

// read of a batch: K values from slot Pos on into Values; returns the
// position after the last.
template <typename Ring>
inline uint32_t ReadBatch(const Ring& R, uint32_t Pos, int32_t* Values, int32_t K) noexcept {
    uint32_t P = Pos;
    for (int32_t I = 0; I < K; ++I, P = Next(R, P)) Values[I] = ReadSlot(R.H->Slot(P));
    return P;
}

// The slot K slots after Position.
template <typename Ring>
inline uint32_t Advance(const Ring& R, uint32_t Position, int32_t K) noexcept {
    using Header = std::remove_pointer_t<decltype(R.H)>;
    const uint64_t P = static_cast<uint64_t>(Position) + static_cast<uint64_t>(K) * 8;
    const uint64_t Span = static_cast<uint64_t>(R.LastSlot()) + 8 - Header::FirstSlot;
    return static_cast<uint32_t>(P > R.LastSlot() ? P - Span : P);
}

template <typename Ring>
inline int32_t InsertMany(const Ring& R, const int32_t* Values, int32_t N) noexcept {
    if (N <= 0) return 0;
    const uint32_t Owner = OwnerTag();
    TRingHeader* const H = R.H;
    PrefetchForWrite(H);
    for (;;) {
        // take; S is WritePos as it stood then
        const uint32_t S = LowOf(TakeSide(TPairSide{H->Write}, Owner));
        if (!R.IsSlot(S)) return Abandon(H->Write, S, Owner);
        RB_PAUSE(PausePoint::InsertTookSide);
        // room against the ReadPos read now (it only moves on, so the room
        // can only grow meanwhile); one slot always stays empty
        const uint32_t ReadPos = H->ReadPos();
        if (!R.IsSlot(ReadPos)) return Abandon(H->Write, S, Owner);
        const int32_t Room = R.Size() - RingCount(ReadPos, S, R.Size());
        const int32_t K = N < Room ? N : Room;
        if (K <= 0) {
            RB_PAUSE(PausePoint::InsertFoundFull);
            // release: full
            if (ReleaseSide(H->Write, S, Owner)) return 0;
            continue;
        }
        const auto StillOurs = [H, Owner] { return HighOf(H->Write.load(std::memory_order_seq_cst)) == Owner; };
        if (!StampCheckWrite(R, S, Owner, Values, K, StillOurs)) continue;
        // commit: publish the whole batch and free the side in one step
        if (CompareAndSwap64(S, Owner, Advance(R, S, K), 0, H->Write)) return K;
    }
}

template <typename Ring>
inline int32_t RemoveMany(const Ring& R, int32_t* Values, int32_t Max) noexcept {
    if (Max <= 0) return 0;
    const uint32_t Owner = OwnerTag();
    TRingHeader* const H = R.H;
    PrefetchForWrite(H);
    for (;;) {
        // take; Pos is ReadPos as it stood then
        const uint32_t Pos = LowOf(TakeSide(TPairSide{H->Read}, Owner));
        // room. Acquire: pairs with the writers' commits.
        const uint32_t WritePos = H->WritePos();
        if (!R.IsSlot(Pos) || !R.IsSlot(WritePos)) return Abandon(H->Read, Pos, Owner);
        const int32_t Held = RingCount(Pos, WritePos, R.Size());
        if (Held == 0) {
            RB_PAUSE(PausePoint::RemoveFoundEmpty);
            // release: empty
            if (ReleaseSide(H->Read, Pos, Owner)) return 0;
            continue;
        }
        const int32_t K = Max < Held ? Max : Held;
        // read; written to the caller also when the commit fails
        const uint32_t P = ReadBatch(R, Pos, Values, K);
        RB_PAUSE(PausePoint::RemoveReadValue);
        // commit: consume all K and free the side in one step
        if (CompareAndSwap64(Pos, Owner, P, 0, H->Read)) return K;
    }
}

}  // namespace ringbuffer::protocol
