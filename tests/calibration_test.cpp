#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <ostream>
#include <string>

#include "QueueTestSupport.h"
#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingBuffer.h"
#include "platform/Exceptions.h"

using namespace ringbuffer;

namespace {
void Fill(TSamples& S, int Row, const int64_t (&Values)[10]) { std::memcpy(S[Row], Values, sizeof Values); }
}  // namespace

TEST(TrimmedSum, DropsTheSmallestAndSumsTheNextFour) {
    struct Case {
        int64_t Row[10];
        int64_t Sum;
    } Cases[] = {
        {{120, 100, 96, 400, 98, 97, 99, 101, 5000, 95}, 390},
        {{30, 24, 25, 24, 26, 80, 24, 25, 27, 24}, 97},
        {{5, 3, 9, 3, 7, 100, 8, 4, 6, 2}, 15},
        // fewer than five entries below 2147483647: used-up entries come back
        {{10, 20, 30, 3000000000, 3000000000, 3000000000, 3000000000, 3000000000, 3000000000,
          3000000000},
         4'294'967'344},
        // a negative sample is the smallest: one is dropped, the second added
        {{-5, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 40},
        {{-5, -6, 10, 10, 10, 10, 10, 10, 10, 10}, 25},
    };
    for (const auto& C : Cases) {
        TSamples S{};
        Fill(S, 1, C.Row);
        EXPECT_EQ(TrimmedSum(S, 1, 4), C.Sum);
    }
}

TEST(TrimmedSum, OverwritesTheChosenEntriesWithTheLargest32BitValue) {
    TSamples S{};
    Fill(S, 0, {5, 3, 9, 3, 7, 100, 8, 4, 6, 2});
    TrimmedSum(S, 0, 4);
    const int64_t Expected[10] = {2147483647, 2147483647, 9, 2147483647, 7, 100, 8, 2147483647, 6, 2147483647};
    for (int I = 0; I < 10; ++I) EXPECT_EQ(S[0][I], Expected[I]) << "index " << I + 1;
}

class Calibration : public ::testing::Test {
protected:
    void SetUp() override { SpinTimeout.store(0); }
    void TearDown() override { StartupRingBufferModule(); }
};

TEST_F(Calibration, FirstInitializeSetsSpinTimeoutAndLeavesTheQueueEmpty) {
    for (int32_t Length : {1, 3, 10, 1000}) {
        SpinTimeout.store(0);
        TkoRingBuffer Q;
        Q.Initialize(Length);
        const TCalibration Facts = CalibrationFacts();
        EXPECT_GT(Facts.FloorTicks, 0u);
        EXPECT_GE(SpinTimeout.load(), Facts.FloorTicks) << "at least the floor, Length " << Length;
        EXPECT_EQ(Q.Count(), 0) << "Length " << Length;
        EXPECT_EQ(Q.Header()->ReadTag(), 0u);
        EXPECT_EQ(Q.Header()->WriteTag(), 0u);
        int32_t V;
        EXPECT_EQ(Q.Remove(V), 0) << "a reader must find no value that no writer sent";
        // The queue works normally afterwards.
        EXPECT_EQ(Q.Insert(42), 1);
        EXPECT_EQ(Q.Remove(V), 1);
        EXPECT_EQ(V, 42);
    }
}

// The calibration must be out of reach of a queue's users: measuring on a
// live queue would throw its values away.
template <class Queue>
concept CanCalibrateFromOutside = requires(Queue& Q) { Q.Calibrate(); };
static_assert(!CanCalibrateFromOutside<TkoRingBuffer>, "Calibrate is not callable from outside");

// The samples of the classic worked example, and of sums beyond 32 bits.
constexpr int64_t WorkedInserts[10] = {120, 100, 96, 400, 98, 97, 99, 101, 5000, 95};
constexpr int64_t WorkedPairs[10] = {30, 24, 25, 24, 26, 80, 24, 25, 27, 24};
constexpr int64_t LevelInserts[10] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
constexpr int64_t RisingPairs[10] = {10, 10, 10, 10, 11, 20, 20, 20, 20, 20};
constexpr int64_t HugeInserts[10] = {0,          1073741834, 1073741834, 1073741834, 1073741834,
                                     1073741834, 1073741834, 1073741834, 1073741834, 1073741834};
constexpr int64_t SmallPairs[10] = {1, 2, 2, 2, 2, 9, 9, 9, 9, 9};

struct FromSamplesCase {
    const char* Name;
    const int64_t (&Inserts)[10];
    const int64_t (&Pairs)[10];
    int32_t Batch;
    uint32_t Floor;
    uint32_t SpinTimeout;
};
void PrintTo(const FromSamplesCase& C, std::ostream* Os) { *Os << C.Name; }

class SpinTimeoutFromSamplesCases : public ::testing::TestWithParam<FromSamplesCase> {};

// The arithmetic: 4 * (S0 - S1) / Batch, rounded, in 64 bits, held to the
// floor.
TEST_P(SpinTimeoutFromSamplesCases, SixteenTimesTheNetCostOfOneInsert) {
    const FromSamplesCase& C = GetParam();
    TSamples S{};
    Fill(S, 0, C.Inserts);
    Fill(S, 1, C.Pairs);
    EXPECT_EQ(SpinTimeoutFromSamples(S, C.Batch, C.Floor), C.SpinTimeout);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpinTimeoutFromSamplesCases,
    ::testing::Values(
        // single inserts: 4 * ((96 + 97 + 98 + 99) - (24 + 24 + 24 + 25))
        FromSamplesCase{"OneInsertPerSample", WorkedInserts, WorkedPairs, 1, 0, 1172},
        // batches of 32: 4 * 293 / 32 = 36.6
        FromSamplesCase{"BatchesOf32", WorkedInserts, WorkedPairs, 32, 0, 37},
        FromSamplesCase{"BelowTheFloorGivesTheFloor", WorkedInserts, WorkedPairs, 32, 500, 500},
        // a negative net cost would wrap to a wait of seconds
        FromSamplesCase{"NegativeNetCostGivesTheFloor", LevelInserts, RisingPairs, 1, 500, 500},
        // sums beyond 32 bits are not cut to their low halves
        FromSamplesCase{"SumsBeyond32BitsKeepTheirHighHalves", HugeInserts, SmallPairs, 32, 0, 536870916},
        FromSamplesCase{"HeldBelow2To32", HugeInserts, SmallPairs, 1, 0, 4294967295u}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct FloorCase {
    double TicksPerNs;
    uint32_t StepTicks;
    uint32_t Floor;
};

TEST(SpinTimeoutFloor, TheLongerOfAQuarterMicrosecondAndEightSteps) {
    const FloorCase Cases[] = {
        {2.1, 21, 525},   // 250 ns at 2.1 GHz
        {2.6, 1, 650},    // 250 ns at 2.6 GHz
        {0.1, 21, 168},   // a slow counter with coarse steps: 8 steps
        {0, 21, 1344},    // no sane rate: 64 steps
        {0, 0, 64},       // nothing known: 64 ticks
    };
    for (const FloorCase& C : Cases)
        EXPECT_EQ(SpinTimeoutFloor({C.TicksPerNs, C.StepTicks}), C.Floor)
            << C.TicksPerNs << " ticks/ns, step " << C.StepTicks;
}

// A scripted clock: a virtual time that each Insert moves by InsertCost
// (through the queue's pause point) and each counter read by ReadCost, read
// through a counter that moves in steps of Step. It notes what SpinTimeout was
// at each reading.
struct SteppedClock {
    static inline uint64_t Virtual = 0;
    static inline uint64_t InsertCost = 0, ReadCost = 0, Step = 1;
    static inline int Reads = 0;
    static inline bool UnsetEachRead = true;
    static inline lockfree::TCounterFacts Facts;

    static uint64_t Read() noexcept {
        UnsetEachRead = UnsetEachRead && SpinTimeout.load() == 0;
        ++Reads;
        Virtual += ReadCost;
        return Virtual / Step * Step;
    }
    static lockfree::TCounterFacts GiveFacts() noexcept { return Facts; }
    static void OnPause(PausePoint P) {
        if (P == PausePoint::InsertTookSide) Virtual += InsertCost;
    }
};

struct SteppedCase {
    const char* Name;
    uint64_t InsertCost, ReadCost, Step;
    lockfree::TCounterFacts Facts;
    uint32_t Low, High;  // the band SpinTimeout must fall in
};
void PrintTo(const SteppedCase& C, std::ostream* Os) { *Os << C.Name; }

class CalibrationOnASteppedCounter : public Calibration, public ::testing::WithParamInterface<SteppedCase> {
protected:
    void TearDown() override {
        PauseHook.store(nullptr);
        Calibration::TearDown();
    }
};

// One insert cheaper than the counter's step still measures: batches are long
// against the step. The result is never 0, and never below the floor.
TEST_P(CalibrationOnASteppedCounter, MeasuresTheInsertOrHoldsToTheFloor) {
    const SteppedCase& C = GetParam();
    SteppedClock::Virtual = 1000;
    SteppedClock::InsertCost = C.InsertCost;
    SteppedClock::ReadCost = C.ReadCost;
    SteppedClock::Step = C.Step;
    SteppedClock::Reads = 0;
    SteppedClock::UnsetEachRead = true;
    SteppedClock::Facts = C.Facts;
    PauseHook.store(&SteppedClock::OnPause);
    const TCalibration R = CalibrateSpinTimeout(&SteppedClock::Read, &SteppedClock::GiveFacts);
    PauseHook.store(nullptr);

    EXPECT_EQ(SteppedClock::Reads, 40) << "four readings per measurement";
    EXPECT_TRUE(SteppedClock::UnsetEachRead) << "SpinTimeout is set only when the measurement is done";
    EXPECT_EQ(SpinTimeout.load(), R.SpinTimeout);
    EXPECT_EQ(R.FloorTicks, SpinTimeoutFloor(C.Facts));
    EXPECT_GE(R.SpinTimeout, C.Low);
    EXPECT_LE(R.SpinTimeout, C.High);
    EXPECT_EQ(CalibrationFacts().SpinTimeout, R.SpinTimeout);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationOnASteppedCounter,
    ::testing::Values(
        // 16 * 15 = 240 within 25 %, above the floor of 8 * 21 = 168
        SteppedCase{"InsertCheaperThanAStep", 15, 3, 21, {0.1, 21}, 180, 300},
        SteppedCase{"InsertOfManySteps", 200, 3, 21, {0.1, 21}, 2400, 4000},
        SteppedCase{"UnsteppedCounter", 51, 20, 1, {2.1, 1}, 612, 1020},
        // 16 * 2 = 32 is below the floor of 250 ns at 1 tick per ns
        SteppedCase{"CheapInsertGivesTheFloor", 2, 3, 21, {1.0, 21}, 250, 250},
        // no sane rate: 64 steps
        SteppedCase{"NoRateGivesSixtyFourSteps", 15, 3, 21, {0, 21}, 1344, 1344}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(Calibration, LaterInitializeLeavesSpinTimeoutAlone) {
    SpinTimeout.store(12345);
    TkoRingBuffer Q;
    Q.Initialize(10);
    EXPECT_EQ(SpinTimeout.load(), 12345u);
    EXPECT_EQ(Q.Count(), 0);
}

// Threads that initialise their first queues at once: one calibration, and
// no thread returns before SpinTimeout is set (its queue would wait 0 ticks).
struct SlowFacts {
    static inline std::atomic<int> Calls{0};
    static lockfree::TCounterFacts Give() noexcept {
        Calls.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow measurement: the others come meanwhile
        return lockfree::TCounterFacts{1.0, 1};
    }
};

TEST_F(Calibration, ThreadsThatCalibrateAtOnceMeasureOnceAndAllSeeTheResult) {
    SlowFacts::Calls = 0;
    constexpr int Threads = 8;
    std::atomic<int> Ready{0};
    std::vector<uint32_t> Seen(Threads), Returned(Threads);
    std::vector<std::thread> Pool;
    for (int I = 0; I < Threads; ++I)
        Pool.emplace_back([&, I] {
            Ready.fetch_add(1);
            while (Ready.load() < Threads) std::this_thread::yield();
            Returned[I] = CalibrateSpinTimeout(lockfree::ReadTimeStampCounterSerialised, &SlowFacts::Give).SpinTimeout;
            Seen[I] = SpinTimeout.load();
        });
    for (auto& T : Pool) T.join();
    EXPECT_EQ(SlowFacts::Calls.load(), 1) << "one measurement per process";
    const uint32_t Floor = SpinTimeoutFloor(lockfree::TCounterFacts{1.0, 1});
    for (int I = 0; I < Threads; ++I) {
        EXPECT_GE(Seen[I], Floor) << "thread " << I << " returned before SpinTimeout was set";
        EXPECT_EQ(Returned[I], SpinTimeout.load()) << "thread " << I;
    }
}

#if !defined(_WIN32)
// fork() while another thread calibrates: the child must not inherit the
// calibration's lock held by a thread it does not have (its first Create or
// Open would wait for ever). fork() waits for the calibration instead.
TEST_F(Calibration, AChildForkedDuringACalibrationFindsItDone) {
    SlowFacts::Calls = 0;
    std::thread Calibrating(
        [] { (void)CalibrateSpinTimeout(lockfree::ReadTimeStampCounterSerialised, &SlowFacts::Give); });
    while (SlowFacts::Calls.load() == 0) std::this_thread::yield();  // it holds the lock now
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::alarm(5);  // a child that hangs ends by itself
        (void)CalibrateSpinTimeout(lockfree::ReadTimeStampCounterSerialised, &SlowFacts::Give);
        ::_exit(SpinTimeout.load() != 0 ? 0 : 1);
    }
    Calibrating.join();
    ASSERT_GT(Child, 0);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)
        << (WIFSIGNALED(Status) ? "the child hung in its calibration" : "the child found no calibration");
}
#endif

TEST_F(Calibration, StartupStepCalibratesOnce) {
    StartupRingBufferModule();
    const uint32_t First = SpinTimeout.load();
    EXPECT_NE(First, 0u);
    StartupRingBufferModule();
    EXPECT_EQ(SpinTimeout.load(), First);
}

TEST_F(Calibration, StartupRefusesAProcessorWithoutSSE2BeforeCalibrating) {
    try {
        StartupRingBufferModule([] { return false; });
        FAIL() << "no error raised";
    } catch (const platform::Exception& E) {
        EXPECT_STREQ(E.what(), "Error: CPU doesn't support SSE2");
    }
    EXPECT_EQ(SpinTimeout.load(), 0u);
}
