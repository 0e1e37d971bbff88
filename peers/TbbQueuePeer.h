#pragma once
// oneTBB's concurrent_bounded_queue (Debian libtbb-dev) with its capacity set
// to Length, used only through the non-blocking try_push and try_pop. Writers
// and readers take tickets from two counters; ticket k goes to one of eight
// micro-queues, where the holder of ticket k waits for the holder of k - 8 to
// finish. Its pages are allocated and freed as values come and go.

#include <oneapi/tbb/concurrent_queue.h>

#include <cstdint>
#include <string>

#include "peers/PeerFit.h"

namespace peers {

class TbbQueuePeer {
public:
    static constexpr const char* Name = "tbb";
    static constexpr bool KeepsWriterOrder = true;

    static Fit FitFor(int32_t Length, int /*Writers*/) {
        if (Length < 1) return Fit::RefusedBecause("length must be at least 1");
        return Fit::ExactAt(Length);
    }

    explicit TbbQueuePeer(int32_t Length) { FQueue.set_capacity(Length); }

    int32_t Insert(int32_t Value) { return FQueue.try_push(Value) ? 1 : 0; }
    int32_t Remove(int32_t& Value) { return FQueue.try_pop(Value) ? 1 : 0; }

    // Taken tickets: pushes minus pops. Once every writer has finished, empty
    // means every value has been claimed by a reader.
    bool Empty() const { return FQueue.empty(); }

private:
    oneapi::tbb::concurrent_bounded_queue<int32_t> FQueue;
};

}  // namespace peers
