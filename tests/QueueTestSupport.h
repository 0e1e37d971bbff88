#pragma once
// Helpers shared by the queue's tests.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SplitRingBuffer.h"

namespace rbtest {

// Sets SpinTimeout for the life of the object and restores it afterwards.
class ScopedSpinTimeout {
public:
    explicit ScopedSpinTimeout(uint32_t Ticks) : FSaved(ringbuffer::SpinTimeout.load()) {
        ringbuffer::SpinTimeout.store(Ticks);
    }
    ~ScopedSpinTimeout() { ringbuffer::SpinTimeout.store(FSaved); }

private:
    uint32_t FSaved;
};

// Slot index of a position (byte offset from the header).
inline int SlotIndex(uint32_t Position) { return static_cast<int>((Position - 24) / 8); }

// Puts both positions on given slots (only while no other thread uses the queue).
inline void PlacePositions(ringbuffer::TkoRingBuffer& Q, int ReadSlot, int WriteSlot) {
    auto* H = Q.Header();
    H->Read.store(lockfree::MakePair(24 + 8 * ReadSlot, 0));
    H->Write.store(lockfree::MakePair(24 + 8 * WriteSlot, 0));
}

// Runs Body once over each layout of the queue between threads that this
// build has (the split layout needs a 16-byte compare-and-swap), as
// Body.template operator()<Queue>(), each run traced with its layout's name.
template <typename F>
void ForEachLayout(F Body) {
    {
        SCOPED_TRACE("compact layout");
        Body.template operator()<ringbuffer::TkoRingBuffer>();
    }
#if RB_HAS_SPLIT_LAYOUT
    {
        SCOPED_TRACE("split layout");
        Body.template operator()<ringbuffer::TkoSplitRingBuffer>();
    }
#endif
}

}  // namespace rbtest
