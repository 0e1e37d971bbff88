// rbbench's instruments: the log-linear histogram (bucket bounds, percentiles
// of a known set, merge), the filing of a timed call, the value-age stamps'
// cap, the offered load's schedule and ages, the placement of threads over an injected CPU set, the freeze mark of
// the freeze injector.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "cli/measure/latency/LatencyLoop.h"
#include "cli/run/Probes.h"
#include "cli/run/Run.h"
#include "cli/measure/latency/Histogram.h"
#include "cli/measure/latency/Latency.h"
#include "cli/measure/latency/LatencyReport.h"
#include "cli/measure/placement/Placement.h"
#include "cli/measure/rate/RateLoop.h"
#include "cli/measure/rate/RateReport.h"
#include "cli/measure/rate/Schedule.h"
#include "stress/FreezeInjector.h"

namespace {

using rbbench::THistogram;

// ---- buckets ----------------------------------------------------------------

// Every value lies within its bucket; below 128 a bucket holds one value, above
// a bucket is at most 1/64 of its lowest value wide; buckets follow each
// other without gaps.
TEST(Histogram, BucketsHoldTheirValuesAndAreNarrow) {
    std::vector<uint64_t> Values;
    for (uint64_t V = 0; V < 4096; ++V) Values.push_back(V);
    for (int Bit = 12; Bit < THistogram::MaxBits; ++Bit)
        for (uint64_t Step : {uint64_t{0}, uint64_t{1}, uint64_t{3}})
            Values.push_back((uint64_t{1} << Bit) + Step), Values.push_back((uint64_t{1} << Bit) - 1 - Step);
    for (uint64_t V : Values) {
        const size_t I = THistogram::IndexOf(V);
        ASSERT_LT(I, THistogram::Buckets) << V;
        EXPECT_LE(THistogram::LowestOf(I), V) << V;
        EXPECT_GE(THistogram::HighestOf(I), V) << V;
        const uint64_t Width = THistogram::HighestOf(I) - THistogram::LowestOf(I) + 1;
        if (V < 128)
            EXPECT_EQ(Width, 1u) << V;
        else
            EXPECT_LE(Width * 64, THistogram::LowestOf(I)) << V;
    }
    for (size_t I = 0; I + 2 < THistogram::Buckets; ++I)
        ASSERT_EQ(THistogram::HighestOf(I) + 1, THistogram::LowestOf(I + 1)) << I;
}

TEST(Histogram, BucketBoundsAtTheEdges) {
    struct Case {
        uint64_t Value;
        uint64_t Low, High;
    };
    for (const Case& C : {Case{0, 0, 0}, Case{127, 127, 127}, Case{128, 128, 129}, Case{129, 128, 129},
                          Case{255, 254, 255}, Case{256, 256, 259}, Case{1000, 1000, 1007},
                          Case{(uint64_t{1} << 20) + 5, uint64_t{1} << 20, (uint64_t{1} << 20) + (1 << 14) - 1}}) {
        const size_t I = THistogram::IndexOf(C.Value);
        EXPECT_EQ(THistogram::LowestOf(I), C.Low) << C.Value;
        EXPECT_EQ(THistogram::HighestOf(I), C.High) << C.Value;
    }
    // Values past the range share the top bucket; Max keeps the true one.
    THistogram H;
    H.Record(uint64_t{1} << 60);
    EXPECT_EQ(THistogram::IndexOf(uint64_t{1} << 60), THistogram::Buckets - 1);
    EXPECT_EQ(H.CountAt(THistogram::Buckets - 1), 1u);
    EXPECT_EQ(H.Max(), uint64_t{1} << 60);
    EXPECT_EQ(H.Percentile(50), uint64_t{1} << 60);
}

// ---- percentiles --------------------------------------------------------------

// The percentiles the report gives, as exact fractions: the oracle of the
// ranks, in integers and independent of the histogram's own arithmetic.
struct Fraction {
    double Percent;
    uint64_t Num, Den;
};
constexpr Fraction ReportedFractions[] = {{50, 1, 2},           {90, 9, 10},           {99, 99, 100},
                                          {99.9, 999, 1000},    {99.99, 9999, 10000}, {99.999, 99999, 100000},
                                          {0.001, 1, 100000},   {100, 1, 1}};

// The rank of a percentile is ceil(p * N) for every N up to 100,000 (a
// product in floating point rounds 99.9 % of 1,000 up to rank 1,000, the
// maximum, and misses so for 98 values of N in that range).
TEST(Histogram, RankIsTheCeilingOfTheExactProduct) {
    for (const Fraction& F : ReportedFractions)
        for (uint64_t N = 1; N <= 100'000; ++N) {
            const uint64_t Exact = std::max<uint64_t>(1, (N * F.Num + F.Den - 1) / F.Den);
            ASSERT_EQ(THistogram::RankOf(F.Percent, N), Exact) << F.Percent << " % of " << N;
        }
    EXPECT_EQ(THistogram::RankOf(99.9, uint64_t{1} << 50), ((uint64_t{1} << 50) * 999 + 999) / 1000);
    EXPECT_EQ(THistogram::RankOf(50, 0), 0u);
}

// 1..100,000 in a shuffled order: each percentile is the value of its rank,
// or above it by at most its bucket's width; the ends are exact.
TEST(Histogram, PercentilesOfAKnownSet) {
    THistogram H;
    std::vector<uint64_t> Values;
    for (uint64_t V = 1; V <= 100'000; ++V) Values.push_back((V * 7919) % 100'000 + 1);
    for (uint64_t V : Values) H.Record(V);
    EXPECT_EQ(H.Samples(), 100'000u);
    EXPECT_EQ(H.Min(), 1u);
    EXPECT_EQ(H.Max(), 100'000u);
    EXPECT_DOUBLE_EQ(H.Mean(), 50'000.5);
    std::sort(Values.begin(), Values.end());
    for (const Fraction& F : ReportedFractions) {
        const uint64_t Exact = Values[(100'000 * F.Num + F.Den - 1) / F.Den - 1];
        const uint64_t Got = H.Percentile(F.Percent);
        EXPECT_GE(Got, Exact) << F.Percent;
        EXPECT_LE(Got, Exact + Exact / 64) << F.Percent;
        EXPECT_EQ(THistogram::IndexOf(Got), THistogram::IndexOf(Exact)) << F.Percent;
    }
    EXPECT_EQ(H.Percentile(100), 100'000u);
    EXPECT_EQ(H.Percentile(0), 1u);
    EXPECT_EQ(THistogram().Percentile(50), 0u);
}

// 1,000 values: p99.9 is the 999th, not the maximum far above it.
TEST(Histogram, TheNinetyNinePointNinthOfAThousandIsNotTheMaximum) {
    THistogram H;
    for (uint64_t V = 1; V <= 999; ++V) H.Record(580 + V % 8);
    H.Record(5641);
    EXPECT_LE(H.Percentile(99.9), 591u);
    EXPECT_EQ(H.Percentile(100), 5641u);
}

// A small set whose percentiles sit in single-value buckets: exact.
TEST(Histogram, PercentilesOfASmallSetAreExact) {
    THistogram H;
    for (uint64_t V : {5, 1, 4, 2, 3, 100, 7, 6, 9, 8}) H.Record(V);
    EXPECT_EQ(H.Percentile(10), 1u);
    EXPECT_EQ(H.Percentile(50), 5u);
    EXPECT_EQ(H.Percentile(51), 6u);
    EXPECT_EQ(H.Percentile(90), 9u);
    EXPECT_EQ(H.Percentile(90.1), 100u);
}

// ---- merge --------------------------------------------------------------------

TEST(Histogram, MergeEqualsRecordingBoth) {
    // B alone has the smallest value and the first bucket.
    THistogram A, B, Both;
    for (uint64_t V = 0; V < 5000; ++V) {
        const uint64_t X = V * V % 1'000'003 + 1000, Y = V * 131;
        A.Record(X);
        B.Record(Y);
        Both.Record(X);
        Both.Record(Y);
    }
    THistogram Empty;
    A.Merge(Empty);
    A.Merge(B);
    EXPECT_EQ(A.Samples(), Both.Samples());
    EXPECT_EQ(A.Min(), Both.Min());
    EXPECT_EQ(A.Max(), Both.Max());
    EXPECT_DOUBLE_EQ(A.Mean(), Both.Mean());
    for (size_t I = 0; I < THistogram::Buckets; ++I) ASSERT_EQ(A.CountAt(I), Both.CountAt(I)) << I;
    for (double P : {50.0, 99.0, 99.99}) EXPECT_EQ(A.Percentile(P), Both.Percentile(P));
}

// ---- a timed call -----------------------------------------------------------

// A call is filed by its own thread's freeze count first, then by its result.
TEST(TimedCall, FilesACallByTheFreezeMarkThenByItsResult) {
    rbbench::TLatencySlot Slot;
    std::atomic<uint64_t> Freezes{0};
    uint64_t End = 0;
    EXPECT_EQ(rbbench::TimedCall(Slot, Freezes, End, [](uint64_t) { return 1; }, 1000), 1);
    EXPECT_EQ(rbbench::TimedCall(Slot, Freezes, End, [](uint64_t) { return 0; }, 1000), 0);
    EXPECT_EQ(rbbench::TimedCall(Slot, Freezes, End, [](uint64_t) { return 0; }, 1000), 0);
    rbbench::TimedCall(
        Slot, Freezes, End,
        [&](uint64_t) {
            Freezes.fetch_add(1);  // as the freeze handler does
            return 1;
        },
        1000);
    EXPECT_EQ(Slot.Moved.Samples(), 1u);
    EXPECT_EQ(Slot.Waited.Samples(), 2u);
    EXPECT_EQ(Slot.Frozen.Samples(), 1u);
    EXPECT_GT(End, 0u);
}

// A freeze that begins at a counter reading: the reading may fall before or
// after it, and only the call's length tells which. A scripted counter
// reads Start, then End; the freeze mark rises inside the first or the
// second reading (before the value is taken) or inside the call. The
// shortest freeze is 1,000 ticks.
struct EdgeCase {
    const char* Name;
    int FreezeAt;  // 0: within the Start reading, 1: within the call, 2: within the End reading
    uint64_t Took;
    bool Frozen;
};
void PrintTo(const EdgeCase& C, std::ostream* Os) { *Os << C.Name; }

class FreezeAtTheEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(FreezeAtTheEdge, FilesTheCallAsFrozenOnlyWhenTheFreezeFellWithinIt) {
    const EdgeCase& C = GetParam();
    rbbench::TLatencySlot Slot;
    std::atomic<uint64_t> Freezes{0};
    int Reading = 0;
    const auto Clock = [&]() -> uint64_t {
        const int K = Reading++;
        if (C.FreezeAt != 1 && K == C.FreezeAt / 2) Freezes.fetch_add(1);
        return K == 0 ? 5000 : 5000 + C.Took;
    };
    uint64_t End = 0;
    rbbench::TimedCall(
        Slot, Freezes, End,
        [&](uint64_t) {
            if (C.FreezeAt == 1) Freezes.fetch_add(1);
            return 1;
        },
        1000, Clock);
    EXPECT_EQ(Reading, 2);
    EXPECT_EQ(Slot.Frozen.Samples(), C.Frozen ? 1u : 0u);
    EXPECT_EQ(Slot.Moved.Samples(), C.Frozen ? 0u : 1u);
    EXPECT_EQ((C.Frozen ? Slot.Frozen : Slot.Moved).Max(), C.Took);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FreezeAtTheEdge,
    testing::Values(EdgeCase{"BeforeTheStartShortCall", 0, 40, false},  // frozen before the call began
                    EdgeCase{"AtTheStartLongCall", 0, 250'000, true},   // the reading came after the freeze began
                    EdgeCase{"WithinTheCall", 1, 40, true},
                    EdgeCase{"AtTheEndLongCall", 2, 250'000, true},
                    EdgeCase{"AfterTheEndShortCall", 2, 40, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The freeze injector's handler raises the frozen thread's own count.
TEST(TimedCall, TheFreezeHandlerMarksItsThread) {
    const std::atomic<uint64_t>& Mine = rbstress::FreezeInjector::FreezesOfThisThread();
    const uint64_t Before = Mine.load();
    rbstress::FreezeOptions O;
    O.MinFreezeMs = 0.01;
    O.MaxFreezeMs = 0.05;
    O.MeanGapMs = 0.5;
    rbstress::FreezeInjector Injector(O);
    std::atomic<uint64_t> Other{0};
    std::thread Bystander([&] { Other = rbstress::FreezeInjector::FreezesOfThisThread().load(); });
    Bystander.join();
    {
        rbstress::FreezeInjector::Registration Registered(&Injector);
        Injector.Start();
        // Bounded: at a freeze every millisecond on average, 10 s is far more
        // than needed.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Mine.load(std::memory_order_relaxed) == Before && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::yield();
        Injector.Stop();
    }
    EXPECT_GT(Mine.load(), Before);
    EXPECT_EQ(Injector.FreezesInjected(), Mine.load() - Before);
    EXPECT_EQ(Other.load(), 0u);  // another thread's count is its own
}

// ---- offered load ------------------------------------------------------------

// A scripted counter (100 ticks a microsecond) and what the wait did: the
// schedule's send times, a sleep only while the value is further off than
// the wake-up margin (ending that margin before it is due), the last stretch
// read off the counter with a yield between readings, no wait at all for a
// value already due (a burst), and the reading it stopped at (its lateness is
// that less the due time).
TEST(Schedule, SendsAtTheScheduledTimesSleepingOnlyWhileFarOffAndInBurstsWhenLate) {
    const rbbench::TSchedule S{1000, 250.5};
    EXPECT_EQ(S.Due(1), 1000u);
    EXPECT_EQ(S.Due(2), 1250u);
    EXPECT_EQ(S.Due(5), 2002u);  // 1000 + 4 * 250.5
    ASSERT_EQ(rbbench::TWakeMargin{}.Us, 50);
    struct Case {
        uint64_t Due;
        std::vector<uint64_t> Readings;
        std::vector<uint32_t> Sleeps;  // microseconds asked for
        int Yields;
        uint64_t Stopped;  // the reading the wait returned
    };
    const Case Cases[] = {
        {1000, {0, 990, 1003}, {}, 2, 1003},               // 10 us away: no sleep, the counter read
        {1000, {950, 999, 1000}, {}, 2, 1000},             // under a microsecond: the same
        {1000, {1000}, {}, 0, 1000},                       // due now
        {1250, {4000}, {}, 0, 4000},                       // late: goes at once (values back to back)
        {5000, {0, 4900, 5000}, {}, 2, 5000},              // 50 us: inside the margin, read off the counter
        {19900, {0, 15000, 19000, 19900}, {149}, 1, 19900},  // 199 us: sleeps until 50 us before, then reads
        {100000, {0, 100005}, {950}, 0, 100005},           // woke past due: goes at once
    };
    for (const Case& C : Cases) {
        size_t At = 0;
        std::vector<uint32_t> Sleeps;
        int Yields = 0;
        rbbench::TWakeMargin Margin;
        const uint64_t Got = rbbench::WaitUntilDue(
            C.Due, 100.0, Margin, [&] { return C.Readings.at(At++); }, [&](uint32_t Us) { Sleeps.push_back(Us); },
            [] { return false; }, [&] { ++Yields; });
        EXPECT_EQ(Got, C.Stopped) << "due " << C.Due;
        EXPECT_EQ(Sleeps, C.Sleeps) << "due " << C.Due;
        EXPECT_EQ(Yields, C.Yields) << "due " << C.Due;
        EXPECT_EQ(At, C.Readings.size()) << "due " << C.Due;
    }
    // A stop request ends the wait at once.
    size_t Reads = 0;
    rbbench::TWakeMargin Margin;
    EXPECT_EQ(rbbench::WaitUntilDue(
                  1'000'000, 100.0, Margin, [&] { return ++Reads; }, [](uint32_t) { FAIL() << "slept"; },
                  [] { return true; }, [] { FAIL() << "yielded"; }),
              1u);
}

// The margin follows how late this thread's sleeps wake: a late wake-up
// raises it by a quarter of the difference, an early one lowers it by a
// fiftieth, within 2 us to 2 ms; the next sleep ends that much before its
// value is due.
TEST(Schedule, TheWakeUpMarginLearnsFromTheThreadsOwnSleeps) {
    rbbench::TWakeMargin M;
    M.Woke(250);  // 200 past the margin of 50
    EXPECT_DOUBLE_EQ(M.Us, 100);
    M.Woke(0);
    EXPECT_DOUBLE_EQ(M.Us, 98);
    for (int I = 0; I < 100; ++I) M.Woke(1e6);
    EXPECT_DOUBLE_EQ(M.Us, rbbench::TWakeMargin::MostUs);
    for (int I = 0; I < 2000; ++I) M.Woke(0);
    EXPECT_DOUBLE_EQ(M.Us, rbbench::TWakeMargin::LeastUs);

    // A wait that wakes 300 us late asks the next sleep to end later before its due time.
    rbbench::TWakeMargin Learned;
    std::vector<uint64_t> Readings = {0, 125000, 200000};  // asked 950 us, slept 1250: 300 late
    size_t At = 0;
    std::vector<uint32_t> Sleeps;
    auto Clock = [&] { return Readings.at(At++); };
    auto Sleep = [&](uint32_t Us) { Sleeps.push_back(Us); };
    rbbench::WaitUntilDue(100000, 100.0, Learned, Clock, Sleep, [] { return false; }, [] {});
    EXPECT_DOUBLE_EQ(Learned.Us, 50 + (300 - 50) / 4.0);
    Readings = {300000, 399000, 400000};
    At = 0;
    rbbench::WaitUntilDue(400000, 100.0, Learned, Clock, Sleep, [] { return false; }, [] {});
    EXPECT_EQ(Sleeps, (std::vector<uint32_t>{950, 887}));  // 1000 - 112.5 margin
}

// The shortfall from each writer's send times on a scripted clock (a tick a
// nanosecond, 4,000 values a second: a period of 250,000 ticks, 8,000 values
// in 1.99975 s): n values span n - 1 periods from the first send to the
// last; the share is the writers' achieved rates over the offered; short
// below 90 %, with its line. A writer stalled 200 ms at the end of two
// seconds keeps 90.9 %; 250 ms is short.
TEST(RateShortfall, TheShareAndTheShortLineFollowTheSendTimes) {
    constexpr double Offered = 4000, Period = 250'000;
    struct Writer {
        int64_t Sent;
        uint64_t LateAtLast;  // ticks behind the schedule at its last send
    };
    struct Case {
        const char* Name;
        std::vector<Writer> Writers;
        double Share;
        bool Short;
    };
    const Case Cases[] = {
        {"on time", {{8000, 0}, {8000, 0}}, 1.0, false},
        {"one 200 ms late", {{8000, 200'000'000}, {8000, 0}}, (1.99975 / 2.19975 + 1) / 2, false},
        {"both 200 ms late", {{8000, 200'000'000}, {8000, 200'000'000}}, 1.99975 / 2.19975, false},
        {"both 250 ms late", {{8000, 250'000'000}, {8000, 250'000'000}}, 1.99975 / 2.24975, true},
        {"half the rate", {{8000, 1'999'750'000}}, 0.5, true},
        {"one value says nothing of a rate", {{1, 0}}, 1.0, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        rbbench::TRateFigures F;
        F.Offered = Offered;
        F.TicksPerNs = 1;
        const uint64_t Start = 1'000'000;
        for (const Writer& W : C.Writers) {
            rbbench::TRateFigures::TWriter Fig;
            Fig.Sent = W.Sent;
            const uint64_t Due = rbbench::TSchedule{Start, Period}.Due(static_cast<uint32_t>(W.Sent));
            Fig.Achieved = rbbench::AchievedRate(W.Sent, Start, Due + W.LateAtLast, F.TicksPerNs, Offered);
            F.Writers.push_back(Fig);
        }
        EXPECT_NEAR(F.AchievedShare(), C.Share, 1e-9);
        EXPECT_EQ(F.Short(), C.Short);
        const std::vector<std::string> Lines = rbbench::RateLines(F);
        EXPECT_EQ(Lines.size(), C.Short ? 2u : 1u);
        if (C.Short) {
            EXPECT_EQ(Lines[1].rfind("Short of the offered load: the writers sent at ", 0), 0u) << Lines[1];
        }
    }
}

// Both ages of a writer's values from a scripted schedule: from the send time
// the schedule gave (so a late send counts) and from the Insert; a value whose
// writer was frozen in its Insert counts in the whole only; a value never
// removed counts nowhere.
TEST(RateAges, FromTheScheduleAndFromTheInsertWithFrozenInsertsKeptApart) {
    const rbbench::TAgeStamps Sampling(1, 5);
    ASSERT_EQ(Sampling.Every(), 1u);
    const rbbench::TSchedule S{1000, 100};  // due 1000, 1100, 1200, 1300, 1400
    std::vector<uint64_t> Stamps(Sampling.PerWriter()), Removed(Sampling.PerWriter());
    std::vector<uint8_t> Frozen(Sampling.PerWriter());
    // value:            1     2     3     4     5
    const uint64_t Insert[] = {1000, 1150, 1200, 1500, 1400};
    const uint64_t End[] = {1040, 1170, 1900, 1530, 0};
    for (uint32_t Seq = 1; Seq <= 5; ++Seq) {
        Stamps[Sampling.IndexOf(Seq)] = Insert[Seq - 1];
        Removed[Sampling.IndexOf(Seq)] = End[Seq - 1];
    }
    Frozen[Sampling.IndexOf(3)] = 1;
    rbbench::TRateFigures F;
    rbbench::AgeWriterValues(S, 5, Sampling, Stamps.data(), Removed.data(), Frozen.data(), F);
    // From the schedule: 40, 70, 700, 230 (value 4 was sent 200 late).
    EXPECT_EQ(F.AgeScheduled.Samples(), 4u);
    EXPECT_EQ(F.AgeScheduled.Min(), 40u);
    EXPECT_EQ(F.AgeScheduled.Max(), 700u);
    EXPECT_EQ(F.FrozenInserts, 1);
    // The others: values 1, 2 and 4; from the schedule 40, 70, 230; from the
    // Insert 40, 20, 30.
    EXPECT_EQ(F.OthersScheduled.Samples(), 3u);
    EXPECT_EQ(F.OthersScheduled.Max(), 230u);
    EXPECT_EQ(F.OthersScheduled.Mean(), (40.0 + 70 + 230) / 3);
    EXPECT_EQ(F.OthersInsert.Samples(), 3u);
    EXPECT_EQ(F.OthersInsert.Min(), 20u);
    EXPECT_EQ(F.OthersInsert.Max(), 40u);
}

// n values span n - 1 periods: 1,001 values a second apart at 1 tick per ns
// is 1 value per second; one value says nothing (the offered rate).
TEST(RateAges, AchievedRateCountsThePeriodsBetweenSends) {
    EXPECT_DOUBLE_EQ(rbbench::AchievedRate(1001, 5, 5 + 1000 * uint64_t{1'000'000'000}, 1.0, 7), 1.0);
    EXPECT_DOUBLE_EQ(rbbench::AchievedRate(11, 0, 1'000'000, 2.0, 7), 20'000.0);
    EXPECT_DOUBLE_EQ(rbbench::AchievedRate(1, 0, 0, 1.0, 7), 7.0);
}

// The writer's part notes, per value, whether the writer was frozen in its
// Insert: a call filed as frozen between the value's send and its
// Inserted marks that value, and no other.
TEST(RateAges, TheWriterMarksTheValuesWhoseInsertWasFrozen) {
    rbbench::TRunBoard Board(1, 1, 4, false, true, {}, 1e6);
    ASSERT_NE(Board.Rate, nullptr);
    rbbench::TRateLoop::TWriter W;
    W.Attach(Board, Board.WriterSlots[0], 1);
    const auto Flag = [&](uint32_t Seq) { return Board.Rate->Frozen[Board.Stamps->IndexOf(Seq)]; };
    W.Send(1);
    W.Inserted(1);
    W.Send(2);
    Board.WriterSlots[0].Latency->Frozen.Record(500'000);  // a frozen attempt of value 2
    W.Inserted(2);
    W.Send(3);
    W.Inserted(3);
    EXPECT_EQ(Flag(1), 0);
    EXPECT_EQ(Flag(2), 1);
    EXPECT_EQ(Flag(3), 0);
    EXPECT_EQ(Board.WriterSlots[0].Rate->Late.Samples(), 3u);
}

// ---- value-age stamps ---------------------------------------------------------

TEST(AgeStamps, EveryValueUnderTheCapEveryKthAbove) {
    const rbbench::TAgeStamps All(4, 1000, 4 * 1001 * 8);
    EXPECT_EQ(All.Every(), 1u);
    EXPECT_TRUE(All.Stamped(1));
    EXPECT_EQ(All.IndexOf(1000), 1000u);
    const rbbench::TAgeStamps Half(4, 1000, 4 * 1001 * 8 - 1);
    EXPECT_EQ(Half.Every(), 2u);
    EXPECT_FALSE(Half.Stamped(1));
    EXPECT_TRUE(Half.Stamped(1000));
    EXPECT_LT(Half.IndexOf(1000), Half.PerWriter());
    const rbbench::TAgeStamps Big(128, 33'554'431, 1 << 20);
    EXPECT_EQ(Big.Every(), 32768u);
    EXPECT_LE(128 * Big.PerWriter() * 8, uint64_t{1} << 20);
}

// A reader ages a value by its writer's stamp of that sequence number, and
// ages no value that no writer sent (nothing read outside the stamps).
TEST(AgeStamps, AReaderAgesByTheValuesWriterAndSequenceNumber) {
    rbbench::TRunBoard Board(3, 1, 10, false, true);
    const peers::TValueCode& Code = *Board.Code;
    Board.Stamps->Of(0)[Board.Stamps->IndexOf(3)] = 0;  // long ago
    Board.Stamps->Of(1)[Board.Stamps->IndexOf(3)] = rbbench::Ticks();
    struct TOneValue {
        int32_t Next = 0;
        int32_t Remove(int32_t& Value) noexcept {
            Value = Next;
            return 1;
        }
    } Queue;
    rbbench::TReaderProbe<rbbench::TLatencyLoop> Probe(Board);
    Probe.Attach(1);
    const auto AgeOf = [&](int32_t Value) {
        const THistogram Before = Board.ReaderSlots[0].Latency->Age;
        Queue.Next = Value;
        int32_t Got = 0;
        Probe.Remove(Queue, Got);
        Probe.Removed(Got, 1);
        const THistogram& After = Board.ReaderSlots[0].Latency->Age;
        return After.Samples() == Before.Samples() ? std::optional<uint64_t>() : After.Max();
    };
    const auto Recent = AgeOf(Code.Encode(1, 3));
    ASSERT_TRUE(Recent);
    const auto Old = AgeOf(Code.Encode(0, 3));
    ASSERT_TRUE(Old);
    EXPECT_LT(*Recent * 1000, *Old);
    // Sequence number 0, past --links, a writer that does not exist.
    for (int32_t Invented : {Code.Encode(1, 0), Code.Encode(1, 11), Code.Encode(3, 3)})
        EXPECT_FALSE(AgeOf(Invented)) << Invented;
}

// The table's note on sampled ages: "every 2nd value", grouped and with the
// right ordinal.
TEST(LatencyTable, SaysWhichValuesAgesWereTaken) {
    for (const auto& [Every, Text] : std::vector<std::pair<uint32_t, std::string>>{
             {2, "taken of every 2nd value"}, {4, "taken of every 4th value"}, {32, "taken of every 32nd value"},
             {32768, "taken of every 32,768th value"}}) {
        rbbench::TQueueLatency Q;
        Q.Queue = "ours";
        Q.Figures.AgeEvery = Every;
        Q.Figures.TicksPerNs = 1;
        Q.Figures.Age.Record(100);
        EXPECT_NE(rbbench::LatencyTable({Q}).find(Text), std::string::npos) << rbbench::LatencyTable({Q});
    }
}

// ---- placement ----------------------------------------------------------------

struct PlaceCase {
    rbbench::TPin Pin;
    int32_t Writers, Readers;
    std::vector<int> Cpus;
    std::vector<int> WriterCpus, ReaderCpus;
    const char* Error;
};
// Shown by the test runner in place of the case's bytes: pin, shape and CPUs.
void PrintTo(const PlaceCase& C, std::ostream* Os) {
    *Os << (C.Pin == rbbench::TPin::None ? "none" : C.Pin == rbbench::TPin::Split ? "split" : "spread") << ' '
        << C.Writers << "w" << C.Readers << "r on " << C.Cpus.size() << " CPUs" << (*C.Error ? ", refused" : "");
}

class Placement : public testing::TestWithParam<PlaceCase> {};

TEST_P(Placement, PlacesOrRefuses) {
    const PlaceCase& C = GetParam();
    const rbbench::TPlacement P = rbbench::Place(C.Pin, C.Writers, C.Readers, C.Cpus);
    EXPECT_EQ(P.Error, C.Error);
    EXPECT_EQ(P.Writers, C.WriterCpus);
    EXPECT_EQ(P.Readers, C.ReaderCpus);
}

using rbbench::TPin;
INSTANTIATE_TEST_SUITE_P(
    Table, Placement,
    testing::Values(
        PlaceCase{TPin::None, 2, 1, {0, 1}, {}, {}, ""},
        PlaceCase{TPin::Split, 4, 1, {0, 1}, {0, 0, 0, 0}, {1}, ""},
        PlaceCase{TPin::Split, 3, 3, {2, 3, 5, 7}, {2, 3, 2}, {5, 7, 5}, ""},
        PlaceCase{TPin::Split, 1, 2, {4, 6, 8}, {4}, {6, 8}, ""},  // an odd CPU goes to the readers
        PlaceCase{TPin::Spread, 2, 2, {0, 1, 2}, {0, 1}, {2, 0}, ""},
        PlaceCase{TPin::Spread, 3, 1, {9}, {9, 9, 9}, {9}, ""},
        PlaceCase{TPin::Split, 4, 1, {3}, {}, {},
                  "--pin split needs at least 2 CPUs, one for the writers and one for the readers; this process "
                  "may use 1 (CPU 3)"},
        PlaceCase{TPin::Spread, 1, 1, {}, {}, {}, "--pin spread: the CPUs this process may use are unknown"}),
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

}  // namespace
