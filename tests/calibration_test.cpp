#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "QueueTestSupport.h"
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
        EXPECT_NE(SpinTimeout.load(), 1u) << "the marker must not stay";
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

// A counter that hands out the readings of ten scripted measurements, so
// that Calibrate sees the given insert and counter-pair samples; it also
// notes what SpinTimeout was at each reading.
struct ScriptedCounter {
    static inline uint64_t Readings[40];
    static inline int Next = 0;
    static inline uint32_t TimeoutSeen[40];

    static void Script(const int64_t (&Inserts)[10], const int64_t (&Pairs)[10]) {
        for (int I = 0; I < 10; ++I) {
            const uint64_t Base = 1'000'000'000'000ull * (I + 1);
            Readings[4 * I] = Base;
            Readings[4 * I + 1] = Base + static_cast<uint64_t>(Inserts[I]);
            Readings[4 * I + 2] = Base + 500'000'000'000ull;
            Readings[4 * I + 3] = Base + 500'000'000'000ull + static_cast<uint64_t>(Pairs[I]);
        }
        Next = 0;
    }
    static uint64_t Read() noexcept {
        TimeoutSeen[Next] = SpinTimeout.load();
        return Readings[Next++];
    }
};

struct ScriptedCalibration {
    const char* Name;
    int64_t Inserts[10];
    int64_t Pairs[10];
    uint32_t SpinTimeout;
};

void PrintTo(const ScriptedCalibration& C, std::ostream* Os) { *Os << C.Name; }

class CalibrationFromSamples : public Calibration, public ::testing::WithParamInterface<ScriptedCalibration> {};

// The whole calibration on scripted samples: which readings make which
// sample, the trimming of each row, 4 * the difference in 32-bit arithmetic.
TEST_P(CalibrationFromSamples, SetsFourTimesTheDifferenceOfTheTrimmedSums) {
    const ScriptedCalibration& C = GetParam();
    ScriptedCounter::Script(C.Inserts, C.Pairs);
    TkoRingBuffer Q;
    Q.Initialize(10);  // calibrates with the real counter; measure again below
    SpinTimeout.store(0);
    Q.Calibrate(&ScriptedCounter::Read);
    EXPECT_EQ(ScriptedCounter::Next, 40) << "four readings per measurement";
    for (int I = 0; I < 40; ++I) ASSERT_EQ(ScriptedCounter::TimeoutSeen[I], 1u) << "the marker while measuring";
    EXPECT_EQ(SpinTimeout.load(), C.SpinTimeout);
    EXPECT_EQ(Q.Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationFromSamples,
    ::testing::Values(
        // 4 * ((96 + 97 + 98 + 99) - (24 + 24 + 24 + 25))
        ScriptedCalibration{"WorkedExample",
                            {120, 100, 96, 400, 98, 97, 99, 101, 5000, 95},
                            {30, 24, 25, 24, 26, 80, 24, 25, 27, 24},
                            1172},
        // a difference of -1 wraps to 2^32 - 4
        ScriptedCalibration{"NegativeDifferenceWraps",
                            {10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
                            {10, 10, 10, 10, 11, 20, 20, 20, 20, 20},
                            4'294'967'292u},
        // a difference of 2^30 gives 0: not calibrated
        ScriptedCalibration{"DifferenceOf2To30GivesZero",
                            {0, 268435456, 268435456, 268435456, 268435456, 268435456, 268435456, 268435456,
                             268435456, 268435456},
                            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                            0u},
        // sums of 2^32 + 40 and 8: only the low 32 bits count, 4 * (40 - 8)
        ScriptedCalibration{"OnlyTheLow32BitsOfTheSumsCount",
                            {0, 1073741834, 1073741834, 1073741834, 1073741834, 1073741834, 1073741834,
                             1073741834, 1073741834, 1073741834},
                            {1, 2, 2, 2, 2, 9, 9, 9, 9, 9},
                            128u}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(Calibration, AResultOfZeroLetsTheNextInitializeMeasureAgain) {
    ScriptedCounter::Script({0, 268435456, 268435456, 268435456, 268435456, 268435456, 268435456, 268435456,
                             268435456, 268435456},
                            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    TkoRingBuffer First;
    First.Initialize(3);
    SpinTimeout.store(0);
    First.Calibrate(&ScriptedCounter::Read);
    ASSERT_EQ(SpinTimeout.load(), 0u);
    TkoRingBuffer Next;
    Next.Initialize(3);
    EXPECT_NE(SpinTimeout.load(), 0u) << "measured again";
    EXPECT_EQ(Next.Count(), 0);
}

TEST_F(Calibration, LaterInitializeLeavesSpinTimeoutAlone) {
    SpinTimeout.store(12345);
    TkoRingBuffer Q;
    Q.Initialize(10);
    EXPECT_EQ(SpinTimeout.load(), 12345u);
    EXPECT_EQ(Q.Count(), 0);
}

TEST_F(Calibration, CalibrateWhileMarkedReturnsAtOnce) {
    SpinTimeout.store(1);
    TkoRingBuffer Q;
    Q.Initialize(4);
    EXPECT_EQ(SpinTimeout.load(), 1u);
}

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
