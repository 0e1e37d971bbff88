#pragma once
// atomic_queue (Maxim Egorushkin; Debian libatomic-queue-dev): AtomicQueueB,
// the run-time-sized queue of atomic elements, with its default settings
// (minimised contention, maximised throughput, no total order).
//
// Elements are 64-bit so that every 32-bit value can be stored: the queue
// marks an empty element with a reserved value (NIL), and INT64_MIN lies
// outside the 32-bit range.
//
// What it cannot do:
//  * The length is rounded up to a power of two, and to at least 64 elements
//    (it maps consecutive positions to different cache lines, which needs
//    that many): length 1000 holds up to 1024, length 1 up to 64.
//  * Its positions are compared as signed 32-bit differences, so lengths
//    above 2^30 are refused.
//  * Not per-writer FIFO: a writer that has claimed a position waits for the
//    element to become empty and then stores with a compare-and-swap; when
//    the ring has wrapped, the writer of the same element one lap later waits
//    for the same thing, and whichever stores first wins. A reader can then
//    receive a writer's later value before its earlier one.

#include <atomic_queue/atomic_queue.h>

#include <cstdint>
#include <limits>
#include <string>

#include "peers/PeerFit.h"

namespace peers {

class AtomicQueuePeer {
    static constexpr int64_t Nil = std::numeric_limits<int64_t>::min();
    using Queue = atomic_queue::AtomicQueueB<int64_t, std::allocator<int64_t>, Nil>;
    // Elements per cache line decide the smallest ring (see the library's
    // GetIndexShuffleBits): 2^(2 * bits), 64 for 8-byte elements.
    static constexpr unsigned MinimumSize =
        1u << (atomic_queue::details::GetCacheLineIndexBits<atomic_queue::CACHE_LINE_SIZE /
                                                             sizeof(std::atomic<int64_t>)>::value *
               2);

public:
    static constexpr const char* Name = "atomic_queue";
    static constexpr bool KeepsWriterOrder = false;

    static Fit FitFor(int32_t Length, int /*Writers*/) {
        if (Length < 1) return Fit::RefusedBecause("length must be at least 1");
        if (Length > (1 << 30)) return Fit::RefusedBecause("length above 2^30 (signed 32-bit position differences)");
        const int64_t Size = Holds(Length);
        if (Size == Length) return Fit::ExactAt(Length);
        return {Fit::Changed, Size,
                "holds up to " + GroupedCount(Size) + " (a power of two, at least " +
                    GroupedCount(MinimumSize) + ")"};
    }

    explicit AtomicQueuePeer(int32_t Length) : FQueue(static_cast<unsigned>(Length)) {}

    int32_t Insert(int32_t Value) noexcept { return FQueue.try_push(int64_t{Value}) ? 1 : 0; }

    int32_t Remove(int32_t& Value) noexcept {
        int64_t V;
        if (!FQueue.try_pop(V)) return 0;
        Value = static_cast<int32_t>(V);
        return 1;
    }

    // Claimed pushes minus claimed pops; with all writers finished, empty means
    // every value has been claimed by a reader.
    bool Empty() const noexcept { return FQueue.was_empty(); }

private:
    static int64_t Holds(int32_t Length) {
        const unsigned P = atomic_queue::details::round_up_to_power_of_2(static_cast<uint32_t>(Length));
        return P < MinimumSize ? MinimumSize : P;
    }

    Queue FQueue;
};

}  // namespace peers
