#pragma once
// A bounded ring of 32-bit values behind one std::mutex: the plain baseline
// that every lock-free queue must beat. Same call shape as TkoRingBuffer:
// Insert returns the count after inserting or 0 when full, Remove the count
// before removing or 0 when empty.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "peers/PeerFit.h"
#ifdef RB_PAUSE_POINTS
#include "RingBuffer/PausePoints.h"  // a build made to stall a writer inside its Insert
#endif

class MutexCvRing;

class MutexRing {
public:
    static constexpr const char* Name = "mutex";
    static constexpr bool KeepsWriterOrder = true;
    // Its waiting form (peers/Waiting.h): the ring with condition variables.
    using TWaitingForm = MutexCvRing;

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

// The same ring with the two condition variables people add to block on it:
// a reader waits on NotEmpty while the ring is empty, a writer on NotFull
// while it is full; every insert notifies one reader and every removal one
// writer, after unlocking. WakeAll counts itself under the lock and notifies
// everyone: a wait ends once the count differs from the one it began with.
class MutexCvRing {
public:
    static constexpr const char* Name = "mutex";
    static constexpr bool KeepsWriterOrder = true;
    static peers::Fit FitFor(int32_t Length, int Writers) { return MutexRing::FitFor(Length, Writers); }

    explicit MutexCvRing(int32_t Length) : FSlots(static_cast<size_t>(Length) + 1) {}

    int32_t TryInsert(int32_t Value) { return InsertWait(Value, std::chrono::nanoseconds(0)); }
    int32_t TryRemove(int32_t& Value) { return RemoveWait(Value, std::chrono::nanoseconds(0)); }

    int32_t InsertWait(int32_t Value, std::chrono::nanoseconds Timeout) {
        int32_t Count = 0;
        {
            std::unique_lock<std::mutex> Lock(FMutex);
            if (FCount == Capacity() && Timeout.count() > 0) {
                const uint64_t Wakes = FWakes;
                FNotFull.wait_for(Lock, Timeout, [&] { return FCount < Capacity() || FWakes != Wakes; });
            }
            if (FCount == Capacity()) return 0;
            FSlots[FWrite] = Value;
            FWrite = FWrite + 1 == FSlots.size() ? 0 : FWrite + 1;
            Count = ++FCount;
        }
        FNotEmpty.notify_one();
        return Count;
    }

    int32_t RemoveWait(int32_t& Value, std::chrono::nanoseconds Timeout) {
        int32_t Count = 0;
        {
            std::unique_lock<std::mutex> Lock(FMutex);
            if (FCount == 0 && Timeout.count() > 0) {
                const uint64_t Wakes = FWakes;
                FNotEmpty.wait_for(Lock, Timeout, [&] { return FCount > 0 || FWakes != Wakes; });
            }
            if (FCount == 0) return 0;
            Value = FSlots[FRead];
            FRead = FRead + 1 == FSlots.size() ? 0 : FRead + 1;
            Count = FCount--;
        }
        FNotFull.notify_one();
        return Count;
    }

    // Ends the waits going on: each waiter that wakes sees a new wake
    // generation and returns.
    void WakeAll() {
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            ++FWakes;
        }
        FNotEmpty.notify_all();
        FNotFull.notify_all();
    }

    bool Empty() {
        std::lock_guard<std::mutex> Lock(FMutex);
        return FCount == 0;
    }

private:
    int32_t Capacity() const { return static_cast<int32_t>(FSlots.size()) - 1; }

    std::mutex FMutex;
    std::condition_variable FNotEmpty, FNotFull;
    std::vector<int32_t> FSlots;
    size_t FRead = 0, FWrite = 0;
    int32_t FCount = 0;
    uint64_t FWakes = 0;  // WakeAll calls: a wait ends once it changed
};
