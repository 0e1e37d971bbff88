// The waiting calls of the queue between processes (TkoSharedRingBuffer),
// with real processes that are forked, stopped and killed (Linux only).
// What each group checks, against Wake.h:
//  * Woken: a sleeper in a child is woken by the parent's commit. The test
//    build's slice is made a minute long, so that only a wake ends the sleep
//    before the wait's time-out.
//  * KilledWaker: a writer stopped (then killed) after its commit and before
//    its wake leaves the value in the queue; the sleeper, with the real
//    slice, finds it after at most a slice, long before its own time-out.
//    Prints the delay from the commit to the sleeper's return.
//  * KilledSleeper: a sleeper killed while it is counted stops costing the
//    parent's inserts wake calls once its deadline has passed (the test
//    build counts the wake calls). Prints how long that took.
// Every child is ended by its pid and reaped, every segment unlinked
// (ProcessTestSupport.h), also when a test fails; every wait of the parent
// has a deadline.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ProcessTestSupport.h"
#include "RingBuffer/PausePoints.h"
#include "RingBuffer/SharedRingBuffer.h"

using namespace ringbuffer;
using namespace rbtest::proc;
using namespace std::chrono_literals;

namespace {

constexpr double PatienceMs = 30'000;

int64_t MonotonicNs() {
    timespec T{};
    ::clock_gettime(CLOCK_MONOTONIC, &T);
    return static_cast<int64_t>(T.tv_sec) * 1'000'000'000 + T.tv_nsec;
}

// What the children tell the parent.
struct Board {
    std::atomic<int32_t> Sleeping;    // the sleeper reached its sleep (pause point)
    std::atomic<int32_t> Result;      // its call's result; -100 until it returned
    std::atomic<int32_t> Value;       // the value it removed
    std::atomic<int64_t> StartNs;     // CLOCK_MONOTONIC when it began its call
    std::atomic<int64_t> ReturnedNs;  // CLOCK_MONOTONIC when it returned
    std::atomic<int64_t> CommitNs;    // CLOCK_MONOTONIC when the writer had committed
};
Board* TheBoard = nullptr;  // in each child, the board it inherited

void SleeperHook(PausePoint P) {
    if (P == PausePoint::WaitWillSleep) TheBoard->Sleeping.store(1);
}

// The waker: stops after its commit, before it looks for sleepers.
void WakerHook(PausePoint P) {
    if (P == PausePoint::InsertCommittedNotWoken) {
        TheBoard->CommitNs.store(MonotonicNs());
        ::raise(SIGSTOP);
    }
}

// The test build's slice for every process forked after it, restored after.
struct Slice {
    explicit Slice(std::chrono::nanoseconds S) { WaitSliceNsHook = S.count(); }
    ~Slice() { WaitSliceNsHook = 0; }
};

// In a child: opens the segment, waits with Call, writes what it got.
int Sleeper(const std::string& Name, bool Reader, std::chrono::nanoseconds Timeout) {
    TkoSharedRingBuffer Q = TkoSharedRingBuffer::Open(Name);
    PauseHook.store(&SleeperHook);
    int32_t V = 0;
    TheBoard->StartNs.store(MonotonicNs());
    const int32_t R = Reader ? Q.RemoveWait(V, Timeout) : Q.InsertWait(7, Timeout);
    TheBoard->Value.store(V);
    TheBoard->ReturnedNs.store(MonotonicNs());
    TheBoard->Result.store(R);
    return ExitOk;
}

bool AwaitSleeping() {
    const bool Asleep = WaitFor([] { return TheBoard->Sleeping.load() != 0; }, PatienceMs);
    SleepMs(20);  // to the kernel (a wake before that is taken the same way)
    return Asleep;
}

class WaitBetweenProcesses : public ::testing::TestWithParam<bool> {};

TEST_P(WaitBetweenProcesses, ASleeperInAChildIsWokenByTheParentsCommit) {
    const bool Reader = GetParam();
    Watchdog Dog(120);
    SharedArea<Board> B;
    TheBoard = &*B;
    B->Result = -100;
    const Slice Long(60s);
    constexpr auto Timeout = 10s;
    const double TimeoutMs = 10'000;
    SegmentGuard Name("wake");
    auto Q = TkoSharedRingBuffer::Create(Name.Name(), 2);
    if (!Reader) {
        ASSERT_EQ(Q.Insert(1), 1);
        ASSERT_GT(Q.Insert(2), 0);
    }
    ChildSet Children;
    const pid_t Child = Children.Spawn([&] { return Sleeper(Name.Name(), Reader, Timeout); });
    ASSERT_TRUE(AwaitSleeping());
    int32_t V = 0;
    if (Reader)
        ASSERT_EQ(Q.Insert(42), 1);
    else
        ASSERT_GT(Q.Remove(V), 0);
    int Status = 0;
    ASSERT_TRUE(Children.Reap(Child, Status, PatienceMs));
    EXPECT_EQ(Describe(Status), "exit 0");
    EXPECT_GT(B->Result.load(), 0);
    if (Reader) {
        EXPECT_EQ(B->Value.load(), 42);
    }
    const double Ms = static_cast<double>(B->ReturnedNs.load() - B->StartNs.load()) / 1e6;
    EXPECT_LT(Ms, TimeoutMs)
        << "the wait ran to its time-out: the other process's commit did not wake it";
}

INSTANTIATE_TEST_SUITE_P(ReaderOrWriter, WaitBetweenProcesses, ::testing::Bool(),
                         [](const auto& Info) { return std::string(Info.param ? "Reader" : "Writer"); });

TEST(KilledWaker, LeavesTheSleeperAsleepAtMostASlice) {
    Watchdog Dog(300);
    SharedArea<Board> B;
    TheBoard = &*B;
    constexpr auto Timeout = 20s;
    const double TimeoutMs = 20'000;
    constexpr int Rounds = 10;
    double Longest = 0;
    for (int Round = 0; Round < Rounds; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        B->Sleeping = 0;
        B->Result = -100;
        SegmentGuard Name("killed-waker");
        auto Q = TkoSharedRingBuffer::Create(Name.Name(), 4);
        ChildSet Children;
        const pid_t S = Children.Spawn([&] { return Sleeper(Name.Name(), true, Timeout); });
        ASSERT_TRUE(AwaitSleeping());
        const pid_t W = Children.Spawn([&] {
            TkoSharedRingBuffer Mine = TkoSharedRingBuffer::Open(Name.Name());
            PauseHook.store(&WakerHook);
            (void)Mine.Insert(42);
            return ExitOk;  // not reached: killed while stopped after its commit
        });
        ASSERT_TRUE(Children.WaitStopped(W, PatienceMs));
        (void)Children.Kill(W);
        int Status = 0;
        ASSERT_TRUE(Children.Reap(S, Status, PatienceMs));
        EXPECT_EQ(Describe(Status), "exit 0");
        EXPECT_EQ(B->Result.load(), 1);
        EXPECT_EQ(B->Value.load(), 42);
        const double Waited = static_cast<double>(B->ReturnedNs.load() - B->StartNs.load()) / 1e6;
        EXPECT_LT(Waited, TimeoutMs) << "the sleeper ran to its time-out: it does not look again after a slice";
        Longest = std::max(Longest, static_cast<double>(B->ReturnedNs.load() - B->CommitNs.load()) / 1e6);
        if (HasFailure()) break;
    }
    std::printf("[ killed waker ] longest delay from the commit to the sleeper's return over %d rounds: %.1f ms "
                "(slice %u ms)\n",
                Rounds, Longest, wake::SliceMs);
}

TEST(KilledSleeper, StopsCostingWakeCallsOnceItsDeadlinePassed) {
    Watchdog Dog(120);
    SharedArea<Board> B;
    TheBoard = &*B;
    SegmentGuard Name("killed-sleeper");
    auto Q = TkoSharedRingBuffer::Create(Name.Name(), 4);
    ChildSet Children;
    const pid_t S = Children.Spawn([&] { return Sleeper(Name.Name(), true, 60s); });
    ASSERT_TRUE(AwaitSleeping());
    ASSERT_NE(wake::CountOf(Q.WakeWords()->Readers.SleepersWord().load()), 0u);
    (void)Children.Kill(S);
    const auto Killed = Clock::now();

    // Inserts (each taken out again) until 200 in a row have made no wake
    // call, a millisecond apart.
    constexpr int Quiet = 200;
    int QuietRun = 0;
    uint64_t Calls = WakeCalls.load();
    auto LastCall = Killed;
    int32_t V = 0;
    while (QuietRun < Quiet && MsSince(Killed) < PatienceMs) {
        ASSERT_GT(Q.Insert(1), 0);
        ASSERT_GT(Q.Remove(V), 0);
        const uint64_t Now = WakeCalls.load();
        if (Now != Calls) {
            Calls = Now;
            QuietRun = 0;
            LastCall = Clock::now();
        } else {
            ++QuietRun;
        }
        SleepMs(1);
    }
    EXPECT_EQ(QuietRun, Quiet) << "inserts kept making wake calls for a dead sleeper";
    EXPECT_EQ(wake::CountOf(Q.WakeWords()->Readers.SleepersWord().load()), 0u);
    std::printf("[ killed sleeper ] last wake call %.1f ms after the kill (slice + margin %u ms)\n",
                std::chrono::duration<double, std::milli>(LastCall - Killed).count(), wake::SliceMs + wake::MarginMs);
}

}  // namespace
