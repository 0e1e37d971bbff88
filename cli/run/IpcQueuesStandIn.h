/*
 * Wraps the shared-memory ring buffer as a queue type with static Create, Open and Unlink, and
 * lists such types at compile time. ForEach hands a callable an empty type tag per queue; WithName
 * and Names build on it, so a name given at run time selects code compiled for one queue type.
 */
#pragma once
// Stand-in for the registry of queues that work across processes
// (peers/ipc/IpcPeers.h), with its shape and our queue only. Goes when that
// registry is in the tree.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "RingBuffer/SharedRingBuffer.h"

namespace peers::ipc {

struct OurShared {
    static constexpr const char* Name = "ours";
    static constexpr const char* Note = "TkoSharedRingBuffer in a named shared-memory segment";

    static OurShared Create(const std::string& Segment, int32_t Length) {
        return OurShared(ringbuffer::TkoSharedRingBuffer::Create(Segment, Length));
    }
    static OurShared Open(const std::string& Segment) {
        return OurShared(ringbuffer::TkoSharedRingBuffer::Open(Segment));
    }
    // Lets no exception out, so destructors and other noexcept cleanup can call it; a failed
    // removal goes unreported.
    static void Unlink(const std::string& Segment) noexcept {
        try {
            ringbuffer::TkoSharedRingBuffer::Unlink(Segment);
        } catch (...) {
        }
    }
    // Zero and negative results from Insert both become false here.
    bool TryPush(int32_t V) noexcept { return FQueue.Insert(V) > 0; }
    bool TryPop(int32_t& V) noexcept { return FQueue.Remove(V) > 0; }
    int32_t Capacity() const noexcept { return FQueue.Length(); }

private:
    explicit OurShared(ringbuffer::TkoSharedRingBuffer&& Q) : FQueue(std::move(Q)) {}
    ringbuffer::TkoSharedRingBuffer FQueue;
};

template <typename... Queues>
struct QueueList {};
using All = QueueList<OurShared>;

template <typename Fn, typename... Queues>
void ForEachIn(QueueList<Queues...>, Fn&& F) {
    (F(std::type_identity<Queues>{}), ...);
}
template <typename Fn>
void ForEach(Fn&& F) {
    ForEachIn(All{}, F);
}
template <typename Fn>
bool WithName(std::string_view Name, Fn&& F) {
    bool Found = false;
    ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        // Found keeps a second entry with the same name from being called; with no match F does
        // not run and the result is false.
        if (!Found && Name == Q::Name) {
            Found = true;
            F(Tag);
        }
    });
    return Found;
}
inline std::vector<std::string> Names() {
    std::vector<std::string> Result;
    ForEach([&](auto Tag) { Result.emplace_back(decltype(Tag)::type::Name); });
    return Result;
}

}  // namespace peers::ipc
