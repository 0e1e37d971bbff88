#pragma once
// Boost.Lockfree's queue (Debian libboost-dev, header-only) with a fixed-size
// node pool: the Michael-Scott linked queue whose nodes come from an array of
// Length + 1 nodes (one is the dummy head), addressed by 16-bit indexes with a
// 16-bit tag against reuse. bounded_push fails when the pool is exhausted, so
// the queue never holds more than Length values; a push may also fail briefly
// while a reader that has already taken a value has not yet given its old
// head node back.
//
// What it cannot do: more than 65535 nodes, so lengths above 65534 are
// refused.

#include <boost/lockfree/queue.hpp>

#include <cstdint>
#include <string>

#include "peers/PeerFit.h"

namespace peers {

class BoostQueuePeer {
public:
    static constexpr const char* Name = "boost";
    static constexpr bool KeepsWriterOrder = true;
    static constexpr int32_t MaxLength = 65534;

    static Fit FitFor(int32_t Length, int /*Writers*/) {
        if (Length < 1) return Fit::RefusedBecause("length must be at least 1");
        if (Length > MaxLength)
            return Fit::RefusedBecause("length above " + std::to_string(MaxLength) +
                                       " (a fixed-size pool has at most 65535 nodes, one of them the dummy)");
        return Fit::ExactAt(Length);
    }

    explicit BoostQueuePeer(int32_t Length) : FQueue(static_cast<size_t>(Length)) {}

    int32_t Insert(int32_t Value) noexcept { return FQueue.bounded_push(Value) ? 1 : 0; }
    int32_t Remove(int32_t& Value) noexcept { return FQueue.pop(Value) ? 1 : 0; }

    // Head and tail are the same node. Once every writer has finished, the tail
    // has been swung to the last node, so this is exact.
    bool Empty() const noexcept { return FQueue.empty(); }

private:
    boost::lockfree::queue<int32_t, boost::lockfree::fixed_sized<true>> FQueue;
};

}  // namespace peers
