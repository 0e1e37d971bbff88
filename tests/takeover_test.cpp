// Takeover of a side whose owner is stalled for real: the owner thread is held
// at a named point inside Insert or Remove (the queue's test build), while
// other threads use the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "QueueTestSupport.h"
#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SplitRingBuffer.h"
#include "peers/MutexRing.h"
#include "peers/VyukovQueue.h"
// After the queue's headers: SystemThreadId.h brings windows.h on Windows.
#include "SystemThreadId.h"
#include "ThreadStates.h"

using namespace ringbuffer;
using lockfree::ReadTimeStampCounter;

namespace {

// One thread's plan: hold it the first time it reaches Point, until released.
struct PausePlan {
    PausePoint Point;
    std::atomic<bool> Paused{false};
    std::atomic<bool> Released{false};
    bool Used = false;

    void WaitPaused() const {
        while (!Paused.load()) std::this_thread::yield();
    }
    void Release() { Released.store(true); }
};

thread_local PausePlan* MyPlan = nullptr;

void Hook(PausePoint Point) {
    PausePlan* Plan = MyPlan;
    if (Plan == nullptr || Plan->Used || Plan->Point != Point) return;
    Plan->Used = true;
    Plan->Paused.store(true);
    while (!Plan->Released.load()) std::this_thread::yield();
}

class Takeover : public ::testing::Test {
protected:
    // About 0.1 ms on current processors: long enough that a waiter is seen to
    // wait, short enough for a quick test.
    static constexpr uint32_t Timeout = 200'000;
    rbtest::ScopedSpinTimeout FTimeout{Timeout};

    void SetUp() override { PauseHook.store(&Hook); }
    void TearDown() override { PauseHook.store(nullptr); }

    template <typename Queue>
    static std::vector<int32_t> Drain(Queue& Q) {
        std::vector<int32_t> Out;
        int32_t V;
        while (Q.Remove(V) > 0) Out.push_back(V);
        return Out;
    }
};

// Runs Body on a new thread that pauses at Plan.Point.
std::thread StartPaused(PausePlan& Plan, std::function<void()> Body) {
    std::thread T([&Plan, Body] {
        MyPlan = &Plan;
        Body();
        MyPlan = nullptr;
    });
    Plan.WaitPaused();
    return T;
}

}  // namespace

TEST_F(Takeover, FreshSideWithAnOddTagIsTakenAfterOneTimedWait) {
    for (bool WriteSide : {true, false}) {
        SCOPED_TRACE(WriteSide ? "write side" : "read side");
        TkoRingBuffer Q;
        Q.Initialize(4);
        if (!WriteSide) {
            ASSERT_EQ(Q.Insert(9), 1);
        }
        auto& Side = WriteSide ? Q.Header()->Write : Q.Header()->Read;
        Side.store(lockfree::MakePair(lockfree::LowOf(Side.load()), 0x12345));  // a tag of no living thread
        const uint64_t T0 = ReadTimeStampCounter();
        int32_t V = 0;
        EXPECT_EQ(WriteSide ? Q.Insert(7) : Q.Remove(V), 1);
        EXPECT_GT(static_cast<int64_t>(ReadTimeStampCounter() - T0), 2 * int64_t{Timeout});
        EXPECT_EQ(lockfree::HighOf(Side.load()), 0u) << "the commit frees the side";
        if (!WriteSide) {
            EXPECT_EQ(V, 9);
        }
    }
}

class WriterStalled : public Takeover, public ::testing::WithParamInterface<PausePoint> {};

// Writer A stalls holding the write side at each point of its insert; writer B
// takes the side over after one timed wait and commits; A resumes, its check,
// slot write or commit fails, and it inserts its value once, after B's.
TEST_P(WriterStalled, AnotherWriterTakesOverAndNoValueIsLostOrDuplicated) {
    rbtest::ForEachLayout([&]<typename Queue>() {
        Queue Q;
        Q.Initialize(4);
        PausePlan A{GetParam()};
        int32_t AResult = -1;
        std::thread TA = StartPaused(A, [&] { AResult = Q.Insert(111); });

        const uint64_t T0 = ReadTimeStampCounter();
        EXPECT_EQ(Q.Insert(222), 1);
        EXPECT_GT(static_cast<int64_t>(ReadTimeStampCounter() - T0), 2 * int64_t{Timeout});

        A.Release();
        TA.join();
        EXPECT_EQ(AResult, 2);
        EXPECT_EQ(Drain(Q), (std::vector<int32_t>{222, 111}));
    });
}

namespace {
const char* PointName(PausePoint P) {
    switch (P) {
        case PausePoint::InsertTookSide: return "AfterTakingTheSide";
        case PausePoint::InsertStamped: return "AfterTheStamp";
        case PausePoint::InsertChecked: return "AfterTheCheck";
        case PausePoint::InsertWroteValue: return "AfterTheSlotWrite";
        default: return "Other";
    }
}
}  // namespace

namespace ringbuffer {
void PrintTo(PausePoint P, std::ostream* Os) { *Os << PointName(P); }
}  // namespace ringbuffer

INSTANTIATE_TEST_SUITE_P(AtEachPoint, WriterStalled,
                         ::testing::Values(PausePoint::InsertTookSide, PausePoint::InsertStamped,
                                           PausePoint::InsertChecked, PausePoint::InsertWroteValue),
                         [](const auto& Info) { return std::string(PointName(Info.param)); });

// A stalls after taking the side, before its stamp. B takes over and stalls
// after its check, before its slot write. A resumes: its late stamp lands on
// B's slot, its check fails, and it takes the side back from the stalled B and
// commits. B resumes: its slot write finds A's stamp and fails; B starts over
// and inserts after A. Each value is in the queue once.
TEST_F(Takeover, ALateStampOnlyMakesTheCurrentOwnersSlotWriteFail) {
    rbtest::ForEachLayout([&]<typename Queue>() {
        Queue Q;
        Q.Initialize(4);
        PausePlan A{PausePoint::InsertTookSide};
        PausePlan B{PausePoint::InsertChecked};
        std::thread TA = StartPaused(A, [&] { EXPECT_GT(Q.Insert(111), 0); });
        std::thread TB = StartPaused(B, [&] { EXPECT_GT(Q.Insert(222), 0); });
        A.Release();
        TA.join();
        B.Release();
        TB.join();
        EXPECT_EQ(Drain(Q), (std::vector<int32_t>{111, 222}));
    });
}

// Reader A stalls between reading the oldest value and its commit; reader B
// takes the read side over and removes that value; A's commit fails and A
// goes on to the next value.
TEST_F(Takeover, StalledReaderLosesItsValueToTheTakerAndTakesTheNext) {
    rbtest::ForEachLayout([&]<typename Queue>() {
        Queue Q;
        Q.Initialize(4);
        ASSERT_EQ(Q.Insert(1), 1);
        ASSERT_EQ(Q.Insert(2), 2);
        PausePlan A{PausePoint::RemoveReadValue};
        int32_t AValue = 0, AResult = -1;
        std::thread TA = StartPaused(A, [&] { AResult = Q.Remove(AValue); });

        int32_t BValue = 0;
        const uint64_t T0 = ReadTimeStampCounter();
        EXPECT_EQ(Q.Remove(BValue), 2);
        EXPECT_GT(static_cast<int64_t>(ReadTimeStampCounter() - T0), 2 * int64_t{Timeout});
        EXPECT_EQ(BValue, 1);

        A.Release();
        TA.join();
        EXPECT_EQ(AResult, 1);
        EXPECT_EQ(AValue, 2);
        EXPECT_EQ(Q.Count(), 0);
    });
}

// A writer that finds the queue full, stalled before its release, loses the
// side; the queue is unchanged and the side ends free.
TEST_F(Takeover, StalledWriterOnAFullQueueReleasesNothingItNoLongerOwns) {
    rbtest::ForEachLayout([&]<typename Queue>() {
        Queue Q;
        Q.Initialize(1);
        ASSERT_EQ(Q.Insert(5), 1);
        PausePlan A{PausePoint::InsertFoundFull};
        int32_t AResult = -1;
        std::thread TA = StartPaused(A, [&] { AResult = Q.Insert(6); });
        EXPECT_EQ(Q.Insert(7), 0);  // takes over, finds it full, releases
        A.Release();
        TA.join();
        EXPECT_EQ(AResult, 0);
        EXPECT_EQ(Q.Header()->WriteTag(), 0u);
        EXPECT_EQ(Drain(Q), (std::vector<int32_t>{5}));
    });
}

// Reader A finds the queue empty and stalls before its release. Values come
// in; reader B takes the side over and removes the first; reader C takes the
// side and stalls holding it, before its commit. A resumes: the side is no
// longer its own, so it releases nothing (a release by A would free C's side
// or, worse, put ReadPos back where A read it), waits out C, takes over and
// removes the second value. C's commit then fails; it finds the queue empty.
TEST_F(Takeover, StalledReaderOnAnEmptyQueueReleasesNothingItNoLongerOwns) {
    // The split layout's look would answer "empty" without taking the side.
    LookBeforeTaking.store(false);
    rbtest::ForEachLayout([&]<typename Queue>() {
        Queue Q;
        Q.Initialize(4);
        PausePlan A{PausePoint::RemoveFoundEmpty};
        int32_t AValue = 0, AResult = -1;
        std::thread TA = StartPaused(A, [&] { AResult = Q.Remove(AValue); });

        ASSERT_EQ(Q.Insert(5), 1);
        ASSERT_EQ(Q.Insert(6), 2);
        int32_t BValue = 0;
        EXPECT_EQ(Q.Remove(BValue), 2);  // takes the side over from A
        EXPECT_EQ(BValue, 5);

        PausePlan C{PausePoint::RemoveReadValue};
        int32_t CValue = 0, CResult = -1;
        std::thread TC = StartPaused(C, [&] { CResult = Q.Remove(CValue); });

        A.Release();
        TA.join();
        EXPECT_EQ(AResult, 1);
        EXPECT_EQ(AValue, 6);
        C.Release();
        TC.join();
        EXPECT_EQ(CResult, 0);
        EXPECT_EQ(Q.Header()->ReadTag(), 0u);
        EXPECT_EQ(Drain(Q), std::vector<int32_t>{});
    });
    LookBeforeTaking.store(true);
}

// Where a timed wait ends, on a clock that the test moves itself: the waiter
// reads the test's counter, and the test lets it read a few times at each
// setting before it looks at the side.
namespace {

std::atomic<uint64_t> Now{0};
std::atomic<uint64_t> Readings{0};
uint64_t TestCounter() noexcept {
    Readings.fetch_add(1);
    return Now.load();
}

struct WaitSide {
    const char* Name;
    bool Write;
};
void PrintTo(const WaitSide& S, std::ostream* Os) { *Os << S.Name; }

class TimedWait : public ::testing::TestWithParam<WaitSide> {
protected:
    static constexpr uint32_t Timeout = 100;
    static constexpr uint32_t HeldBy = 0x12345, ThenBy = 0x23457;  // tags of no living thread
    rbtest::ScopedSpinTimeout FTimeout{Timeout};
    TkoRingBuffer Q;
    std::atomic<bool> Done{false};
    std::thread Waiter;

    void SetUp() override {
        Now.store(0);
        Readings.store(0);
        WaitCounterHook.store(&TestCounter);
        Q.Initialize(4);
        if (!GetParam().Write) {
            ASSERT_EQ(Q.Insert(9), 1);
        }
        HandSideTo(HeldBy);
        Waiter = std::thread([this] {
            int32_t V = 0;
            EXPECT_EQ(GetParam().Write ? Q.Insert(7) : Q.Remove(V), 1);
            Done.store(true);
        });
        LetItSpin();
    }
    void TearDown() override {
        Now.store(~uint64_t{0} >> 1);  // whatever happened, let the waiter finish
        if (Waiter.joinable()) Waiter.join();
        WaitCounterHook.store(nullptr);
    }

    lockfree::Pair64& Side() { return GetParam().Write ? Q.Header()->Write : Q.Header()->Read; }
    uint32_t SideTag() { return lockfree::HighOf(Side().load()); }
    void HandSideTo(uint32_t Tag) { Side().store(lockfree::MakePair(lockfree::LowOf(Side().load()), Tag)); }
    // Lets the waiter read the counter a few more times at the present time,
    // unless it has finished.
    void LetItSpin() {
        const uint64_t Before = Readings.load();
        while (Readings.load() < Before + 3 && !Done.load()) std::this_thread::yield();
    }
    void MoveTo(uint64_t T) {
        Now.store(T);
        LetItSpin();
    }
    // Moves the clock to T and tells whether the waiter then finishes, rather
    // than going on reading the counter at T.
    bool FinishesAt(uint64_t T) {
        Now.store(T);
        // Counted from here on, every reading sees T.
        const uint64_t Before = Readings.load();
        while (!Done.load())
            if (Readings.load() > Before + 10'000) return false;
            else std::this_thread::yield();
        Waiter.join();
        return true;
    }
};

}  // namespace

// The wait that starts at 0 ends at the first reading more than
// 2 * SpinTimeout past it: not at 200, at 201.
TEST_P(TimedWait, TakesOverOnceTheCounterIsMoreThanTwiceTheTimeoutPastTheStart) {
    MoveTo(2 * Timeout);
    EXPECT_EQ(SideTag(), HeldBy);
    EXPECT_FALSE(Done.load());
    ASSERT_TRUE(FinishesAt(2 * Timeout + 1));
    EXPECT_EQ(SideTag(), 0u) << "the waiter took the side and committed";
}

// The side changes hands during the wait: at the end of the wait the waiter
// sees another owner than at its start and waits anew from there, so it takes
// over only 2 * SpinTimeout after that second start.
TEST_P(TimedWait, StartsANewWaitWhenTheSideChangedHandsDuringTheWait) {
    HandSideTo(ThenBy);
    LetItSpin();
    MoveTo(300);  // the first wait is over: the owner is not the one it began with
    EXPECT_EQ(SideTag(), ThenBy);
    MoveTo(300 + 2 * Timeout);
    EXPECT_EQ(SideTag(), ThenBy) << "the new wait began at 300";
    EXPECT_FALSE(Done.load());
    ASSERT_TRUE(FinishesAt(300 + 2 * Timeout + 1));
    EXPECT_EQ(SideTag(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sides, TimedWait,
                         ::testing::Values(WaitSide{"WriteSide", true}, WaitSide{"ReadSide", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The peers' pause points, where a writer stalled inside its Insert holds the
// others up: the Vyukov-style queue's writer between claiming its position and
// publishing it (readers find the queue empty though a later value is in),
// the mutex ring's while it holds the lock (another writer cannot finish).
TEST_F(Takeover, PeerPausePointsStallAWriterWhereItHoldsTheOthersUp) {
    {
        peers::VyukovQueue Q(4);
        PausePlan A{PausePoint::PeerSlotClaimed};
        std::thread TA([&] {
            MyPlan = &A;
            Q.Insert(111);
            MyPlan = nullptr;
        });
        A.WaitPaused();
        EXPECT_EQ(Q.Insert(222), 1);  // the next position: published
        int32_t V = 0;
        EXPECT_EQ(Q.Remove(V), 0);  // but the claimed one comes first
        A.Release();
        TA.join();
        ASSERT_EQ(Q.Remove(V), 1);
        EXPECT_EQ(V, 111);
        ASSERT_EQ(Q.Remove(V), 1);
        EXPECT_EQ(V, 222);
    }
    {
        MutexRing Q(4);
        PausePlan A{PausePoint::PeerLockHeld};
        std::thread TA([&] {
            MyPlan = &A;
            Q.Insert(111);
            MyPlan = nullptr;
        });
        A.WaitPaused();
        std::atomic<bool> BDone{false};
        std::atomic<uint32_t> BId{0};
        std::thread TB([&] {
            BId.store(SystemThreadId());
            Q.Insert(222);
            BDone.store(true);
        });
        // B has begun its Insert and the system has put it to sleep on the
        // lock (a B that never ran would say nothing). Where the system does
        // not tell, B gets a while to show a lock that does not hold it.
        while (BId.load() == 0) std::this_thread::yield();
#if defined(__linux__)
        rbtest::WaitUntilAsleep(BId.load(), [&] { return BDone.load(); });
#else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
#endif
        EXPECT_FALSE(BDone.load());  // cannot finish while A holds the lock
        A.Release();
        TA.join();
        TB.join();
        EXPECT_EQ(Q.Count(), 2);
    }
}
