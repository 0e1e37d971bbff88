// Batches: InsertMany and RemoveMany. What fits goes in, one commit per
// batch; a writer that loses its side in the middle of a batch leaves nothing
// of its own behind; under many threads with mixed batch sizes every value
// arrives exactly once, each writer's in order, and each batch as one
// unbroken run in the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QueueTestSupport.h"
#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingBuffer.h"

using namespace ringbuffer;

namespace {

template <typename Queue>
std::vector<int32_t> Drain(Queue& Q) {
    std::vector<int32_t> Out;
    int32_t V;
    while (Q.Remove(V) > 0) Out.push_back(V);
    return Out;
}

void Calibrated() {
    if (SpinTimeout.load() == 0) StartupRingBufferModule();
}

}  // namespace

TEST(Batch, WhatFitsGoesInAndWhatIsThereComesOut) {
    rbtest::ForEachLayout([&]<typename Queue>() {
        Calibrated();
        Queue Q;
        Q.Initialize(5);
        const int32_t Values[] = {1, 2, 3, 4, 5, 6, 7};
        EXPECT_EQ(Q.InsertMany(Values, 0), 0);
        EXPECT_EQ(Q.InsertMany(Values, -3), 0);
        EXPECT_EQ(Q.InsertMany(Values, 2), 2);
        EXPECT_EQ(Q.InsertMany(Values + 2, 5), 3) << "a batch longer than the room inserts what fits";
        EXPECT_EQ(Q.Count(), 5);
        EXPECT_EQ(Q.InsertMany(Values, 1), 0) << "full: nothing inserted";

        int32_t Out[8] = {};
        EXPECT_EQ(Q.RemoveMany(Out, 0), 0);
        EXPECT_EQ(Q.RemoveMany(Out, -1), 0);
        EXPECT_EQ(Q.RemoveMany(Out, 2), 2);
        EXPECT_EQ(Out[0], 1);
        EXPECT_EQ(Out[1], 2);
        // Across the end of the ring: 3, 4, 5 stay, 6 and 7 wrap round.
        EXPECT_EQ(Q.InsertMany(Values + 5, 2), 2);
        EXPECT_EQ(Q.RemoveMany(Out, 8), 5) << "up to Max of what is there";
        EXPECT_EQ(std::vector<int32_t>(Out, Out + 5), (std::vector<int32_t>{3, 4, 5, 6, 7}));
        EXPECT_EQ(Q.RemoveMany(Out, 8), 0) << "empty";
        EXPECT_EQ(Q.Header()->WriteTag(), 0u);
        EXPECT_EQ(Q.Header()->ReadTag(), 0u);

        // A batch of the whole length into an empty ring, and single calls after.
        const int32_t Five[] = {10, 11, 12, 13, 14};
        EXPECT_EQ(Q.InsertMany(Five, 5), 5);
        int32_t V = 0;
        EXPECT_EQ(Q.Remove(V), 5);
        EXPECT_EQ(V, 10);
        EXPECT_EQ(Q.Insert(15), 5);
        EXPECT_EQ(Drain(Q), (std::vector<int32_t>{11, 12, 13, 14, 15}));
    });
}

// ---- a writer or reader stalled in the middle of its batch ----------------

namespace {

// Holds the thread that owns it the Nth time it reaches Point.
struct NthPause {
    PausePoint Point;
    int Nth;
    int Seen = 0;
    std::atomic<bool> Paused{false};
    std::atomic<bool> Released{false};
};
thread_local NthPause* MyPause = nullptr;

void PauseAtNth(PausePoint Point) {
    NthPause* P = MyPause;
    if (P == nullptr || P->Point != Point || ++P->Seen != P->Nth) return;
    P->Paused.store(true);
    while (!P->Released.load()) std::this_thread::yield();
}

struct MidBatch {
    const char* Name;
    PausePoint Point;
    int Nth;
};
void PrintTo(const MidBatch& C, std::ostream* Os) { *Os << C.Name; }

class BatchTakeover : public ::testing::TestWithParam<MidBatch> {
protected:
    rbtest::ScopedSpinTimeout FTimeout{100'000};
    void SetUp() override { PauseHook.store(&PauseAtNth); }
    void TearDown() override { PauseHook.store(nullptr); }
};

}  // namespace

// Writer A stalls at a point of its batch of three; writer B takes the side
// over and commits its batch of two; A resumes, finds a slot or the side no
// longer its own, starts over, and its batch goes in whole after B's.
TEST_P(BatchTakeover, AWriterStalledInItsBatchLeavesNothingBehind) {
    rbtest::ForEachLayout([&]<typename Queue>() {
        Queue Q;
        Q.Initialize(8);
        NthPause Pause{GetParam().Point, GetParam().Nth};
        int32_t AResult = -1;
        std::thread A([&] {
            MyPause = &Pause;
            const int32_t Mine[] = {101, 102, 103};
            AResult = Q.InsertMany(Mine, 3);
            MyPause = nullptr;
        });
        while (!Pause.Paused.load()) std::this_thread::yield();

        const int32_t Theirs[] = {201, 202};
        EXPECT_EQ(Q.InsertMany(Theirs, 2), 2);
        Pause.Released.store(true);
        A.join();
        EXPECT_EQ(AResult, 3);
        EXPECT_EQ(Drain(Q), (std::vector<int32_t>{201, 202, 101, 102, 103}));
    });
}

INSTANTIATE_TEST_SUITE_P(Points, BatchTakeover,
                         ::testing::Values(MidBatch{"TookSide", PausePoint::InsertTookSide, 1},
                                           MidBatch{"AfterFirstStamp", PausePoint::InsertStamped, 1},
                                           MidBatch{"AfterLastStamp", PausePoint::InsertStamped, 3},
                                           MidBatch{"Checked", PausePoint::InsertChecked, 1},
                                           MidBatch{"AfterFirstValue", PausePoint::InsertWroteValue, 1},
                                           MidBatch{"AfterSecondValue", PausePoint::InsertWroteValue, 2},
                                           MidBatch{"BeforeCommit", PausePoint::InsertWroteValue, 3}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Reader A stalls after reading its batch, before its commit; reader B takes
// the side over and removes the oldest two; A's commit is refused, and it
// starts over with what is left.
TEST(BatchTakeoverOfAReader, AReaderStalledBeforeItsCommitTakesWhatIsLeft) {
    rbtest::ForEachLayout([&]<typename Queue>() {
        Calibrated();
        rbtest::ScopedSpinTimeout Timeout{100'000};
        PauseHook.store(&PauseAtNth);
        Queue Q;
        Q.Initialize(8);
        const int32_t Values[] = {1, 2, 3, 4};
        ASSERT_EQ(Q.InsertMany(Values, 4), 4);
        NthPause Pause{PausePoint::RemoveReadValue, 1};
        int32_t AOut[4] = {};
        int32_t AResult = -1;
        std::thread A([&] {
            MyPause = &Pause;
            AResult = Q.RemoveMany(AOut, 3);
            MyPause = nullptr;
        });
        while (!Pause.Paused.load()) std::this_thread::yield();
        int32_t BOut[2] = {};
        EXPECT_EQ(Q.RemoveMany(BOut, 2), 2);
        Pause.Released.store(true);
        A.join();
        PauseHook.store(nullptr);
        EXPECT_EQ(std::vector<int32_t>(BOut, BOut + 2), (std::vector<int32_t>{1, 2}));
        ASSERT_EQ(AResult, 2);
        EXPECT_EQ(std::vector<int32_t>(AOut, AOut + 2), (std::vector<int32_t>{3, 4}));
    });
}

// ---- many threads, mixed batch sizes -------------------------------------

namespace {

// A value: writer in bits 28..30, "first of its batch" in bit 27, the
// writer's sequence number 1, 2, ... in bits 0..26.
constexpr int32_t FirstOfBatch = 1 << 27;
constexpr int32_t Encode(int Writer, int32_t Seq) { return (Writer << 28) | Seq; }
constexpr int WriterOf(int32_t V) { return (V >> 28) & 7; }
constexpr int32_t SeqOf(int32_t V) { return V & (FirstOfBatch - 1); }

struct MixCase {
    int Writers, Readers;
    int32_t Length;
};
void PrintTo(const MixCase& C, std::ostream* Os) {
    *Os << C.Writers << "w_" << C.Readers << "r_len" << C.Length;
}

class BatchMix : public ::testing::TestWithParam<MixCase> {};

}  // namespace

// Writers insert with batch sizes 1, 2, Length - 1, Length and Length + 3 in
// turn, readers remove with the same sizes. Each reader's stream must hold
// each writer's values in increasing order; with one reader, the stream is the
// queue's order, and a value that does not begin a batch must follow its
// writer's previous value directly.
struct MixCounts {
    int64_t Lost = 0, Duplicated = 0, Reordered = 0, Broken = 0, Strange = 0;
};

template <typename Queue>
MixCounts RunMix(const MixCase& C) {
    Queue Q;
    Q.Initialize(C.Length);
    const int32_t PerWriter = 400 * RB_STRESS_SCALE;
    const std::vector<int32_t> Sizes = {1, 2, C.Length - 1 > 0 ? C.Length - 1 : 1, C.Length, C.Length + 3};
    std::atomic<int> WritersDone{0};
    std::vector<std::vector<int32_t>> Streams(C.Readers);
    std::vector<std::thread> Threads;
    for (int W = 0; W < C.Writers; ++W)
        Threads.emplace_back([&, W] {
            std::vector<int32_t> Batch;
            size_t Turn = static_cast<size_t>(W);
            for (int32_t Next = 1; Next <= PerWriter;) {
                const int32_t Want = std::min<int32_t>(Sizes[Turn++ % Sizes.size()], PerWriter - Next + 1);
                Batch.clear();
                for (int32_t I = 0; I < Want; ++I) Batch.push_back(Encode(W, Next + I) | (I == 0 ? FirstOfBatch : 0));
                const int32_t Done = Q.InsertMany(Batch.data(), Want);
                if (Done == 0) std::this_thread::yield();
                Next += Done;
            }
            WritersDone.fetch_add(1);
        });
    for (int R = 0; R < C.Readers; ++R)
        Threads.emplace_back([&, R] {
            std::vector<int32_t> Out(static_cast<size_t>(C.Length) + 3);
            size_t Turn = static_cast<size_t>(R);
            for (;;) {
                const bool Finished = WritersDone.load() == C.Writers;
                const int32_t Got = Q.RemoveMany(Out.data(), Sizes[Turn++ % Sizes.size()]);
                Streams[R].insert(Streams[R].end(), Out.begin(), Out.begin() + Got);
                if (Got == 0) {
                    if (Finished) break;
                    std::this_thread::yield();
                }
            }
        });
    for (auto& T : Threads) T.join();

    std::vector<std::vector<int>> Seen(C.Writers, std::vector<int>(PerWriter + 1, 0));
    int64_t Reordered = 0, Broken = 0, Strange = 0;
    for (const auto& Stream : Streams) {
        std::vector<int32_t> Last(C.Writers, 0);
        int32_t Previous = 0;
        for (const int32_t V : Stream) {
            const int W = WriterOf(V);
            const int32_t S = SeqOf(V);
            if (W >= C.Writers || S < 1 || S > PerWriter) {
                ++Strange;
                continue;
            }
            ++Seen[W][S];
            if (S <= Last[W]) ++Reordered;
            Last[W] = S;
            // One reader sees the queue's order: inside a batch, each value
            // directly after its writer's previous one.
            if (C.Readers == 1 && (V & FirstOfBatch) == 0 &&
                (WriterOf(Previous) != W || SeqOf(Previous) != S - 1))
                ++Broken;
            Previous = V;
        }
    }
    int64_t Lost = 0, Duplicated = 0;
    for (int W = 0; W < C.Writers; ++W)
        for (int32_t S = 1; S <= PerWriter; ++S) {
            if (Seen[W][S] == 0) ++Lost;
            if (Seen[W][S] > 1) ++Duplicated;
        }
    EXPECT_EQ(Q.Count(), 0);
    return MixCounts{Lost, Duplicated, Reordered, Broken, Strange};
}

TEST_P(BatchMix, EveryValueOnceInOrderAndEachBatchUnbroken) {
    Calibrated();
    // Rounds for about half a second, the two layouts in turn: on two CPUs
    // two writers meet inside each other's batches only now and then.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    MixCounts Sum;
    int Rounds = 0;
    do {
#if RB_HAS_SPLIT_LAYOUT
        const MixCounts R = Rounds % 2 == 0 ? RunMix<TkoRingBuffer>(GetParam()) : RunMix<TkoSplitRingBuffer>(GetParam());
#else
        const MixCounts R = RunMix<TkoRingBuffer>(GetParam());
#endif
        Sum.Lost += R.Lost;
        Sum.Duplicated += R.Duplicated;
        Sum.Reordered += R.Reordered;
        Sum.Broken += R.Broken;
        Sum.Strange += R.Strange;
    } while (++Rounds < 20 && std::chrono::steady_clock::now() < Until);
    EXPECT_EQ(Sum.Lost, 0);
    EXPECT_EQ(Sum.Duplicated, 0);
    EXPECT_EQ(Sum.Reordered, 0);
    EXPECT_EQ(Sum.Broken, 0) << "values of a batch with another writer's between them";
    EXPECT_EQ(Sum.Strange, 0) << "values no writer sent";
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchMix,
                         ::testing::Values(MixCase{4, 1, 8}, MixCase{3, 1, 2}, MixCase{2, 1, 64}, MixCase{2, 1, 1000},
                                           MixCase{4, 3, 16}, MixCase{2, 2, 1}, MixCase{6, 2, 100}),
                         [](const auto& Info) {
                             std::ostringstream Os;
                             PrintTo(Info.param, &Os);
                             return Os.str();
                         });
