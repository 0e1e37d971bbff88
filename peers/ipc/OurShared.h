#pragma once
// Our queue across processes: a thin adapter over
// ringbuffer::TkoSharedRingBuffer (RingBuffer/SharedRingBuffer.h) in the call
// shape of peers/ipc/IpcPeers.h. The segment is /dev/shm/<Segment>, as
// TkoSharedRingBuffer names it, so other code can open it directly.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "RingBuffer/SharedRingBuffer.h"
#include "RingBuffer/WaitProtocol.h"
#include "peers/ipc/IpcCommon.h"

namespace peers::ipc {

class OurShared {
public:
    static constexpr const char* Name = "ours";
    static constexpr const char* Note =
        "TkoSharedRingBuffer in /dev/shm/<segment>: timed takeover of a stalled, stopped or killed side; "
        "length 1..268435450";

    // Errors are ringbuffer::ESharedRingBuffer (a std::runtime_error naming
    // the segment and the reason).
    static OurShared Create(const std::string& Segment, int32_t Length) {
        return OurShared(ringbuffer::TkoSharedRingBuffer::Create(Segment, Length, 0600));
    }
    static OurShared Open(const std::string& Segment) {
        return OurShared(ringbuffer::TkoSharedRingBuffer::Open(Segment));
    }
    static void Unlink(const std::string& Segment) noexcept {
        if (!detail::ValidSegmentName(Segment)) return;
        try {
            (void)ringbuffer::TkoSharedRingBuffer::Unlink(Segment);
        } catch (...) {
            // Nothing to report: Unlink removes what is there.
        }
    }

    OurShared(OurShared&&) noexcept = default;
    OurShared& operator=(OurShared&&) noexcept = default;
    OurShared(const OurShared&) = delete;
    OurShared& operator=(const OurShared&) = delete;
    ~OurShared() = default;

    // False when full, or when the segment is corrupt (Insert's -1; Corrupt
    // says which).
    bool TryPush(int32_t V) noexcept { return Took(FQueue.Insert(V)); }
    // False when empty, or when the segment is corrupt.
    bool TryPop(int32_t& V) noexcept { return Took(FQueue.Remove(V)); }
    // The queue's own batch calls, one take of its side and one commit each:
    // the first Values[0..N) that went in, or the oldest values taken out
    // into Values[0..Max), in order; 0 when full or empty, or when the
    // segment is corrupt (then nothing moved; Corrupt says which).
    int32_t InsertMany(const int32_t* Values, int32_t N) noexcept { return Moved(FQueue.InsertMany(Values, N)); }
    int32_t RemoveMany(int32_t* Values, int32_t Max) noexcept { return Moved(FQueue.RemoveMany(Values, Max)); }
    int32_t Capacity() const noexcept { return FQueue.Length(); }

    // The waiting calls (false: the time-out passed, WakeAll, or corrupt).
    bool PushWait(int32_t V, std::chrono::nanoseconds Timeout) noexcept { return Took(FQueue.InsertWait(V, Timeout)); }
    bool PopWait(int32_t& V, std::chrono::nanoseconds Timeout) noexcept { return Took(FQueue.RemoveWait(V, Timeout)); }
    void WakeAll() noexcept { FQueue.WakeAll(); }
    // A waiting call spins, looking, this long before it sleeps.
    static uint64_t SleepAfterTicks() noexcept {
        return uint64_t{ringbuffer::protocol::SpinLooks} * ringbuffer::SpinTimeout.load(std::memory_order_relaxed);
    }

    // True once a call found the segment corrupt.
    bool Corrupt() const noexcept { return FCorrupt; }

    // The queue itself, for callers that want Count or the Corrupt result.
    ringbuffer::TkoSharedRingBuffer& Queue() noexcept { return FQueue; }

private:
    explicit OurShared(ringbuffer::TkoSharedRingBuffer&& Q) noexcept : FQueue(std::move(Q)) {}
    bool Took(int32_t Result) noexcept { return Moved(Result) > 0; }
    int32_t Moved(int32_t Result) noexcept {
        if (Result < 0) FCorrupt = true;
        return Result > 0 ? Result : 0;
    }

    ringbuffer::TkoSharedRingBuffer FQueue;
    bool FCorrupt = false;
};

}  // namespace peers::ipc
