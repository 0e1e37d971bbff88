// Writers and readers on one queue while a separate thread freezes random
// workers at arbitrary points for 0.1-10 ms: every value arrives exactly once
// and each reader sees each writer's values in increasing order. The longest
// stretch without a removal is reported, not asserted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "RingBuffer/RingBuffer.h"
#include "stress/RingBufferSoak.h"

using namespace rbstress;

namespace {

struct SoakCase {
    int Writers, Readers;
    int32_t Length;
    uint64_t Values;  // at scale 1
};

std::ostream& operator<<(std::ostream& Os, const SoakCase& C) {
    return Os << C.Writers << "w_" << C.Readers << "r_len" << C.Length;
}

class FreezeSoak : public ::testing::TestWithParam<SoakCase> {
protected:
    void SetUp() override {
        if (ringbuffer::SpinTimeout.load() == 0) ringbuffer::StartupRingBufferModule();
    }
};

}  // namespace

TEST_P(FreezeSoak, EveryValueOnceAndInWriterOrderWhileWorkersFreeze) {
    const SoakCase P = GetParam();
    SoakConfig C;
    C.Writers = P.Writers;
    C.Readers = P.Readers;
    C.Length = P.Length;
    C.Values = P.Values * RB_STRESS_SCALE;
    C.Freezes.Seed = 1234 + P.Length;
    C.MinFreezes = 20;    // a fast run still sees freezes
    C.MaxSeconds = 30;    // bound on the run; what was sent is still checked

    const SoakResult R = RunSoak(C);

    std::ostringstream Figures;
    Figures << R.ValuesMoved << " values moved in " << R.Seconds << " s, " << R.Freezes
            << " freezes, longest stretch without a removal " << R.LongestStallMs << " ms (2 x SpinTimeout "
            << R.TwiceSpinTimeoutMs << " ms)" << (R.CutShort ? ", cut short" : "");
    std::cout << "[ figures  ] " << Figures.str() << "\n";
    RecordProperty("values_moved", std::to_string(R.ValuesMoved));
    RecordProperty("freezes", std::to_string(R.Freezes));
    RecordProperty("longest_stall_ms", std::to_string(R.LongestStallMs));

    for (const auto& E : R.Errors) ADD_FAILURE() << E;
    EXPECT_EQ(R.Lost, 0u);
    EXPECT_EQ(R.Duplicates, 0u);
    EXPECT_EQ(R.Invented, 0u);
    EXPECT_EQ(R.OutOfOrder, 0u);
    EXPECT_EQ(R.ValuesMoved, R.ValuesSent);
    EXPECT_GT(R.Freezes, 0u) << "no freeze reached a worker";
}

INSTANTIATE_TEST_SUITE_P(Shapes, FreezeSoak,
                         ::testing::Values(SoakCase{2, 2, 1, 100'000}, SoakCase{4, 4, 2, 200'000},
                                           SoakCase{3, 2, 16, 200'000}),
                         [](const auto& Info) {
                             std::ostringstream Os;
                             Os << Info.param;
                             return Os.str();
                         });

// The injector on its own: registered threads are frozen, and once a thread
// has unregistered no freeze reaches it any more, though it lives on: after
// it left, the other thread, still registered, takes 20 freezes (each a
// choice among the injector's targets, which would have been the first one
// about half the time had it stayed one).
TEST(FreezeInjectorTest, FreezesOnlyRegisteredThreads) {
    FreezeOptions O;
    O.MinFreezeMs = 0.1;
    O.MaxFreezeMs = 0.5;
    O.MeanGapMs = 0.2;
    FreezeInjector Injector(O);
    const auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto InTime = [GiveUp] { return std::chrono::steady_clock::now() < GiveUp; };
    std::atomic<bool> Left{false}, Done{false};
    uint64_t FrozenBefore = 0, FrozenAfterLeaving = 0, OtherAfter = 0;
    std::thread Leaver([&] {
        {
            FreezeInjector::Registration Registered(&Injector);
            while (FreezeInjector::FreezesOfThisThread().load() == 0 && InTime()) std::this_thread::yield();
        }
        FrozenBefore = FreezeInjector::FreezesOfThisThread().load();
        Left.store(true);
        while (!Done.load()) std::this_thread::yield();
        FrozenAfterLeaving = FreezeInjector::FreezesOfThisThread().load() - FrozenBefore;
    });
    std::thread Stayer([&] {
        FreezeInjector::Registration Registered(&Injector);
        while (!Left.load()) std::this_thread::yield();
        const uint64_t From = FreezeInjector::FreezesOfThisThread().load();
        while (FreezeInjector::FreezesOfThisThread().load() - From < 20 && InTime()) std::this_thread::yield();
        OtherAfter = FreezeInjector::FreezesOfThisThread().load() - From;
    });
    Injector.Start();
    Stayer.join();
    Injector.Stop();
    Done.store(true);
    Leaver.join();
    EXPECT_GE(FrozenBefore, 1u) << "the first thread was never a target";
    EXPECT_GE(OtherAfter, 20u);
    EXPECT_EQ(FrozenAfterLeaving, 0u) << "a freeze reached a thread that had unregistered";
}
