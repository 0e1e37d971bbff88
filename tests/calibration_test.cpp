#include <gtest/gtest.h>

#include <cstring>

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
