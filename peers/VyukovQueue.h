#pragma once
// The classic bounded multi-writer, multi-reader queue with a sequence number
// in every cell (Dmitry Vyukov's design), written here as the reference of the
// field.
//
// Idea: two free-running 64-bit positions, one for writers and one for
// readers. Cell i of a ring of Capacity cells serves positions i, i +
// Capacity, i + 2 * Capacity, ... Its sequence number says whose turn it is:
//   Sequence == P             free for the writer of position P,
//   Sequence == P + 1         holds the value of position P, ready for its reader,
//   Sequence == P + Capacity  read; free for the writer of the next lap.
// A writer claims position P by a compare-and-swap on the write position once
// it sees the cell free for P, writes the value, and publishes it by storing
// P + 1. A reader does the mirror image and hands the cell to the next lap.
// Writers and readers meet only in the cells; the two positions live on
// separate cache lines.
//
// Properties: every value exactly once; each writer's values take increasing
// positions and each reader claims increasing positions, so each reader sees
// each writer's values in order. Not lock-free: a writer that has claimed a
// position and stalls before publishing makes readers of that position see
// "empty" until it resumes (and, a lap later, writers see "full").
//
// Capacity 1 is impossible in this design: after a write the cell's sequence
// is P + 1, which is also what the writer of position P + 1 waits for, so a
// full cell would look free. Lengths that are powers of two index the ring
// with a mask as the classic code does; other lengths use a division so that
// the queue holds exactly Length values.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "peers/PeerFit.h"
#ifdef RB_PAUSE_POINTS
#include "RingBuffer/PausePoints.h"  // a build made to stall a writer inside its Insert
#endif

namespace peers {

class VyukovQueue {
public:
    static constexpr const char* Name = "vyukov";
    static constexpr bool KeepsWriterOrder = true;

    static Fit FitFor(int32_t Length, int /*Writers*/) {
        if (Length < 2) return Fit::RefusedBecause("needs length >= 2: with one cell a full cell looks free");
        return Fit::ExactAt(Length);
    }

    explicit VyukovQueue(int32_t Length)
        : FCapacity(static_cast<uint64_t>(Length)),
          FMask((FCapacity & (FCapacity - 1)) == 0 ? FCapacity - 1 : 0),
          FCells(new Cell[FCapacity]) {
        // Before any other thread sees the queue: cell i is free for position i.
        for (uint64_t I = 0; I < FCapacity; ++I) FCells[I].Sequence.store(I, std::memory_order_relaxed);
    }

    VyukovQueue(const VyukovQueue&) = delete;
    VyukovQueue& operator=(const VyukovQueue&) = delete;

    int32_t Insert(int32_t Value) noexcept {
        // Relaxed: the write position only hands out cells; whatever a writer
        // needs to see of a cell comes with the cell's own sequence number.
        uint64_t Pos = FWritePos.load(std::memory_order_relaxed);
        Cell* C;
        for (;;) {
            C = &CellOf(Pos);
            // Acquire: pairs with the release store of the reader that freed
            // this cell, so our value write below cannot race with its read.
            const uint64_t Seq = C->Sequence.load(std::memory_order_acquire);
            const auto Diff = static_cast<int64_t>(Seq - Pos);
            if (Diff == 0) {
                // The cell is free for Pos: claim Pos. Relaxed on both
                // outcomes: the claim only makes Pos ours; on failure Pos is
                // reloaded with the current write position.
                if (FWritePos.compare_exchange_weak(Pos, Pos + 1, std::memory_order_relaxed,
                                                    std::memory_order_relaxed))
                    break;
            } else if (Diff < 0) {
                // The cell still holds the value of Pos - Capacity: full.
                return 0;
            } else {
                // Another writer has claimed Pos already; move on.
                Pos = FWritePos.load(std::memory_order_relaxed);
            }
        }
#ifdef RB_PAUSE_POINTS
        RB_PAUSE(ringbuffer::PausePoint::PeerSlotClaimed);
#endif
        C->Value = Value;  // plain store: the cell is ours until we publish it
        // Release: the reader that acquires Pos + 1 sees the value.
        C->Sequence.store(Pos + 1, std::memory_order_release);
        return 1;
    }

    int32_t Remove(int32_t& Value) noexcept {
        uint64_t Pos = FReadPos.load(std::memory_order_relaxed);  // as in Insert
        Cell* C;
        for (;;) {
            C = &CellOf(Pos);
            // Acquire: pairs with the writer's release of Pos + 1, so the value
            // read below is the one written for Pos.
            const uint64_t Seq = C->Sequence.load(std::memory_order_acquire);
            const auto Diff = static_cast<int64_t>(Seq - (Pos + 1));
            if (Diff == 0) {
                if (FReadPos.compare_exchange_weak(Pos, Pos + 1, std::memory_order_relaxed,
                                                   std::memory_order_relaxed))
                    break;
            } else if (Diff < 0) {
                // Position Pos is not written (or not yet published): empty.
                return 0;
            } else {
                Pos = FReadPos.load(std::memory_order_relaxed);
            }
        }
        Value = C->Value;
        // Release: the writer of the next lap, which acquires this number, finds
        // our read done before it overwrites the value.
        C->Sequence.store(Pos + FCapacity, std::memory_order_release);
        return 1;
    }

    // Claimed write positions minus claimed read positions, within
    // 0..Capacity. Exact once no thread is between claim and publish; with all
    // writers finished, 0 means every value has been claimed by a reader.
    int32_t Count() const noexcept {
        const uint64_t Read = FReadPos.load(std::memory_order_acquire);
        const uint64_t Write = FWritePos.load(std::memory_order_acquire);
        const auto Diff = static_cast<int64_t>(Write - Read);
        if (Diff < 0) return 0;
        return Diff > static_cast<int64_t>(FCapacity) ? static_cast<int32_t>(FCapacity) : static_cast<int32_t>(Diff);
    }
    bool Empty() const noexcept { return Count() == 0; }

private:
    struct Cell {
        std::atomic<uint64_t> Sequence;
        int32_t Value;
    };

    Cell& CellOf(uint64_t Pos) const noexcept { return FCells[FMask != 0 ? Pos & FMask : Pos % FCapacity]; }

    // Read-only after construction; on their own line so that the positions'
    // traffic does not evict them.
    alignas(64) const uint64_t FCapacity;
    const uint64_t FMask;  // Capacity - 1 when Capacity is a power of two, else 0
    const std::unique_ptr<Cell[]> FCells;
    alignas(64) std::atomic<uint64_t> FWritePos{0};
    alignas(64) std::atomic<uint64_t> FReadPos{0};  // the object's size rounds up to 64: a line of its own
};

}  // namespace peers
