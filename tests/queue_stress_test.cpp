// Many writers and readers on one queue: every value arrives exactly once and
// each reader sees each writer's values in increasing order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "QueueTestSupport.h"
#include "platform/Affinity.h"
#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SplitRingBuffer.h"

using namespace ringbuffer;

namespace {

// SpinTimeout of a run: the calibrated one, or a fixed value.
enum class Timeout { Calibrated, Zero, LargestWrapped };

struct StressCase {
    int Writers, Readers;
    int32_t Length, Links;  // Links per writer at scale 1
    Timeout Wait = Timeout::Calibrated;
};

std::ostream& operator<<(std::ostream& Os, const StressCase& C) {
    Os << C.Writers << "w_" << C.Readers << "r_len" << C.Length << "_n" << C.Links;
    if (C.Wait == Timeout::Zero) Os << "_timeout0";
    if (C.Wait == Timeout::LargestWrapped) Os << "_timeoutWrapped";
    return Os;
}

// A value carries its writer (high 8 bits) and its sequence number 1..N.
constexpr int WriterShift = 24;
constexpr int32_t Encode(int Writer, int32_t Seq) { return (Writer << WriterShift) | Seq; }

// Which layout of the queue a case runs over.
enum class Layout { Compact, Split };

class QueueStress : public ::testing::TestWithParam<std::tuple<Layout, StressCase>> {
protected:
    void SetUp() override {
        if (SpinTimeout.load() == 0) StartupRingBufferModule();
    }
};

template <typename Queue>
void RunStress(const StressCase& C);

}  // namespace

TEST_P(QueueStress, EveryValueArrivesOnceAndInWriterOrder) {
    const auto& [L, C] = GetParam();
    if (L == Layout::Compact) {
        RunStress<TkoRingBuffer>(C);
    } else {
#if RB_HAS_SPLIT_LAYOUT
        RunStress<TkoSplitRingBuffer>(C);
#else
        GTEST_SKIP() << "no split layout on this processor";
#endif
    }
}

namespace {
template <typename Queue>
void RunStress(const StressCase& C) {
    const int32_t N = C.Links * RB_STRESS_SCALE;
    ASSERT_LT(N, 1 << WriterShift);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);

    Queue Q;
    Q.Initialize(C.Length);
    // 0: every wait ends at once, so sides change hands all the time.
    // 4,294,967,292 (near the largest SpinTimeout there is): a held side is
    // taken over only after about 8.6e9 ticks, so nearly every wait ends by a
    // release.
    std::optional<rbtest::ScopedSpinTimeout> Fixed;
    if (C.Wait == Timeout::Zero) Fixed.emplace(0u);
    if (C.Wait == Timeout::LargestWrapped) Fixed.emplace(4'294'967'292u);
    std::atomic<int> Started{0}, WritersDone{0};
    std::atomic<bool> Go{false}, TimedOut{false};
    // Seen[w][seq]: how often the value arrived, over all readers.
    std::vector<std::unique_ptr<std::atomic<uint8_t>[]>> Seen(C.Writers);
    for (auto& Row : Seen) Row.reset(new std::atomic<uint8_t>[N + 1]());
    std::vector<std::string> ReaderErrors(C.Readers);
    std::vector<int64_t> Received(C.Readers, 0);

    std::vector<std::thread> Threads;
    for (int W = 0; W < C.Writers; ++W)
        Threads.emplace_back([&, W] {
            Started.fetch_add(1);
            while (!Go.load()) std::this_thread::yield();
            for (int32_t Seq = 1; Seq <= N; ++Seq) {
                while (Q.Insert(Encode(W, Seq)) == 0) {
                    if (TimedOut.load()) return;
                    std::this_thread::yield();
                }
            }
            WritersDone.fetch_add(1);
        });
    for (int R = 0; R < C.Readers; ++R)
        Threads.emplace_back([&, R] {
            std::vector<int32_t> Last(C.Writers, 0);
            std::ostringstream Errors;
            Started.fetch_add(1);
            while (!Go.load()) std::this_thread::yield();
            for (uint64_t Turn = 0;; ++Turn) {
                int32_t V;
                if (Q.Remove(V) > 0) {
                    const int W = V >> WriterShift;
                    const int32_t Seq = V & ((1 << WriterShift) - 1);
                    if (W < 0 || W >= C.Writers || Seq < 1 || Seq > N) {
                        Errors << "invented value " << V << "; ";
                        continue;
                    }
                    if (Seq <= Last[W]) Errors << "writer " << W << ": " << Seq << " after " << Last[W] << "; ";
                    Last[W] = Seq;
                    Seen[W][Seq].fetch_add(1, std::memory_order_relaxed);
                    ++Received[R];
                    continue;
                }
                if (WritersDone.load() == C.Writers && Q.Count() == 0) break;
                if ((Turn & 1023) == 0 && std::chrono::steady_clock::now() > Deadline) {
                    TimedOut.store(true);
                    break;
                }
                std::this_thread::yield();
            }
            ReaderErrors[R] = Errors.str();
        });
    while (Started.load() < C.Writers + C.Readers) std::this_thread::yield();
    Go.store(true);
    for (auto& T : Threads) T.join();

    ASSERT_FALSE(TimedOut.load()) << "run did not finish in time";
    for (int R = 0; R < C.Readers; ++R) EXPECT_EQ(ReaderErrors[R], "") << "reader " << R;
    int64_t Total = 0;
    for (int64_t X : Received) Total += X;
    EXPECT_EQ(Total, int64_t{C.Writers} * N);
    int Reported = 0;
    for (int W = 0; W < C.Writers; ++W)
        for (int32_t Seq = 1; Seq <= N; ++Seq) {
            const int Times = Seen[W][Seq].load();
            if (Times != 1 && Reported++ < 10)
                ADD_FAILURE() << "writer " << W << " value " << Seq << " arrived " << Times << " times";
        }
    EXPECT_EQ(Q.Count(), 0);
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Shapes, QueueStress,
    ::testing::Combine(::testing::Values(Layout::Compact, Layout::Split), ::testing::Values(StressCase{1, 1, 1, 2000}, StressCase{2, 2, 1, 1000}, StressCase{4, 1, 2, 2000},
                      StressCase{3, 3, 2, 2000}, StressCase{4, 1, 1000, 10000},
                      StressCase{8, 8, 1000, 2000}, StressCase{64, 64, 16, 100},
                      StressCase{128, 8, 1000, 50}, StressCase{8, 128, 2, 100},
                      StressCase{4, 4, 2, 2000, Timeout::Zero}, StressCase{16, 16, 16, 200, Timeout::Zero},
                      StressCase{3, 3, 2, 1000, Timeout::LargestWrapped})),
    [](const auto& Info) {
        std::ostringstream Os;
        Os << (std::get<0>(Info.param) == Layout::Split ? "split_" : "") << std::get<1>(Info.param);
        return Os.str();
    });

// One thread keeps the queue at 0 or 1 value (insert, remove, again) so that
// both positions move all the time; another takes Count snapshots. A snapshot
// whose two positions come from different moments shows up as a count other
// than 0 or 1 (a ReadPos newer than the WritePos beside it counts as full, an
// older one as 2). Each way of taking the snapshot is forced in turn, on a
// long ring and on a ring of 3, where a full turn of the ring is 4 removes:
// both threads share one CPU there, so the snapshot is preempted between any
// two of its instructions and the other thread turns the ring many times
// before it goes on, which a reading of the positions one after the other
// cannot tell from a ring that stood still.
struct CountRoutine {
    const char* Name;
    int32_t (*Count)(const void*) noexcept;
    bool (*Available)() noexcept;  // whether this processor can take it
    int32_t Length;
    bool OneCpu;  // both threads on one CPU
};
void PrintTo(const CountRoutine& R, std::ostream* Os) { *Os << R.Name; }

class CountSnapshot : public ::testing::TestWithParam<CountRoutine> {};

TEST_P(CountSnapshot, BothPositionsComeFromOneMoment) {
    const CountRoutine R = GetParam();
    if (!R.Available()) GTEST_SKIP() << "not on this processor";
    const std::vector<int> Cpus = platform::AllowedCpus();
    if (R.OneCpu && Cpus.empty()) GTEST_SKIP() << "the allowed CPUs are unknown";
    if (SpinTimeout.load() == 0) StartupRingBufferModule();
    TkoRingBuffer Q;
    Q.Initialize(R.Length);
    const void* const Header = Q.Header();
    std::atomic<bool> Stop{false};
    std::thread Mover([&] {
        if (R.OneCpu) (void)platform::PinCurrentThread(Cpus.front());
        int32_t V;
        while (!Stop.load(std::memory_order_relaxed)) {
            Q.Insert(1);
            Q.Remove(V);
        }
    });
    // A pin that fails leaves the case weaker, not wrong.
    if (R.OneCpu) (void)platform::PinCurrentThread(Cpus.front());
    // About a second, or this many snapshots, whichever comes first.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const int64_t MaxSnapshots = int64_t{4'000'000} * RB_STRESS_SCALE;
    int64_t Snapshots = 0, Torn = 0;
    int32_t Example = 0;
    while (Snapshots < MaxSnapshots && Torn == 0) {
        for (int I = 0; I < 4096; ++I, ++Snapshots) {
            const int32_t N = R.Count(Header);
            if (N != 0 && N != 1) {
                ++Torn;
                Example = N;
            }
        }
        if (std::chrono::steady_clock::now() > Until) break;
    }
    Stop.store(true);
    Mover.join();
    EXPECT_EQ(Torn, 0) << "a snapshot of a queue holding 0 or 1 value said " << Example << " (after "
                       << Snapshots << " snapshots)";
}

bool Always() noexcept { return true; }

INSTANTIATE_TEST_SUITE_P(
    Routines, CountSnapshot,
    ::testing::Values(CountRoutine{"AsDispatched", lockfree::Count, Always, 1000, false},
                      CountRoutine{"OneLoad", lockfree::CountOneLoad, lockfree::CountUsesOneLoad, 1000, false},
                      CountRoutine{"LockedRead", lockfree::CountLockedRead, lockfree::CountHasLockedRead, 1000, false},
                      CountRoutine{"AsDispatchedRingOf3", lockfree::Count, Always, 3, true},
                      CountRoutine{"OneLoadRingOf3", lockfree::CountOneLoad, lockfree::CountUsesOneLoad, 3, true},
                      CountRoutine{"LockedReadRingOf3", lockfree::CountLockedRead, lockfree::CountHasLockedRead, 3,
                                   true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The reading of both pairs one after the other, turned by a full lap of a
// ring of 3 between its readings: the queue held 0 or 1 value throughout, and
// the readings say 3. Count therefore never takes that way where the
// processor has a 16-byte read of one moment (x86_64 always has one of them).
TkoRingBuffer* TurnedQueue = nullptr;
int BetweenCalls = 0;
void TurnTheRing() {
    int32_t V;
    // Before the WritePos: three values through, so WritePos is 3 slots on;
    // before the second ReadPos: one more, so ReadPos is back where it was.
    const int Turns = BetweenCalls++ == 0 ? 3 : 1;
    for (int I = 0; I < Turns; ++I) {
        TurnedQueue->Insert(1);
        TurnedQueue->Remove(V);
    }
}

TEST(CountSnapshot, ReadingsOneAfterTheOtherAreFooledByAFullTurnSoX8664NeverTakesThem) {
    if (SpinTimeout.load() == 0) StartupRingBufferModule();
    TkoRingBuffer Q;
    Q.Initialize(3);
    TurnedQueue = &Q;
    BetweenCalls = 0;
    const lockfree::THeaderPairs P = lockfree::PairsByTwoReadings(Q.Header(), TurnTheRing);
    EXPECT_EQ(lockfree::RingCount(lockfree::LowOf(P.Read), lockfree::LowOf(P.Write), 3), 3);
    EXPECT_EQ(Q.Count(), 0);
#if defined(__x86_64__)
    EXPECT_TRUE(lockfree::CountUsesOneLoad() || lockfree::CountHasLockedRead());
#endif
}
