#pragma once
// Which peer queues a test build can check.

#include <string>
#include <type_traits>

#include "peers/Peers.h"

namespace rbtest {

// A queue's name as part of a test's name: letters, digits and '_' only
// ("ours-split" is "ours_split").
inline std::string Identifier(std::string Name) {
    for (char& C : Name)
        if (C == '-') C = '_';
    return Name;
}

// Left out of the ThreadSanitizer run, each for reports or limits inside the
// library itself (the release and AddressSanitizer runs still check them):
//  * moodycamel orders memory with std::atomic_thread_fence, which
//    ThreadSanitizer does not model (GCC rejects it under -fsanitize=thread,
//    -Wtsan): it could report races that are not there and miss real ones.
//  * Boost.Lockfree's queue reads and writes node fields with plain accesses
//    while other threads may touch the same node through the free list (the
//    design validates such reads afterwards by a compare-and-swap);
//    ThreadSanitizer reports data races inside its pop and push.
//  * oneTBB's queue takes its pages from libtbb's allocator, which is not
//    instrumented, so ThreadSanitizer does not see a page change hands and
//    reports races between a page's construction and reads of its earlier use.
#ifdef RB_TSAN
template <typename Q>
constexpr bool CheckedHere = !std::is_same_v<Q, peers::MoodyCamelPeer> && !std::is_same_v<Q, peers::BoostQueuePeer> &&
                             !std::is_same_v<Q, peers::TbbQueuePeer>;
#else
template <typename Q>
constexpr bool CheckedHere = true;
#endif

}  // namespace rbtest
