// The split layout's own rules: each side's reading of the other side, the
// lap counts, the look before taking the read side, and Count from two
// readings. What both layouts share (exactly once, order, take-over,
// batches) is tested over both in queue_stress_test, takeover_test and
// batch_test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QueueTestSupport.h"
#include "RingBuffer/PausePoints.h"
#include "RingBuffer/SplitRingBuffer.h"
#include "platform/Affinity.h"

using namespace ringbuffer;

namespace {

void Calibrated() {
    if (SpinTimeout.load() == 0) StartupRingBufferModule();
}

uint32_t SlotAt(int Index) { return TSplitHeader::FirstSlot + 8 * static_cast<uint32_t>(Index); }

// One thread held the first time it reaches Point, until released.
struct Hold {
    PausePoint Point;
    std::atomic<bool> Paused{false};
    std::atomic<bool> Released{false};
    bool Used = false;
};
thread_local Hold* MyHold = nullptr;

void HoldHook(PausePoint Point) {
    Hold* H = MyHold;
    if (H == nullptr || H->Used || H->Point != Point) return;
    H->Used = true;
    H->Paused.store(true);
    while (!H->Released.load()) std::this_thread::yield();
}

// Body on a new thread, returned once that thread is held at Point.
std::thread StartHeld(Hold& H, std::function<void()> Body) {
    std::thread T([&H, Body] {
        MyHold = &H;
        Body();
        MyHold = nullptr;
    });
    while (!H.Paused.load()) std::this_thread::yield();
    return T;
}

class SplitRing : public ::testing::Test {
protected:
    rbtest::ScopedSpinTimeout FTimeout{100'000};
    void SetUp() override {
        Calibrated();
        PauseHook.store(&HoldHook);
    }
    void TearDown() override { PauseHook.store(nullptr); }

    static std::vector<int32_t> Drain(TkoSplitRingBuffer& Q) {
        std::vector<int32_t> Out;
        int32_t V;
        while (Q.Remove(V) > 0) Out.push_back(V);
        return Out;
    }
};

}  // namespace

// Rings of every small length, turned several laps with the queue at every
// filling: Count is exact while nothing moves, Insert's count is at least the
// true one and Remove's at most, and the laps count the turns of each side.
TEST(SplitCounts, AreRightThroughManyLapsOnEverySmallRing) {
    Calibrated();
    for (const int32_t Length : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE("length " + std::to_string(Length));
        TkoSplitRingBuffer Q;
        Q.Initialize(Length);
        int64_t Inserted = 0, Removed = 0;
        int32_t Next = 1, Expected = 1;
        // Fill to each level in turn, then empty, for 5 laps and more.
        for (int Round = 0; Inserted < 5 * (Length + 1) + Length; ++Round) {
            const int32_t Level = Round % (Length + 1);
            while (Inserted - Removed < Level) {
                const int32_t R = Q.Insert(Next++);
                ++Inserted;
                ASSERT_GE(R, Inserted - Removed) << "Insert's count is at least what the queue holds";
                ASSERT_LE(R, Length);
                ASSERT_EQ(Q.Count(), Inserted - Removed);
            }
            if (Level == Length) {
                ASSERT_EQ(Q.Insert(-1), 0) << "full with Length values";
            }
            while (Inserted > Removed) {
                int32_t V = 0;
                const int32_t R = Q.Remove(V);
                ASSERT_GE(R, 1);
                ASSERT_LE(R, Inserted - Removed) << "Remove's count is at most what the queue held";
                ++Removed;
                ASSERT_EQ(V, Expected++) << "in order";
                ASSERT_EQ(Q.Count(), Inserted - Removed);
            }
            int32_t V = 0;
            ASSERT_EQ(Q.Remove(V), 0);
        }
        const TSplitHeader* H = Q.Header();
        EXPECT_EQ(H->Write.Lap(), static_cast<uint32_t>(Inserted / (Length + 1)));
        EXPECT_EQ(H->Read.Lap(), static_cast<uint32_t>(Removed / (Length + 1)));
        EXPECT_EQ(H->WritePos(), SlotAt(static_cast<int>(Inserted % (Length + 1))));
    }
}

// The writers' reading of ReadPos is stored only by the commit or release of
// the holder that made it. Writer A finds a queue of one full, reads ReadPos
// fresh, and stalls before its release. A reader empties the queue; writer B
// takes the side over, inserts 7 and stores the newer reading. When A goes on,
// its release fails, so its older reading never lands: had it landed, the
// writers would see room where 7 waits, and the next insert would overwrite
// it.
TEST_F(SplitRing, AReadingIsStoredOnlyByTheCommitOfTheHolderThatMadeIt) {
    TkoSplitRingBuffer Q;
    Q.Initialize(1);
    ASSERT_EQ(Q.Insert(5), 1);
    int32_t V = 0;
    ASSERT_EQ(Q.Remove(V), 1);
    ASSERT_EQ(Q.Insert(6), 1);  // the writers' reading: ReadPos at slot 1, the queue full
    Hold A{PausePoint::InsertFoundFull};
    int32_t AResult = -1;
    std::thread TA = StartHeld(A, [&] { AResult = Q.Insert(66); });
    ASSERT_EQ(Q.Remove(V), 1);
    EXPECT_EQ(V, 6);
    EXPECT_EQ(Q.Insert(7), 1) << "B takes the side over from A";
    A.Released.store(true);
    TA.join();
    EXPECT_EQ(AResult, 0) << "A finds the queue full with 7 in it";
    EXPECT_EQ(Q.Insert(8), 0) << "7 is still unread: no room";
    EXPECT_EQ(Drain(Q), std::vector<int32_t>{7});
    EXPECT_EQ(Q.Header()->WriteTag(), 0u);
}

// The look compares (Pos, Lap), not Pos alone. Reader A looks at the read
// side of an empty ring of 2 and stalls before it reads the write side.
// Meanwhile two values go in, one comes out and a third goes in: the write
// side is back on the slot A saw, a lap on, and the queue holds two values.
// A must take a value, not answer "empty".
TEST_F(SplitRing, TheLookTellsAWriteSideALapAheadFromAnEmptyQueue) {
    TkoSplitRingBuffer Q;
    Q.Initialize(2);
    Hold A{PausePoint::RemoveLooked};
    int32_t AValue = 0, AResult = -1;
    std::thread TA = StartHeld(A, [&] { AResult = Q.Remove(AValue); });
    ASSERT_EQ(Q.Insert(1), 1);
    ASSERT_EQ(Q.Insert(2), 2);
    int32_t V = 0;
    ASSERT_EQ(Q.Remove(V), 2);
    ASSERT_EQ(V, 1);
    ASSERT_EQ(Q.Insert(3), 2);
    ASSERT_EQ(Q.Header()->WritePos(), SlotAt(0)) << "the write side is on the slot A saw";
    A.Released.store(true);
    TA.join();
    EXPECT_GT(AResult, 0) << "A said the queue was empty while it held two values";
    EXPECT_EQ(AValue, 2);
    EXPECT_EQ(Drain(Q), std::vector<int32_t>{3});
}

// A Remove that finds the queue empty by its look leaves the read side as it
// was: not taken, no reading stored.
TEST_F(SplitRing, AnEmptyQueueIsToldWithoutTakingTheReadSide) {
    TkoSplitRingBuffer Q;
    Q.Initialize(4);
    ASSERT_EQ(Q.Insert(1), 1);
    int32_t V = 0;
    ASSERT_EQ(Q.Remove(V), 1);
    // An odd tag of no living thread: a Remove that took the side would wait
    // it out and take it over.
    TSplitSide& Side = Q.Header()->Read;
    const lockfree::TQuad Before = SideWord(PosOf(Side.Word), LapOf(Side.Word), 0x12345, SeenOf(Side.Word));
    Side.Word = Before;
    EXPECT_EQ(Q.Remove(V), 0);
    EXPECT_EQ(Side.Word.Lo, Before.Lo);
    EXPECT_EQ(Side.Word.Hi, Before.Hi) << "the look took the side";
}

// Count from two readings, one per side, while one thread keeps the queue at
// 0 or 1 value: the count is 0 or 1 whatever happens between the readings. On
// a ring of 3 with both threads on one CPU, the counting thread is preempted
// between its two readings and the other turns the ring many laps meanwhile,
// which positions without their laps would count as anything up to 3.
TEST(SplitCountFromTwoReadings, StaysWithinWhatTheQueueHeldWhileBothSidesMove) {
    Calibrated();
    const std::vector<int> Cpus = platform::AllowedCpus();
    if (Cpus.empty()) GTEST_SKIP() << "the allowed CPUs are unknown";
    TkoSplitRingBuffer Q;
    Q.Initialize(3);
    std::atomic<bool> Stop{false};
    std::thread Mover([&] {
        (void)platform::PinCurrentThread(Cpus.front());
        int32_t V;
        while (!Stop.load(std::memory_order_relaxed)) {
            Q.Insert(1);
            Q.Remove(V);
        }
    });
    (void)platform::PinCurrentThread(Cpus.front());
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int64_t Counts = 0, Wrong = 0;
    int32_t Example = 0;
    while (Wrong == 0 && std::chrono::steady_clock::now() < Until) {
        for (int I = 0; I < 4096; ++I, ++Counts) {
            const int32_t N = Q.Count();
            if (N != 0 && N != 1) {
                ++Wrong;
                Example = N;
            }
        }
    }
    Stop.store(true);
    Mover.join();
    EXPECT_EQ(Wrong, 0) << "a count of a queue holding 0 or 1 value said " << Example << " (after " << Counts
                        << " counts)";
}
