#pragma once
// Our queue in the adapters' call shape, in either layout: "ours" is
// TkoRingBuffer (the compact layout), "ours-split" TkoSplitRingBuffer (each
// side on a cache line of its own). Insert and Remove return the count after
// the insert or before the removal (non-zero on success), as the queue itself
// does.

#include <chrono>
#include <cstdint>
#include <string>

#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SplitRingBuffer.h"
#include "RingBuffer/WaitProtocol.h"
#include "peers/PeerFit.h"

namespace peers {

template <typename Queue>
struct OurName;
template <>
struct OurName<ringbuffer::TkoRingBuffer> {
    static constexpr const char* Value = "ours";
};

template <typename Queue>
class OurQueueOf {
public:
    static constexpr const char* Name = OurName<Queue>::Value;
    static constexpr bool KeepsWriterOrder = true;

    static Fit FitFor(int32_t Length, int /*Writers*/) {
        if (Length < 1) return Fit::RefusedBecause("length must be at least 1");
        if (Length > ringbuffer::MaxLength)
            return Fit::RefusedBecause("length above " + std::to_string(ringbuffer::MaxLength));
        return Fit::ExactAt(Length);
    }

    // Initialize calibrates the spin time-out on the first queue of the process.
    explicit OurQueueOf(int32_t Length) { FQueue.Initialize(Length); }

    int32_t Insert(int32_t Value) noexcept { return FQueue.Insert(Value); }
    int32_t Remove(int32_t& Value) noexcept { return FQueue.Remove(Value); }
    // Batches: one take of the side and one commit each (peers/Bulk.h).
    int32_t InsertMany(const int32_t* Values, int32_t N) noexcept { return FQueue.InsertMany(Values, N); }
    int32_t RemoveMany(int32_t* Values, int32_t Max) noexcept { return FQueue.RemoveMany(Values, Max); }
    int32_t Count() const noexcept { return FQueue.Count(); }
    bool Empty() const noexcept { return FQueue.Count() == 0; }

    // Its own waiting form (peers/Waiting.h): the queue's waiting calls.
    using TWaitingForm = OurQueueOf;
    int32_t TryInsert(int32_t Value) noexcept { return FQueue.Insert(Value); }
    int32_t TryRemove(int32_t& Value) noexcept { return FQueue.Remove(Value); }
    int32_t InsertWait(int32_t Value, std::chrono::nanoseconds Timeout) noexcept {
        return FQueue.InsertWait(Value, Timeout);
    }
    int32_t RemoveWait(int32_t& Value, std::chrono::nanoseconds Timeout) noexcept {
        return FQueue.RemoveWait(Value, Timeout);
    }
    void WakeAll() noexcept { FQueue.WakeAll(); }
    // A waiting call spins, looking, this long before it sleeps.
    static uint64_t SleepAfterTicks() noexcept {
        return uint64_t{ringbuffer::protocol::SpinLooks} * ringbuffer::SpinTimeout.load(std::memory_order_relaxed);
    }

private:
    Queue FQueue;
};

using OurQueue = OurQueueOf<ringbuffer::TkoRingBuffer>;

#if RB_HAS_SPLIT_LAYOUT
template <>
struct OurName<ringbuffer::TkoSplitRingBuffer> {
    static constexpr const char* Value = "ours-split";
};
using OurSplitQueue = OurQueueOf<ringbuffer::TkoSplitRingBuffer>;
#endif

}  // namespace peers
