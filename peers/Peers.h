#pragma once
// The queues a runner can pick by name (--queue NAME), ours first.
//
//   peers::ForEach([&](auto Tag) { using Q = typename decltype(Tag)::type; ... });
//   bool Known = peers::WithName("tbb", [&](auto Tag) { ... });
//   auto Q = peers::Make<Q>(Length, Writers);   // after checking Q::FitFor
//   peers::InsertMany(*Q, Values, N);            // its own batch call, or a loop (peers/Bulk.h)
//
// The registry is a list of types, so a harness written as a template over the
// queue calls each queue directly, with no virtual call per operation.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "peers/AtomicQueuePeer.h"
#include "peers/BoostQueuePeer.h"
#include "peers/Bulk.h"
#include "peers/MoodyCamelPeer.h"
#include "peers/MutexRing.h"
#include "peers/OurQueue.h"
#include "peers/PeerFit.h"
#if RB_PEER_TBB
#include "peers/TbbQueuePeer.h"
#endif
#include "peers/VyukovQueue.h"

namespace peers {

template <typename... Queues>
struct QueueList {};

// oneTBB only where its library is built (not for Windows); the split layout
// where the processor has a 16-byte compare-and-swap.
#if RB_PEER_TBB && RB_HAS_SPLIT_LAYOUT
using All = QueueList<OurQueue, OurSplitQueue, VyukovQueue, AtomicQueuePeer, BoostQueuePeer, TbbQueuePeer,
                      MoodyCamelPeer, MutexRing>;
#elif RB_HAS_SPLIT_LAYOUT
using All = QueueList<OurQueue, OurSplitQueue, VyukovQueue, AtomicQueuePeer, BoostQueuePeer, MoodyCamelPeer, MutexRing>;
#elif RB_PEER_TBB
using All = QueueList<OurQueue, VyukovQueue, AtomicQueuePeer, BoostQueuePeer, TbbQueuePeer, MoodyCamelPeer, MutexRing>;
#else
using All = QueueList<OurQueue, VyukovQueue, AtomicQueuePeer, BoostQueuePeer, MoodyCamelPeer, MutexRing>;
#endif

// Calls Fn(std::type_identity<Q>{}) for every queue Q of a list, in order.
template <typename Fn, typename... Queues>
void ForEachIn(QueueList<Queues...>, Fn&& F) {
    (F(std::type_identity<Queues>{}), ...);
}

template <typename Fn>
void ForEach(Fn&& F) {
    ForEachIn(All{}, F);
}

// Calls Fn(std::type_identity<Q>{}) for the queue named Name; false when no
// queue has that name.
template <typename Fn>
bool WithName(std::string_view Name, Fn&& F) {
    bool Found = false;
    ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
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

// Builds a queue for Length values and Writers writer threads. Call only when
// Q::FitFor(Length, Writers).Runs().
template <typename Q>
std::unique_ptr<Q> Make(int32_t Length, int Writers) {
    if constexpr (std::is_constructible_v<Q, int32_t, int>)
        return std::make_unique<Q>(Length, Writers);
    else
        return std::make_unique<Q>(Length);
}

}  // namespace peers
