// The waiting calls between threads, on each of the three queues
// (RingBuffer.h's contract, Wake.h's design):
//  * Results: each returns what its call without waiting returns; 0 only
//    once the time-out has passed (a lower bound on the real clock, never an
//    upper one), at once for a time-out of zero or less; the batches take
//    what is there, or insert what fits.
//  * Woken: a sleeper is woken by a commit of another thread. The test
//    build's slice is made a minute long, so that only a wake can end the
//    sleep before the wait's time-out.
//  * WakeAll: every wait of that moment returns 0 at once; a later one waits.
//  * No wake call while nobody sleeps, also after a wait has ended.
//  * LostWakeUp: many short waits against a writer that inserts at random
//    moments around the sleeper's registration; a lost wake-up shows as a
//    wait that ran to its time-out while its value was there. The sleeper
//    without its look after registering (a test seam) must fail it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SharedRingBuffer.h"
#include "RingBuffer/SplitRingBuffer.h"
#include "RingBuffer/WaitProtocol.h"
#include "lockfree/LockFreePrimitives.h"
#include "platform/Futex.h"

using namespace ringbuffer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point T0) { return std::chrono::duration<double, std::milli>(Clock::now() - T0).count(); }
double MsOf(std::chrono::nanoseconds T) { return std::chrono::duration<double, std::milli>(T).count(); }

// Each queue made empty with Length; a segment is unlinked at once (the
// mapping stays for the test), so nothing is left behind however it ends.
template <typename Q>
std::unique_ptr<Q> Make(int32_t Length) {
    if constexpr (std::is_same_v<Q, TkoSharedRingBuffer>) {
        static std::atomic<int> Counter{0};
        const std::string Name = "rbwait-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++Counter);
        auto P = std::make_unique<Q>(Q::Create(Name, Length));
        (void)Q::Unlink(Name);
        return P;
    } else {
        auto P = std::make_unique<Q>();
        P->Initialize(Length);
        return P;
    }
}

// The test build's seams, restored after each test.
struct Seams {
    static inline std::atomic<int> Sleeps{0};
    // Ticks that a sleeper spends between its last look and its
    // registration, at most (0: none added): widens the window in which a
    // commit finds nobody registered.
    static inline std::atomic<uint64_t> Widen{0};
    static inline std::atomic<int> Registrations{0};
    // A writer that aims its insert at a sleeper's registration: Aim is the
    // value it will insert once the sleeper is there, AimDone the last one
    // it inserted so.
    static inline std::atomic<int> Aim{0}, AimDone{0};
    static void Hook(PausePoint P) {
        if (P == PausePoint::WaitWillSleep) Sleeps.fetch_add(1);
        if (P == PausePoint::WaitWillRegister) Registrations.fetch_add(1);
        if (P == PausePoint::WaitWillRegister && Aim.load() != AimDone.load()) {
            // Held until the writer that aims at this moment has inserted
            // (a few ms at most, should it not come).
            const auto T0 = Clock::now();
            while (Aim.load() != AimDone.load() && Clock::now() - T0 < 5ms) std::this_thread::yield();
        } else if (P == PausePoint::WaitWillRegister && Widen.load() != 0) {
            thread_local std::mt19937_64 Random(777);
            const uint64_t Delay = Random() % Widen.load();
            const uint64_t T0 = lockfree::ReadTimeStampCounter();
            while (lockfree::ReadTimeStampCounter() - T0 < Delay) {
            }
        }
    }
    explicit Seams(std::chrono::nanoseconds Slice = 0ns) {
        Sleeps = 0;
        WaitSliceNsHook = Slice.count();
        PauseHook = &Hook;
    }
    ~Seams() {
        PauseHook = nullptr;
        Widen = 0;
        Aim = 0;
        AimDone = 0;
        WaitSliceNsHook = 0;
        LookBeforeSleeping = true;
    }
    // Until N sleeps have begun, then a moment for the last to reach the
    // kernel (a wake before that is taken the same way).
    static bool AwaitSleeps(int N) {
        const auto T0 = Clock::now();
        while (Sleeps.load() < N) {
            if (MsSince(T0) > 10'000) return false;
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(20ms);
        return true;
    }
};

template <typename Q>
class Waiting : public ::testing::Test {};

#if RB_HAS_SPLIT_LAYOUT
using Queues = ::testing::Types<TkoRingBuffer, TkoSplitRingBuffer, TkoSharedRingBuffer>;
#else
using Queues = ::testing::Types<TkoRingBuffer>;
#endif
class QueueNames {
public:
    template <typename T>
    static std::string GetName(int) {
        if (std::is_same_v<T, TkoRingBuffer>) return "Compact";
        if (std::is_same_v<T, TkoSharedRingBuffer>) return "Shared";
        return "Split";
    }
};
TYPED_TEST_SUITE(Waiting, Queues, QueueNames);

// ---------------------------------------------------------------------------
// Results and time-outs.

template <typename Q>
int32_t CallOf(Q& Queue, const std::string& Call, std::chrono::nanoseconds Timeout) {
    int32_t Value = 0;
    int32_t Values[8] = {};
    const int32_t In[3] = {7, 8, 9};
    if (Call == "RemoveWait") return Queue.RemoveWait(Value, Timeout);
    if (Call == "InsertWait") return Queue.InsertWait(5, Timeout);
    if (Call == "RemoveManyWait") return Queue.RemoveManyWait(Values, 3, Timeout);
    return Queue.InsertManyWait(In, 3, Timeout);
}

TYPED_TEST(Waiting, ReturnWhatTheirCallReturnsAndZeroOnlyAfterTheTimeout) {
    const struct {
        const char* Call;
        int32_t Held;
        std::chrono::nanoseconds Timeout;
        int32_t Expected;
    } Cases[] = {
        // nothing to do: 0, after the whole time-out, or at once for <= 0
        {"RemoveWait", 0, 30ms, 0},
        {"RemoveWait", 0, 0ns, 0},
        {"RemoveWait", 0, -5ms, 0},
        {"InsertWait", 4, 30ms, 0},
        {"InsertWait", 4, -1ns, 0},
        {"RemoveManyWait", 0, 30ms, 0},
        {"InsertManyWait", 4, 30ms, 0},
        // something to do: at once, even with a time-out of 0
        {"RemoveWait", 2, 0ns, 2},       // held just before
        {"InsertWait", 2, 0ns, 3},       // held just after
        {"RemoveManyWait", 2, 30ms, 2},  // what is there, up to Max (3)
        {"RemoveManyWait", 4, 0ns, 3},
        {"InsertManyWait", 3, 30ms, 1},  // what fits, as one batch
        {"InsertManyWait", 0, 0ns, 3},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Call) + " held " + std::to_string(C.Held) + " timeout " +
                     std::to_string(C.Timeout.count()) + " ns");
        auto Q = Make<TypeParam>(4);
        for (int32_t I = 0; I < C.Held; ++I) ASSERT_GT(Q->Insert(I + 1), 0);
        const auto T0 = Clock::now();
        const int32_t R = CallOf(*Q, C.Call, C.Timeout);
        const double Ms = MsSince(T0);
        // The one side whose result is a count of a side's view may say more
        // (split layout, InsertWait): Insert's own rule (SplitRingBuffer.h).
        if (std::string(C.Call) == "InsertWait" && C.Expected > 0)
            EXPECT_GE(R, C.Expected);
        else
            EXPECT_EQ(R, C.Expected);
        if (C.Expected == 0 && C.Timeout > 0ns) {
            EXPECT_GE(Ms, MsOf(C.Timeout));
        }
    }
}

TYPED_TEST(Waiting, BatchesOfNothingReturnAtOnceAndAnyDurationConverts) {
    auto Q = Make<TypeParam>(4);
    int32_t Values[2] = {};
    const auto T0 = Clock::now();
    EXPECT_EQ(Q->RemoveManyWait(Values, 0, 10s), 0);
    EXPECT_EQ(Q->InsertManyWait(Values, -1, 10s), 0);
    EXPECT_LT(MsSince(T0), 5'000) << "a batch of nothing has nothing to wait for";
    int32_t V = 0;
    EXPECT_EQ(Q->RemoveWait(V, std::chrono::duration<double, std::milli>(20.5)), 0);
    EXPECT_GE(MsSince(T0), 20.5);
    EXPECT_EQ(Q->InsertWait(1, std::chrono::hours::max()), 1);  // held to nanoseconds' range, not wrapped
    EXPECT_EQ(Q->RemoveWait(V, std::chrono::seconds(1)), 1);
    EXPECT_EQ(V, 1);
}

TEST(WaitTimeout, RoundsUpHoldsToRangeAndTakesNaNAsZero) {
    EXPECT_EQ(wake::WaitTimeout(std::chrono::duration<double, std::nano>(1.2)), 2ns);
    EXPECT_EQ(wake::WaitTimeout(std::chrono::hours::max()), std::chrono::nanoseconds::max());
    EXPECT_EQ(wake::WaitTimeout(std::chrono::hours::min()), std::chrono::nanoseconds::min());
    EXPECT_EQ(wake::WaitTimeout(std::chrono::duration<double>(std::nan(""))), 0ns);
    EXPECT_EQ(wake::WaitTimeout(3ms), 3ms);
}

// ---------------------------------------------------------------------------
// Woken by another thread's commit.

TYPED_TEST(Waiting, ASleeperIsWokenByAnotherThreadsCommit) {
    // Each case: the sleeper's call on a queue of 2 in the state that makes
    // it wait, and the commit that ends the wait.
    const char* Sleeper[] = {"RemoveWait", "RemoveManyWait", "InsertWait", "InsertManyWait"};
    const Seams S(60s);  // only a wake ends a sleep before the time-out
    constexpr auto Timeout = 5s;
    for (const char* Call : Sleeper) {
        SCOPED_TRACE(Call);
        const bool Reader = std::string(Call).rfind("Remove", 0) == 0;
        auto Q = Make<TypeParam>(2);
        if (!Reader) {
            ASSERT_EQ(Q->Insert(1), 1);
            ASSERT_GT(Q->Insert(2), 0);
        }
        const int Before = Seams::Sleeps.load();
        int32_t Result = -2;
        double Ms = 0;
        std::thread T([&] {
            const auto T0 = Clock::now();
            Result = CallOf(*Q, Call, Timeout);
            Ms = MsSince(T0);
        });
        const bool Slept = Seams::AwaitSleeps(Before + 1);
        int32_t V = 0;
        if (Reader)
            EXPECT_EQ(Q->Insert(42), 1);
        else
            EXPECT_GT(Q->Remove(V), 0);
        T.join();
        ASSERT_TRUE(Slept);
        EXPECT_GT(Result, 0);
        EXPECT_LT(Ms, MsOf(Timeout))
            << "the wait ran to its time-out: the commit did not wake it";
    }
}

// ---------------------------------------------------------------------------
// WakeAll.

TYPED_TEST(Waiting, WakeAllEndsEveryWaitOfThatMomentAndLaterWaitsWait) {
    const Seams S(60s);
    constexpr auto Timeout = 20s;
    auto Empty = Make<TypeParam>(2);
    auto Full = Make<TypeParam>(2);
    ASSERT_EQ(Full->Insert(1), 1);
    ASSERT_GT(Full->Insert(2), 0);
    std::atomic<int> Ended{0}, Nonzero{0};
    std::vector<std::thread> Threads;
    const auto T0 = Clock::now();
    for (int I = 0; I < 3; ++I)
        Threads.emplace_back([&] {
            int32_t V = 0;
            if (Empty->RemoveWait(V, Timeout) != 0) ++Nonzero;
            ++Ended;
        });
    for (int I = 0; I < 2; ++I)
        Threads.emplace_back([&] {
            if (Full->InsertWait(3, Timeout) != 0) ++Nonzero;
            ++Ended;
        });
    const bool Slept = Seams::AwaitSleeps(5);
    Empty->WakeAll();
    Full->WakeAll();
    for (auto& T : Threads) T.join();
    ASSERT_TRUE(Slept);
    EXPECT_EQ(Nonzero.load(), 0);
    EXPECT_LT(MsSince(T0), MsOf(Timeout))
        << "a wait ran to its time-out: WakeAll did not end it";
    // Later waits wait their whole time.
    int32_t V = 0;
    const auto T1 = Clock::now();
    EXPECT_EQ(Empty->RemoveWait(V, 50ms), 0);
    EXPECT_GE(MsSince(T1), 50);
    const auto T2 = Clock::now();
    EXPECT_EQ(Full->InsertWait(3, 50ms), 0);
    EXPECT_GE(MsSince(T2), 50);
}

// ---------------------------------------------------------------------------
// The cost while nobody sleeps.

TYPED_TEST(Waiting, NoWakeCallWhileNobodySleepsAlsoAfterAWaitEnded) {
    const Seams S(60s);
    auto Q = Make<TypeParam>(8);
    const uint64_t Before = WakeCalls.load();
    int32_t V = 0;
    int32_t Values[4] = {1, 2, 3, 4};
    for (int I = 0; I < 1000; ++I) {
        ASSERT_GT(Q->Insert(I), 0);
        ASSERT_GT(Q->Remove(V), 0);
        ASSERT_EQ(Q->InsertMany(Values, 4), 4);
        ASSERT_EQ(Q->RemoveMany(Values, 4), 4);
    }
    EXPECT_EQ(WakeCalls.load(), Before);
    // A wait that slept and was woken leaves: later commits find nobody.
    std::thread T([&] {
        int32_t W = 0;
        (void)Q->RemoveWait(W, 10s);
    });
    ASSERT_TRUE(Seams::AwaitSleeps(1));
    ASSERT_GT(Q->Insert(7), 0);
    T.join();
    const uint64_t AfterWake = WakeCalls.load();
    EXPECT_GT(AfterWake, Before);
    for (int I = 0; I < 1000; ++I) {
        ASSERT_GT(Q->Insert(I), 0);
        ASSERT_GT(Q->Remove(V), 0);
    }
    EXPECT_EQ(WakeCalls.load(), AfterWake);
}

// ---------------------------------------------------------------------------
// The lost wake-up.

struct LostWakeRun {
    int Iterations = 0;
    int Lost = 0;  // waits that ran to their time-out with their value there
};

// One reader waits for each value in turn; the writer inserts value I once
// value I - 1 has been taken: half of the time after a random spin, so that
// its commit falls before, during and after the end of the reader's spin,
// its registration and its look; the other half as soon as the reader has
// reached its registration, where the reader is held until the insert is
// done (a pause point): the commit then comes between the sleeper's last
// look and its registration, which only its look after registering sees.
// Otherwise the reader is held there a random moment, which widens that
// window too. Runs until the first lost wake-up, Budget, or
// MaxIterations.
template <typename Q>
LostWakeRun RunLostWake(Q& Queue, std::chrono::milliseconds Budget, int MaxIterations) {
    constexpr auto Timeout = 1s;
    LostWakeRun Run;
    std::atomic<int> Taken{0};
    std::atomic<bool> Stop{false};
    std::atomic<int64_t> InsertedAt{0};  // ns on the steady clock after the last insert returned
    std::atomic<int> RegistrationsBefore{0};  // Seams::Registrations when the reader began its wait
    // Around the end of the reader's spin (WaitProtocol.h), where it
    // registers: from half a spin early to a spin late; the reader spends up
    // to a spin between its last look and its registration.
    const uint64_t Spin = static_cast<uint64_t>(protocol::SpinLooks) * SpinTimeout.load();
    Seams::Widen = Spin;
    std::thread Writer([&] {
        std::mt19937_64 Random(12345);
        for (int I = 1; !Stop.load(); ++I) {
            while (Taken.load(std::memory_order_acquire) != I - 1) {
                if (Stop.load()) return;
                std::this_thread::yield();
            }
            if (Random() % 2 == 0) {
                const uint64_t Delay = Spin / 2 + (Spin ? Random() % (2 * Spin) : 0);
                const uint64_t T0 = lockfree::ReadTimeStampCounter();
                while (lockfree::ReadTimeStampCounter() - T0 < Delay) {
                }
            } else {
                Seams::Aim = I;
                while (Seams::Registrations.load() == RegistrationsBefore.load()) {
                    if (Stop.load()) return;
                    std::this_thread::yield();
                }
            }
            while (Queue.Insert(I) == 0)
                if (Stop.load()) return;
            Seams::AimDone = Seams::Aim.load();
            InsertedAt.store(Clock::now().time_since_epoch().count());
        }
    });
    RegistrationsBefore.store(Seams::Registrations.load());
    const auto Start = Clock::now();
    for (int I = 1; I <= MaxIterations && Clock::now() - Start < Budget; ++I) {
        int32_t V = 0;
        const auto T0 = Clock::now();
        const int32_t R = Queue.RemoveWait(V, Timeout);
        const auto T1 = Clock::now();
        ++Run.Iterations;
        const bool RanOut = T1 - T0 >= Timeout;
        const auto Inserted = Clock::time_point(Clock::duration(InsertedAt.load()));
        if (R <= 0 || V != I) {
            // Ran out with nothing: a lost wake-up if the writer's value had
            // been in long before.
            if (R == 0 && RanOut && Inserted < T1 - Timeout / 2 && Queue.Count() > 0) {
                ++Run.Lost;
            } else {
                ADD_FAILURE() << "wait " << I << " returned " << R << " with " << V;
            }
            break;
        }
        if (RanOut && Inserted < T1 - Timeout / 2) {
            ++Run.Lost;  // found at the final try only, after sleeping through
            break;
        }
        RegistrationsBefore.store(Seams::Registrations.load());
        Taken.store(I, std::memory_order_release);
    }
    Stop = true;
    Writer.join();
    return Run;
}

TYPED_TEST(Waiting, NoWakeUpIsLostAcrossManyShortWaits) {
    const Seams S(60s);  // a lost wake-up is not hidden by the slice
    auto Q = Make<TypeParam>(4);
    const LostWakeRun Run = RunLostWake(*Q, std::chrono::milliseconds(3000), 20000 * RB_STRESS_SCALE / 50);
    EXPECT_EQ(Run.Lost, 0) << "after " << Run.Iterations << " waits";
    EXPECT_GT(Run.Iterations, 100);
    std::printf("[ lost-wake ] %d waits, none lost\n", Run.Iterations);
}

// The stress above must be able to see a lost wake-up: with the sleeper's
// look after its registration turned off, a commit between its last look and
// its registration finds nobody to wake, and the sleeper sleeps through.
TYPED_TEST(Waiting, TheSleeperWithoutItsSecondLookLosesAWakeUp) {
    if (std::is_same_v<TypeParam, TkoSharedRingBuffer> && !platform::futex::SharedSleeps)
        GTEST_SKIP() << "a segment's sleepers poll here";
    const Seams S(60s);
    LookBeforeSleeping = false;
    auto Q = Make<TypeParam>(4);
    const LostWakeRun Run = RunLostWake(*Q, std::chrono::milliseconds(30'000), 1'000'000);
    EXPECT_GE(Run.Lost, 1) << "no lost wake-up in " << Run.Iterations << " waits";
    std::printf("[ mutant    ] first lost wake-up after %d waits\n", Run.Iterations);
}

}  // namespace
