#pragma once
// Queues with planted faults, for tests that must see a checker fail. They
// have the peers' call shape (see peers/PeerFit.h) and know the value
// code (peers/ValueCheck.h) only to tell one writer's values from another's.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "peers/PeerFit.h"
#include "peers/ValueCheck.h"

namespace rbtest {

// A mutex-guarded queue that plants one fault at the At-th insert.
enum class Fault { Drop, Duplicate, SwapWithNextOfSameWriter };

class FaultyQueue {
public:
    static constexpr const char* Name = "faulty";
    static constexpr bool KeepsWriterOrder = true;  // what it pretends
    static peers::Fit FitFor(int32_t Length, int) { return peers::Fit::ExactAt(Length); }

    FaultyQueue(int32_t Length, Fault What, int64_t At, const peers::TValueCode& Code)
        : FLength(Length), FWhat(What), FAt(At), FCode(Code) {}

    int32_t Insert(int32_t Value) {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (static_cast<int32_t>(FValues.size()) >= FLength) return 0;
        if (++FInserts == FAt) {
            switch (FWhat) {
                case Fault::Drop: return 1;  // accepted, never stored
                case Fault::Duplicate: FValues.push_back(Value); break;
                case Fault::SwapWithNextOfSameWriter: FHeld = Value; return 1;
            }
        } else if (FHeld != 0 && FCode.WriterOf(FHeld) == FCode.WriterOf(Value)) {
            FValues.push_back(Value);
            Value = FHeld;  // the held value goes in after its successor
            FHeld = 0;
        }
        FValues.push_back(Value);
        return 1;
    }

    int32_t Remove(int32_t& Value) {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (FValues.empty()) return 0;
        Value = FValues.front();
        FValues.pop_front();
        return 1;
    }

    bool Empty() {
        std::lock_guard<std::mutex> Lock(FMutex);
        return FValues.empty();
    }

private:
    std::mutex FMutex;
    std::deque<int32_t> FValues;
    const int32_t FLength;
    const Fault FWhat;
    const int64_t FAt;
    const peers::TValueCode FCode;
    int64_t FInserts = 0;
    int32_t FHeld = 0;  // 0: none (no value is 0: sequence numbers start at 1)
};

// A ring behind one mutex that keeps the mutex for Hold after every insert
// and every removal, so that some thread holds it nearly all the time: a
// thread frozen at a random point is often frozen holding it, and then every
// other thread stops until it thaws. A planted stop for the freeze tests.
class LockHoldingQueue {
public:
    static constexpr const char* Name = "lock_holding";
    static constexpr bool KeepsWriterOrder = true;
    static peers::Fit FitFor(int32_t Length, int) { return peers::Fit::ExactAt(Length); }

    LockHoldingQueue(int32_t Length, std::chrono::microseconds Hold) : FLength(Length), FHold(Hold) {}

    int32_t Insert(int32_t Value) {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (static_cast<int32_t>(FValues.size()) >= FLength) return 0;
        FValues.push_back(Value);
        HoldOn();
        return static_cast<int32_t>(FValues.size());
    }

    int32_t Remove(int32_t& Value) {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (FValues.empty()) return 0;
        Value = FValues.front();
        FValues.pop_front();
        HoldOn();
        return static_cast<int32_t>(FValues.size()) + 1;
    }

    bool Empty() {
        std::lock_guard<std::mutex> Lock(FMutex);
        return FValues.empty();
    }

private:
    void HoldOn() const {
        const auto Until = std::chrono::steady_clock::now() + FHold;
        while (std::chrono::steady_clock::now() < Until) {
        }
    }

    std::mutex FMutex;
    std::deque<int32_t> FValues;
    const int32_t FLength;
    const std::chrono::microseconds FHold;
};

}  // namespace rbtest
