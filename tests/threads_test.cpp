// The platform's threads and posted messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/Threads.h"
#include "ThreadStates.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A body that counts its runs and parks.
class TProbe : public TThread {
public:
    std::atomic<int> Runs{0};
    std::atomic<bool> Parked{false};  // set just before the park
    std::atomic<bool>* Destroyed = nullptr;

    ~TProbe() override {
        if (Destroyed) Destroyed->store(true);
    }

protected:
    void ThreadBody() override {
        Runs.fetch_add(1);
        Parked.store(true);
        Park();
    }
};

TEST(Threads, BodyRunsOnceAfterStartAndFreeReleasesThePark) {
    std::atomic<bool> Destroyed{false};
#if defined(__linux__)
    const std::vector<uint32_t> Before = rbtest::ThreadIds();
#endif
    auto T = CreateSuspended<TProbe>();
    T->Destroyed = &Destroyed;
    // The new thread has gone as far as it goes at once: asleep in the
    // system, before its body (or, were it not suspended, in the body's park),
    // so that a body begun at creation is always seen. Then a while more, in
    // which a body begun late may show (no wait can prove that it never does).
#if defined(__linux__)
    for (const uint32_t Id : rbtest::ThreadIds())
        if (std::find(Before.begin(), Before.end(), Id) == Before.end())
            rbtest::WaitUntilAsleep(Id, [&T] { return T->Runs.load() != 0; });
#endif
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(T->Runs.load(), 0) << "created suspended: the body has not begun";
    T->Start();
    while (!T->Parked.load()) std::this_thread::yield();
    T.reset();  // free: release, wait, destroy
    EXPECT_TRUE(Destroyed.load());
}

// A body that reaches its park only after the free has released it.
class TLateParker : public TThread {
public:
    std::atomic<bool> Began{false};
    std::atomic<bool>* PastPark = nullptr;

protected:
    void ThreadBody() override {
        Began.store(true);
        while (!Terminated()) std::this_thread::yield();
        Park();  // the release came first: returns at once
        PastPark->store(true);
    }
};

TEST(Threads, AFreeBeforeTheParkStillEndsTheThread) {
    std::atomic<bool> PastPark{false};
    auto T = CreateSuspended<TLateParker>();
    T->PastPark = &PastPark;
    T->Start();
    while (!T->Began.load()) std::this_thread::yield();
    T.reset();  // free: would never return if the release were lost
    EXPECT_TRUE(PastPark.load());
}

TEST(Threads, FreeOfAThreadNeverStartedDoesNotRunTheBody) {
    std::atomic<bool> Destroyed{false};
    auto T = CreateSuspended<TProbe>();
    T->Destroyed = &Destroyed;
    T.reset();
    EXPECT_TRUE(Destroyed.load());
}

TEST(Messages, OneThreadsPostsArriveInOrder) {
    auto Window = std::make_shared<TMessageQueue>();
    constexpr int Threads = 4, Each = 2000;
    std::vector<std::thread> Posters;
    for (int T = 0; T < Threads; ++T)
        Posters.emplace_back([&, T] {
            for (int I = 0; I < Each; ++I) PostMessage(Window, WM_USER + 1, T, I);
        });
    std::vector<intptr_t> Next(Threads, 0);
    int Received = 0;
    TMessage M;
    while (Received < Threads * Each && Window->Wait(M, 10s)) {
        ASSERT_EQ(M.Msg, WM_USER + 1u);
        ASSERT_EQ(M.LParam, Next[M.WParam]) << "poster " << M.WParam << " out of order";
        ++Next[M.WParam];
        ++Received;
    }
    for (auto& P : Posters) P.join();
    EXPECT_EQ(Received, Threads * Each);
}

TEST(Messages, APostAfterTheWindowIsGoneIsRefusedAndHarmless) {
    auto Window = std::make_shared<TMessageQueue>();
    int Wakes = 0;
    Window->SetWake([&] { ++Wakes; });
    EXPECT_TRUE(PostMessage(Window, WM_USER + 2, 1, 0));
    EXPECT_EQ(Wakes, 1);
    Window->Close();  // the window goes
    std::thread Late([Handle = Window] { EXPECT_FALSE(PostMessage(Handle, WM_USER + 2, 2, 0)); });
    Late.join();
    EXPECT_EQ(Wakes, 1) << "no wake after the window is gone";
    TMessage M;
    ASSERT_TRUE(Window->Peek(M));
    EXPECT_EQ(M.WParam, 1u);
    EXPECT_FALSE(Window->Peek(M));
    EXPECT_FALSE(PostMessage(nullptr, WM_USER + 1, 0, 0));
}

}  // namespace
