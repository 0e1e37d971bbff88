#pragma once
// A bounded ring of 32-bit values behind one std::mutex: the plain baseline
// that every lock-free queue must beat. Same call shape as TkoRingBuffer:
// Insert returns the count after inserting or 0 when full, Remove the count
// before removing or 0 when empty.

#include <cstdint>
#include <mutex>
#include <vector>

#include "peers/PeerFit.h"
#ifdef RB_PAUSE_POINTS
#include "RingBuffer/PausePoints.h"  // a build made to stall a writer inside its Insert
#endif

class MutexRing {
public:
    static constexpr const char* Name = "mutex";
    static constexpr bool KeepsWriterOrder = true;

    static peers::Fit FitFor(int32_t Length, int /*Writers*/) {
        if (Length < 1) return peers::Fit::RefusedBecause("length must be at least 1");
        return peers::Fit::ExactAt(Length);
    }

    explicit MutexRing(int32_t Length) : FSlots(static_cast<size_t>(Length) + 1) {}

    int32_t Insert(int32_t Value) {
        std::lock_guard<std::mutex> Lock(FMutex);
#ifdef RB_PAUSE_POINTS
        RB_PAUSE(ringbuffer::PausePoint::PeerLockHeld);
#endif
        if (FCount == Capacity()) return 0;
        FSlots[FWrite] = Value;
        FWrite = FWrite + 1 == FSlots.size() ? 0 : FWrite + 1;
        return ++FCount;
    }

    int32_t Remove(int32_t& Value) {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (FCount == 0) return 0;
        Value = FSlots[FRead];
        FRead = FRead + 1 == FSlots.size() ? 0 : FRead + 1;
        return FCount--;
    }

    int32_t Count() {
        std::lock_guard<std::mutex> Lock(FMutex);
        return FCount;
    }

    bool Empty() { return Count() == 0; }

private:
    int32_t Capacity() const { return static_cast<int32_t>(FSlots.size()) - 1; }

    std::mutex FMutex;
    std::vector<int32_t> FSlots;
    size_t FRead = 0, FWrite = 0;
    int32_t FCount = 0;
};
