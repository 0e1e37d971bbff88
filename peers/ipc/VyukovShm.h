#pragma once
// The bounded multi-writer, multi-reader queue with a sequence number in every
// cell (Dmitry Vyukov's design, peers/VyukovQueue.h) in a shared-memory
// segment (/dev/shm/vyukovshm.<Segment>), for writers and readers in any
// number of processes. The algorithm and its memory orders are those of
// peers/VyukovQueue.h, copied with their comments; keep the two in step. What
// differs: the cells and the two positions live in the segment (found by
// offsets from the mapping, never by pointers stored in it), and the
// capacity is kept in the handle.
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
// "empty" until it resumes (and, a lap later, writers see "full"). Across
// processes this becomes permanent when the writer's process dies between its
// claim and its publish: nobody ever publishes that cell, and the queue is
// wedged there for good. That is the design's behaviour, kept as it is.
//
// Capacity 1 is impossible in this design: after a write the cell's sequence
// is P + 1, which is also what the writer of position P + 1 waits for, so a
// full cell would look free. Lengths that are powers of two index the ring
// with a mask as the classic code does; other lengths use a division so that
// the queue holds exactly Length values.
//
// Against the segment's own memory: the capacity is kept in the handle and
// every cell index is taken modulo it (or masked), so no value found in the
// segment makes a call touch memory outside its mapping.
//
// Test seam: in a build with RB_PAUSE_POINTS (rb_ipc_peers_pausable), TryPush
// passes PausePoint::PeerSlotClaimed between its claim and its publish.

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "RingBuffer/RingBuffer.h"
#include "peers/ipc/IpcCommon.h"
#ifdef RB_PAUSE_POINTS
#include "RingBuffer/PausePoints.h"
#endif

namespace peers::ipc {

class VyukovShm {
public:
    static constexpr const char* Name = "vyukovshm";
    static constexpr const char* Note =
        "Vyukov's bounded MPMC queue (sequence per cell) in shared memory; length >= 2; a writer killed "
        "between claiming a cell and publishing it wedges the readers there for good";

    static VyukovShm Create(const std::string& Segment, int32_t Length) {
        detail::CheckSegmentName(Name, Segment);
        if (Length < 2 || Length > ringbuffer::MaxLength)
            throw EIpcQueue(Name, Segment,
                            "length " + std::to_string(Length) + " is outside 2.." +
                                std::to_string(ringbuffer::MaxLength) + " (with one cell a full cell looks free)");
        const std::string Sys = SystemName(Segment);
        detail::TMapping M = detail::CreateSegment(Name, Segment, Sys, BytesFor(Length));
        char* const Base = static_cast<char*>(M.Address());
        new (Base + PositionsOffset) TPositions{};
        // Before any other process sees the queue: cell i is free for position i.
        Cell* const Cells = reinterpret_cast<Cell*>(Base + CellsOffset);
        for (uint64_t I = 0; I < static_cast<uint64_t>(Length); ++I) new (&Cells[I]) Cell{{I}, 0};
        detail::Publish(M, Magic, Layout, Length);  // release: the cells come with State
        return VyukovShm(std::move(M), Length);
    }

    static VyukovShm Open(const std::string& Segment) {
        detail::CheckSegmentName(Name, Segment);
        int64_t Length = 0;
        detail::TMapping M = detail::OpenSegment(Name, Segment, SystemName(Segment), Magic, Layout, 2,
                                                 ringbuffer::MaxLength, BytesFor, Length);
        return VyukovShm(std::move(M), static_cast<int32_t>(Length));
    }

    static void Unlink(const std::string& Segment) noexcept {
        if (!detail::ValidSegmentName(Segment)) return;
        detail::UnlinkSegment(Segment, SystemName(Segment));
    }

    VyukovShm(VyukovShm&& Other) noexcept
        : FMapping(std::move(Other.FMapping)),
          FPositions(std::exchange(Other.FPositions, nullptr)),
          FCells(std::exchange(Other.FCells, nullptr)),
          FCapacity(Other.FCapacity),
          FMask(Other.FMask) {}
    VyukovShm& operator=(VyukovShm&& Other) noexcept {
        if (this != &Other) {
            FMapping = std::move(Other.FMapping);
            FPositions = std::exchange(Other.FPositions, nullptr);
            FCells = std::exchange(Other.FCells, nullptr);
            FCapacity = Other.FCapacity;
            FMask = Other.FMask;
        }
        return *this;
    }
    VyukovShm(const VyukovShm&) = delete;
    VyukovShm& operator=(const VyukovShm&) = delete;
    ~VyukovShm() = default;

    bool TryPush(int32_t Value) noexcept {
        std::atomic<uint64_t>& WritePos = FPositions->WritePos;
        // Relaxed: the write position only hands out cells; whatever a writer
        // needs to see of a cell comes with the cell's own sequence number.
        uint64_t Pos = WritePos.load(std::memory_order_relaxed);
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
                if (WritePos.compare_exchange_weak(Pos, Pos + 1, std::memory_order_relaxed, std::memory_order_relaxed))
                    break;
            } else if (Diff < 0) {
                // The cell still holds the value of Pos - Capacity: full.
                return false;
            } else {
                // Another writer has claimed Pos already; move on.
                Pos = WritePos.load(std::memory_order_relaxed);
            }
        }
#ifdef RB_PAUSE_POINTS
        RB_PAUSE(ringbuffer::PausePoint::PeerSlotClaimed);
#endif
        C->Value = Value;  // plain store: the cell is ours until we publish it
        // Release: the reader that acquires Pos + 1 sees the value.
        C->Sequence.store(Pos + 1, std::memory_order_release);
        return true;
    }

    bool TryPop(int32_t& Value) noexcept {
        std::atomic<uint64_t>& ReadPos = FPositions->ReadPos;
        uint64_t Pos = ReadPos.load(std::memory_order_relaxed);  // as in TryPush
        Cell* C;
        for (;;) {
            C = &CellOf(Pos);
            // Acquire: pairs with the writer's release of Pos + 1, so the value
            // read below is the one written for Pos.
            const uint64_t Seq = C->Sequence.load(std::memory_order_acquire);
            const auto Diff = static_cast<int64_t>(Seq - (Pos + 1));
            if (Diff == 0) {
                if (ReadPos.compare_exchange_weak(Pos, Pos + 1, std::memory_order_relaxed, std::memory_order_relaxed))
                    break;
            } else if (Diff < 0) {
                // Position Pos is not written (or not yet published): empty.
                return false;
            } else {
                Pos = ReadPos.load(std::memory_order_relaxed);
            }
        }
        Value = C->Value;
        // Release: the writer of the next lap, which acquires this number, finds
        // our read done before it overwrites the value.
        C->Sequence.store(Pos + FCapacity, std::memory_order_release);
        return true;
    }

    int32_t Capacity() const noexcept { return static_cast<int32_t>(FCapacity); }

private:
    struct Cell {
        std::atomic<uint64_t> Sequence;
        int32_t Value;
    };
    static_assert(sizeof(Cell) == 16, "cells are 16 bytes in the segment");
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared atomics must be lock-free to work across processes");

    // Behind the control block: each position on a line of its own.
    struct TPositions {
        alignas(64) std::atomic<uint64_t> WritePos{0};
        alignas(64) std::atomic<uint64_t> ReadPos{0};
    };
    static_assert(sizeof(TPositions) == 128, "two lines");

    static constexpr char Magic[8] = "RbVyuko";
    static constexpr uint32_t Layout = 1;
    static constexpr size_t PositionsOffset = sizeof(detail::TControl);
    static constexpr size_t CellsOffset = PositionsOffset + sizeof(TPositions);

    static uint64_t BytesFor(int64_t Length) noexcept {
        return CellsOffset + static_cast<uint64_t>(Length) * sizeof(Cell);
    }
    static std::string SystemName(const std::string& Segment) { return "vyukovshm." + Segment; }

    VyukovShm(detail::TMapping&& M, int32_t Length) noexcept
        : FMapping(std::move(M)),
          FPositions(reinterpret_cast<TPositions*>(static_cast<char*>(FMapping.Address()) + PositionsOffset)),
          FCells(reinterpret_cast<Cell*>(static_cast<char*>(FMapping.Address()) + CellsOffset)),
          FCapacity(static_cast<uint64_t>(Length)),
          FMask((FCapacity & (FCapacity - 1)) == 0 ? FCapacity - 1 : 0) {}

    Cell& CellOf(uint64_t Pos) const noexcept { return FCells[FMask != 0 ? Pos & FMask : Pos % FCapacity]; }

    detail::TMapping FMapping;
    TPositions* FPositions = nullptr;
    Cell* FCells = nullptr;
    uint64_t FCapacity = 0;
    uint64_t FMask = 0;  // Capacity - 1 when Capacity is a power of two, else 0
};

}  // namespace peers::ipc
