// Takeover of a side whose owner is stalled for real: the owner thread is held
// at a named point inside Insert or Remove (the queue's test build), while
// other threads use the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "QueueTestSupport.h"
#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingBuffer.h"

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

    static std::vector<int32_t> Drain(TkoRingBuffer& Q) {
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
    TkoRingBuffer Q;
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
}

INSTANTIATE_TEST_SUITE_P(AtEachPoint, WriterStalled,
                         ::testing::Values(PausePoint::InsertTookSide, PausePoint::InsertStamped,
                                           PausePoint::InsertChecked, PausePoint::InsertWroteValue),
                         [](const auto& Info) {
                             switch (Info.param) {
                                 case PausePoint::InsertTookSide: return "AfterTakingTheSide";
                                 case PausePoint::InsertStamped: return "AfterTheStamp";
                                 case PausePoint::InsertChecked: return "AfterTheCheck";
                                 case PausePoint::InsertWroteValue: return "AfterTheSlotWrite";
                                 default: return "Other";
                             }
                         });

// A stalls after taking the side, before its stamp. B takes over and stalls
// after its check, before its slot write. A resumes: its late stamp lands on
// B's slot, its check fails, and it takes the side back from the stalled B and
// commits. B resumes: its slot write finds A's stamp and fails; B starts over
// and inserts after A. Each value is in the queue once.
TEST_F(Takeover, ALateStampOnlyMakesTheCurrentOwnersSlotWriteFail) {
    TkoRingBuffer Q;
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
}

// Reader A stalls between reading the oldest value and its commit; reader B
// takes the read side over and removes that value; A's commit fails and A
// goes on to the next value.
TEST_F(Takeover, StalledReaderLosesItsValueToTheTakerAndTakesTheNext) {
    TkoRingBuffer Q;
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
}

// A writer that finds the queue full, stalled before its release, loses the
// side; the queue is unchanged and the side ends free.
TEST_F(Takeover, StalledWriterOnAFullQueueReleasesNothingItNoLongerOwns) {
    TkoRingBuffer Q;
    Q.Initialize(1);
    ASSERT_EQ(Q.Insert(5), 1);
    PausePlan A{PausePoint::InsertStamped};
    int32_t AResult = -1;
    std::thread TA = StartPaused(A, [&] { AResult = Q.Insert(6); });
    EXPECT_EQ(Q.Insert(7), 0);  // takes over, finds it full, releases
    A.Release();
    TA.join();
    EXPECT_EQ(AResult, 0);
    EXPECT_EQ(Q.Header()->WriteTag(), 0u);
    EXPECT_EQ(Drain(Q), (std::vector<int32_t>{5}));
}
