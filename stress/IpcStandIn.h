/*
 * Wraps a shared-memory queue in a small uniform interface and puts its type in a compile-time
 * list for generic code to walk. ForEach hands its callable an empty tag, not a queue, so the walk
 * itself opens no segment; the callable takes the type from the tag, as Names does.
 */
#pragma once
// A stand-in for peers/ipc/IpcPeers.h with our queue alone, in its call
// shape, until the queues between processes land in peers/ipc.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "RingBuffer/SharedRingBuffer.h"

namespace peers::ipc {

class OurShared {
public:
    static constexpr const char* Name = "ours";
    static constexpr const char* Note = "TkoSharedRingBuffer in /dev/shm/<segment>";

    static OurShared Create(const std::string& Segment, int32_t Length) {
        return OurShared(ringbuffer::TkoSharedRingBuffer::Create(Segment, Length, 0600));
    }
    static OurShared Open(const std::string& Segment) {
        return OurShared(ringbuffer::TkoSharedRingBuffer::Open(Segment));
    }
    static void Unlink(const std::string& Segment) noexcept {
        // An exception leaving a noexcept function would end the process, so a failed removal
        // passes silently.
        try {
            if (ringbuffer::TkoSharedRingBuffer::ValidName(Segment)) (void)ringbuffer::TkoSharedRingBuffer::Unlink(Segment);
        } catch (...) {
        }
    }
    // Only a positive result counts as success; zero and negative ones both give false.
    bool TryPush(int32_t V) noexcept { return FQueue.Insert(V) > 0; }
    bool TryPop(int32_t& V) noexcept { return FQueue.Remove(V) > 0; }
    int32_t Capacity() const noexcept { return FQueue.Length(); }

private:
    explicit OurShared(ringbuffer::TkoSharedRingBuffer&& Q) noexcept : FQueue(std::move(Q)) {}
    ringbuffer::TkoSharedRingBuffer FQueue;
};

template <typename... Queues>
struct QueueList {};
using All = QueueList<OurShared>;

// Calls F once per listed type, left to right; an empty list calls nothing.
template <typename Fn, typename... Queues>
void ForEachIn(QueueList<Queues...>, Fn&& F) {
    (F(std::type_identity<Queues>{}), ...);
}
template <typename Fn>
void ForEach(Fn&& F) {
    ForEachIn(All{}, F);
}
inline std::vector<std::string> Names() {
    std::vector<std::string> Result;
    ForEach([&](auto Tag) { Result.emplace_back(decltype(Tag)::type::Name); });
    return Result;
}

}  // namespace peers::ipc
