// The queues between processes (peers/ipc/IpcPeers.h), each against the same
// cases: create, open and unlink; full and empty in order over many laps; a
// second Create of a taken name; names and lengths refused; two writer
// processes and a reader process, every value once and each writer's in
// order. Then what a writer process killed inside a push does: ours takes its
// side over, the robust mutex ring recovers the lock, the Vyukov queue is
// wedged at the dead writer's cell.
//
// Every test ends the processes it started, by pid, and removes the segments
// it made, also when it fails (Children, Segment); children die with the test
// program (PR_SET_PDEATHSIG) and give up after a deadline of their own.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "RingBuffer/PausePoints.h"
#include "peers/ipc/IpcPeers.h"

namespace {

namespace ipc = peers::ipc;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A segment name of this test program's own: the pid and a counter.
std::string UniqueSegment(const std::string& What) {
    static int Counter = 0;
    return "rbipc-test-" + std::to_string(::getpid()) + "-" + What + "-" + std::to_string(++Counter);
}

// Removes the queue's system objects when the test ends, however it ends.
template <typename Q>
class Segment {
public:
    explicit Segment(std::string Name) : FName(std::move(Name)) { Q::Unlink(FName); }
    ~Segment() { Q::Unlink(FName); }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    const std::string& Name() const { return FName; }

private:
    std::string FName;
};

// Memory shared with the children (anonymous, gone with the last mapping),
// where each child leaves a line of text for the test to print, and a few
// flags that the test and the children set for each other.
class Reports {
public:
    static constexpr int Slots = 4;
    static constexpr size_t Bytes = 1024;
    static constexpr size_t Total = Slots * Bytes + 64;

    Reports() {
        void* A = ::mmap(nullptr, Total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (A == MAP_FAILED) throw std::runtime_error("cannot map the reports page");
        FText = static_cast<char*>(A);
    }
    ~Reports() { ::munmap(FText, Total); }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    void Set(int Slot, const std::string& Text) {
        const size_t N = std::min(Text.size(), Bytes - 1);
        std::memcpy(FText + Slot * Bytes, Text.data(), N);
        FText[Slot * Bytes + N] = 0;
    }
    std::string Get(int Slot) const { return std::string(FText + Slot * Bytes); }
    std::atomic<int>& Flag(int I) const { return reinterpret_cast<std::atomic<int>*>(FText + Slots * Bytes)[I]; }

private:
    char* FText = nullptr;
};

// What a child's body returns; the child exits with it.
enum ChildExit { Passed = 0, CheckFailed = 1, Threw = 2, Orphaned = 3 };

// The processes a test started. The destructor kills (SIGKILL) and reaps
// every one not reaped yet, stopped ones included.
class Children {
public:
    Children() = default;
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;
    ~Children() {
        for (const pid_t P : FLive) {
            ::kill(P, SIGKILL);
            ::waitpid(P, nullptr, 0);
        }
    }

    // Runs Body (returning a ChildExit) in a child process that dies with
    // this one; an exception ends it with Threw and its text in the report.
    template <typename Fn>
    pid_t Start(Reports& R, int Slot, Fn&& Body) {
        const pid_t Parent = ::getpid();
        std::fflush(nullptr);
        const pid_t P = ::fork();
        if (P < 0) throw std::runtime_error("fork failed");
        if (P == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != Parent) ::_exit(Orphaned);
            int Code = Threw;
            try {
                Code = Body();
            } catch (const std::exception& E) {
                R.Set(Slot, std::string("threw: ") + E.what());
            } catch (...) {
                R.Set(Slot, "threw something");
            }
            ::_exit(Code);
        }
        FLive.push_back(P);
        return P;
    }

    // The child's exit code, or nothing when it has not exited (or was
    // killed) by Deadline.
    std::optional<int> WaitExit(pid_t P, Clock::time_point Deadline) {
        for (;;) {
            int Status = 0;
            const pid_t R = ::waitpid(P, &Status, WNOHANG);
            if (R == P) {
                Forget(P);
                if (WIFEXITED(Status)) return WEXITSTATUS(Status);
                return std::nullopt;
            }
            if (R < 0 || Clock::now() >= Deadline) return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
    }

    // True once the child has stopped (SIGSTOP), false if it has not by
    // Deadline or has exited.
    bool WaitStopped(pid_t P, Clock::time_point Deadline) {
        for (;;) {
            int Status = 0;
            const pid_t R = ::waitpid(P, &Status, WNOHANG | WUNTRACED);
            if (R == P && WIFSTOPPED(Status)) return true;
            if (R == P) {
                Forget(P);
                return false;
            }
            if (R < 0 || Clock::now() >= Deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
    }

    // Only a child not reaped yet: a reaped one's pid may be another's now.
    void Kill(pid_t P) {
        if (std::find(FLive.begin(), FLive.end(), P) == FLive.end()) return;
        ::kill(P, SIGKILL);
        ::waitpid(P, nullptr, 0);
        Forget(P);
    }

private:
    void Forget(pid_t P) { FLive.erase(std::remove(FLive.begin(), FLive.end(), P), FLive.end()); }

    std::vector<pid_t> FLive;
};

template <typename List>
struct GTestTypes;
template <typename... Q>
struct GTestTypes<ipc::QueueList<Q...>> {
    using type = ::testing::Types<Q...>;
};

struct QueueNames {
    template <typename Q>
    static std::string GetName(int) {
        return Q::Name;
    }
};

template <typename Q>
constexpr int32_t MinLength = std::is_same_v<Q, ipc::VyukovShm> ? 2 : 1;

// The capacity Create must report for Length.
template <typename Q>
int32_t ExpectedCapacity(int32_t Length) {
    if constexpr (std::is_same_v<Q, ipc::PosixMq>) return std::min(Length, ipc::PosixMq::SystemMaxMessages());
    return Length;
}

template <typename Q>
class IpcQueue : public ::testing::Test {};
TYPED_TEST_SUITE(IpcQueue, GTestTypes<ipc::All>::type, QueueNames);

TYPED_TEST(IpcQueue, CreateOpenUnlinkRoundTrip) {
    using Q = TypeParam;
    Segment<Q> S(UniqueSegment("trip"));
    Q A = Q::Create(S.Name(), 5);
    EXPECT_EQ(A.Capacity(), ExpectedCapacity<Q>(5));
    Q B = Q::Open(S.Name());
    EXPECT_EQ(B.Capacity(), A.Capacity());

    // Two handles, one queue.
    int32_t V = 0;
    ASSERT_TRUE(A.TryPush(11));
    ASSERT_TRUE(A.TryPush(12));
    ASSERT_TRUE(B.TryPop(V));
    EXPECT_EQ(V, 11);
    ASSERT_TRUE(A.TryPop(V));
    EXPECT_EQ(V, 12);

    // Moved handles keep working; the moved-from ones only get destroyed.
    Q C = std::move(A);
    ASSERT_TRUE(C.TryPush(13));
    B = std::move(C);
    ASSERT_TRUE(B.TryPop(V));
    EXPECT_EQ(V, 13);

    // After Unlink the name is gone, the open handles still work, and the
    // name can be made again: nothing Create made is left behind.
    Q::Unlink(S.Name());
    EXPECT_THROW(Q::Open(S.Name()), std::runtime_error);
    ASSERT_TRUE(B.TryPush(14));
    ASSERT_TRUE(B.TryPop(V));
    EXPECT_EQ(V, 14);
    {
        Q Again = Q::Create(S.Name(), 3);
        EXPECT_EQ(Again.Capacity(), ExpectedCapacity<Q>(3));
        EXPECT_FALSE(Again.TryPop(V)) << "a new queue of an unlinked name starts empty";
    }
    Q::Unlink(S.Name());
    Q::Unlink(S.Name());  // absent: no error
    EXPECT_THROW(Q::Open(S.Name()), std::runtime_error);
}

// Fill to Capacity, one more is refused, empty in order; then many laps of
// partial fills, so that every index wraps.
TYPED_TEST(IpcQueue, FullAndEmptyInOrderOverManyLaps) {
    using Q = TypeParam;
    for (const int32_t Length : {1, 2, 3, 5, 8, 64}) {
        if (Length < MinLength<Q>) continue;
        SCOPED_TRACE("length " + std::to_string(Length));
        Segment<Q> S(UniqueSegment("full"));
        Q A = Q::Create(S.Name(), Length);
        Q B = Q::Open(S.Name());
        const int32_t Cap = A.Capacity();
        ASSERT_EQ(Cap, ExpectedCapacity<Q>(Length));
        int32_t V = 0;
        EXPECT_FALSE(B.TryPop(V)) << "new queue not empty";
        for (int32_t I = 0; I < Cap; ++I) ASSERT_TRUE(A.TryPush(1000 + I)) << "refused at " << I << " of " << Cap;
        EXPECT_FALSE(A.TryPush(-1)) << "accepted beyond its capacity";
        EXPECT_FALSE(B.TryPush(-1)) << "another handle pushed beyond the capacity";
        for (int32_t I = 0; I < Cap; ++I) {
            ASSERT_TRUE(B.TryPop(V)) << "empty after " << I << " of " << Cap;
            ASSERT_EQ(V, 1000 + I);
        }
        EXPECT_FALSE(B.TryPop(V)) << "a value after all were taken";

        int32_t Next = 0, Expected = 0;
        const int32_t Burst = Cap / 2 + 1;
        for (int Lap = 0; Lap < 4 * Cap + 3; ++Lap) {
            for (int32_t I = 0; I < Burst; ++I) ASSERT_TRUE(A.TryPush(Next++));
            for (int32_t I = 0; I < Burst; ++I) {
                ASSERT_TRUE(B.TryPop(V));
                ASSERT_EQ(V, Expected++) << "lap " << Lap;
            }
        }
        EXPECT_FALSE(B.TryPop(V));
    }
}

TYPED_TEST(IpcQueue, SecondCreateOfANameFailsAndLeavesTheFirst) {
    using Q = TypeParam;
    Segment<Q> S(UniqueSegment("twice"));
    Q A = Q::Create(S.Name(), 4);
    ASSERT_TRUE(A.TryPush(7));
    try {
        Q B = Q::Create(S.Name(), 4);
        ADD_FAILURE() << "a second Create of the name succeeded";
    } catch (const std::runtime_error& E) {
        EXPECT_NE(std::string(E.what()).find(S.Name()), std::string::npos) << E.what();
    }
    // The failed Create removed nothing and reset nothing.
    Q C = Q::Open(S.Name());
    int32_t V = 0;
    ASSERT_TRUE(C.TryPop(V));
    EXPECT_EQ(V, 7);
}

TYPED_TEST(IpcQueue, RefusesBadNamesAndLengthsNamingTheSegment) {
    using Q = TypeParam;
    const std::string Long(201, 'a');
    for (const std::string& Bad : {std::string(), std::string(".hidden"), std::string("a/b"), std::string("../up"),
                                  std::string("a b"), std::string("line\n"), Long}) {
        SCOPED_TRACE("name \"" + ipc::EIpcQueue::Printable(Bad) + "\"");
        for (const bool Creating : {true, false}) {
            try {
                if (Creating)
                    (void)Q::Create(Bad, 4);
                else
                    (void)Q::Open(Bad);
                ADD_FAILURE() << (Creating ? "Create" : "Open") << " took the name";
            } catch (const std::runtime_error& E) {
                // Refused by the name rule, not by some system call later.
                EXPECT_NE(std::string(E.what()).find("a name"), std::string::npos) << E.what();
            }
        }
        Q::Unlink(Bad);  // no error, nothing done
    }

    // The longest name the rule allows fits every queue's system name.
    {
        std::string Longest = UniqueSegment("long");
        Longest.resize(200, 'x');
        Segment<Q> S(Longest);
        Q A = Q::Create(S.Name(), 2);
        Q B = Q::Open(S.Name());
        ASSERT_TRUE(A.TryPush(5));
        int32_t V = 0;
        ASSERT_TRUE(B.TryPop(V));
        EXPECT_EQ(V, 5);
    }

    Segment<Q> S(UniqueSegment("len"));
    for (const int32_t Length : {int32_t{0}, int32_t{-1}, MinLength<Q> - 1, INT32_MIN}) {
        SCOPED_TRACE("length " + std::to_string(Length));
        try {
            (void)Q::Create(S.Name(), Length);
            ADD_FAILURE() << "Create took the length";
        } catch (const std::runtime_error& E) {
            EXPECT_NE(std::string(E.what()).find(S.Name()), std::string::npos) << E.what();
        }
        EXPECT_THROW(Q::Open(S.Name()), std::runtime_error) << "a refused Create left the segment behind";
    }
    try {
        (void)Q::Open(S.Name());
        ADD_FAILURE() << "Open of a missing segment succeeded";
    } catch (const std::runtime_error& E) {
        EXPECT_NE(std::string(E.what()).find(S.Name()), std::string::npos) << E.what();
    }
}

// Two writer processes push (writer << 24) | 1..N each, a reader process pops
// until it has 2N values and checks that each writer's sequence numbers come
// as 1, 2, 3, ... (every value once, in its writer's order, none invented).
// All three open the segment themselves. Bounded: the children give up after
// their own deadline, the test waits a little longer and then kills them.
TYPED_TEST(IpcQueue, TwoWriterProcessesAndAReaderEveryValueOnceInWriterOrder) {
    using Q = TypeParam;
    constexpr int32_t N = 1000 * RB_STRESS_SCALE;
    static_assert(N < (1 << 24), "sequence numbers fit 24 bits");
    Segment<Q> S(UniqueSegment("mp"));
    Q Parent = Q::Create(S.Name(), 64);
    Reports R;
    Children Kids;
    const auto ChildDeadline = Clock::now() + 90s;

    std::vector<pid_t> Writers;
    for (int32_t W = 0; W < 2; ++W)
        Writers.push_back(Kids.Start(R, W, [&, W]() -> int {
            Q Q1 = Q::Open(S.Name());
            for (int32_t Seq = 1; Seq <= N; ++Seq) {
                while (!Q1.TryPush((W << 24) | Seq)) {
                    if (Clock::now() > ChildDeadline) {
                        R.Set(W, "writer " + std::to_string(W) + " timed out at " + std::to_string(Seq));
                        return CheckFailed;
                    }
                    ::sched_yield();
                }
            }
            return Passed;
        }));
    const pid_t Reader = Kids.Start(R, 2, [&]() -> int {
        Q Q1 = Q::Open(S.Name());
        int32_t Next[2] = {1, 1};
        for (int64_t Got = 0; Got < 2 * int64_t{N};) {
            int32_t V = 0;
            if (!Q1.TryPop(V)) {
                if (Clock::now() > ChildDeadline) {
                    R.Set(2, "reader timed out after " + std::to_string(Got) + " values; next expected " +
                                 std::to_string(Next[0]) + " and " + std::to_string(Next[1]));
                    return CheckFailed;
                }
                ::sched_yield();
                continue;
            }
            const uint32_t W = static_cast<uint32_t>(V) >> 24;
            const int32_t Seq = V & 0xFFFFFF;
            if (W > 1 || Seq != Next[W]) {
                R.Set(2, "after " + std::to_string(Got) + " values: got writer " + std::to_string(W) + " #" +
                             std::to_string(Seq) + ", expected #" + std::to_string(W > 1 ? 0 : Next[W]));
                return CheckFailed;
            }
            ++Next[W];
            ++Got;
        }
        return Passed;
    });

    // The reader first: when it fails, the writers are killed at once rather
    // than left to wait for room until their deadline.
    const auto Deadline = ChildDeadline + 20s;
    const auto Code = Kids.WaitExit(Reader, Deadline);
    ASSERT_EQ(Code, std::optional<int>(Passed)) << "reader: " << R.Get(2);
    for (int W = 0; W < 2; ++W) {
        const auto WriterCode = Kids.WaitExit(Writers[W], Deadline);
        EXPECT_EQ(WriterCode, std::optional<int>(Passed)) << "writer " << W << ": " << R.Get(W);
    }
    int32_t V = 0;
    EXPECT_FALSE(Parent.TryPop(V)) << "a value beyond the 2N sent: " << V;
}

// Stops the calling process at one pause point (in a child), the first time
// it passes there only: a call that starts again passes it again.
std::atomic<int> StopAt{-1};
void StopHere(ringbuffer::PausePoint P) {
    int Point = static_cast<int>(P);
    if (StopAt.compare_exchange_strong(Point, -1)) ::raise(SIGSTOP);
}

// A child opens the segment and pushes 99 with the pause hook set to stop it
// at Point, inside that push; the test waits for it to stop there. Continued
// (SIGCONT), the child finishes the push and exits, Passed if it pushed.
// Returns its pid, or -1 (with a failure) when it did not stop there.
template <typename Q>
pid_t StopAWriterInsideAPush(const std::string& Segment, ringbuffer::PausePoint Point, Children& Kids, Reports& R) {
    const pid_t Writer = Kids.Start(R, 0, [&]() -> int {
        Q Q1 = Q::Open(Segment);
        StopAt.store(static_cast<int>(Point));
        ringbuffer::PauseHook.store(&StopHere);
        const bool Pushed = Q1.TryPush(99);
        R.Set(0, Pushed ? "" : "the stopped push failed once continued");
        return Pushed ? Passed : CheckFailed;
    });
    if (Kids.WaitStopped(Writer, Clock::now() + 20s)) return Writer;
    ADD_FAILURE() << "the writer did not stop at its pause point";
    return -1;
}

// The same, then kills the stopped writer (SIGKILL).
template <typename Q>
void KillAWriterInsideAPush(const std::string& Segment, ringbuffer::PausePoint Point, Children& Kids, Reports& R) {
    const pid_t Writer = StopAWriterInsideAPush<Q>(Segment, Point, Kids, R);
    ASSERT_GT(Writer, 0);
    Kids.Kill(Writer);
}

// While a writer is stopped inside a push, another process pushes 2. Returns
// the pushing child's pid; it sets flag 0 just before its push, and its
// report is "pushed while stopped" when its push returned before the test
// set flag 1 (just before it continues the stopped writer), "pushed after
// continue" when after, or what went wrong.
template <typename Q>
pid_t PushBesideAStoppedWriter(const std::string& Segment, Children& Kids, Reports& R) {
    return Kids.Start(R, 1, [&]() -> int {
        Q Q1 = Q::Open(Segment);
        R.Flag(0).store(1);
        if (!Q1.TryPush(2)) {
            R.Set(1, "the push beside the stopped writer failed");
            return CheckFailed;
        }
        R.Set(1, R.Flag(1).load() == 0 ? "pushed while stopped" : "pushed after continue");
        return Passed;
    });
}

// Runs Check (returning the fault in words, empty for none) on a handle of its
// own in another child, so that a call that never returns cannot hang the
// test: it is killed after 20 s.
template <typename Q, typename Fn>
void CheckInAChild(const std::string& Segment, Children& Kids, Reports& R, Fn Check) {
    const pid_t Checker = Kids.Start(R, 1, [&]() -> int {
        Q Q1 = Q::Open(Segment);
        const std::string Fault = Check(Q1);
        R.Set(1, Fault);
        return Fault.empty() ? Passed : CheckFailed;
    });
    const auto Code = Kids.WaitExit(Checker, Clock::now() + 20s);
    ASSERT_TRUE(Code.has_value()) << "the next caller did not finish: it is blocked by the dead writer";
    EXPECT_EQ(*Code, Passed) << R.Get(1);
}

// The robust mutex ring, with the lock held by a push that has written its
// value but not advanced the write count: the next locker must recover the
// mutex (EOWNERDEAD) and find the ring as it was (the dead push left nothing,
// the value before it is there), and the mutex works for every later call.
TEST(IpcQueueKilledInsideAPush, RobustMutexRingRecoversTheLockAndTheRingIsIntact) {
    using Q = ipc::RobustMutexRing;
    Segment<Q> S(UniqueSegment("robust"));
    Q Parent = Q::Create(S.Name(), 4);
    ASSERT_TRUE(Parent.TryPush(1));
    Reports R;
    Children Kids;
    ASSERT_NO_FATAL_FAILURE(KillAWriterInsideAPush<Q>(S.Name(), ringbuffer::PausePoint::PeerLockHeld, Kids, R));
    CheckInAChild<Q>(S.Name(), Kids, R, [](Q& Q1) -> std::string {
        int32_t V = 0;
        if (!Q1.TryPush(2)) return "the first push after the death failed";
        if (!Q1.TryPop(V) || V != 1) return "the value pushed before the death is not first";
        if (!Q1.TryPop(V) || V != 2) return "the value pushed after the death is not next (got " + std::to_string(V) + ")";
        if (Q1.TryPop(V)) return "the dead push left a value: " + std::to_string(V);
        if (!Q1.TryPush(3) || !Q1.TryPop(V) || V != 3) return "the mutex does not work after the recovery";
        if (Q1.OwnerDeaths() != 1) return "owner deaths recovered: " + std::to_string(Q1.OwnerDeaths()) + ", not 1";
        return "";
    });
}

// Ours, with the write side held by an insert that has written its value but
// not committed it: the next writer takes the side over after its timed wait;
// the dead insert's value may be lost, nothing else is, and order holds.
TEST(IpcQueueKilledInsideAPush, OursTakesTheSideOverAndLosesAtMostTheDeadValue) {
    using Q = ipc::OurShared;
    Segment<Q> S(UniqueSegment("ours"));
    Q Parent = Q::Create(S.Name(), 4);
    ASSERT_TRUE(Parent.TryPush(1));
    Reports R;
    Children Kids;
    ASSERT_NO_FATAL_FAILURE(KillAWriterInsideAPush<Q>(S.Name(), ringbuffer::PausePoint::InsertWroteValue, Kids, R));
    CheckInAChild<Q>(S.Name(), Kids, R, [](Q& Q1) -> std::string {
        int32_t V = 0;
        if (!Q1.TryPush(2)) return "the first push after the death failed";
        if (!Q1.TryPop(V) || V != 1) return "the value pushed before the death is not first";
        if (!Q1.TryPop(V)) return "the value pushed after the death is missing";
        if (V == 99 && !Q1.TryPop(V)) return "the value pushed after the death is missing";
        if (V != 2) return "the value pushed after the death is not next (got " + std::to_string(V) + ")";
        if (Q1.TryPop(V)) return "a value beyond those pushed: " + std::to_string(V);
        if (!Q1.TryPush(3) || !Q1.TryPop(V) || V != 3) return "the queue does not work after the takeover";
        return "";
    });
}

// The Vyukov design across processes: a writer killed after it claimed a cell
// and before it published it leaves that cell unpublished for good. Readers
// see "empty" there although later values are in the queue; writers go on
// until the dead cell's lap comes round. Expected, not a fault of the port:
// this checks that the shared-memory copy behaves as the design does.
TEST(IpcQueueKilledInsideAPush, VyukovShmWedgesTheReadersAtTheDeadWritersCell) {
    using Q = ipc::VyukovShm;
    Segment<Q> S(UniqueSegment("vyukov"));
    Q Parent = Q::Create(S.Name(), 4);
    ASSERT_TRUE(Parent.TryPush(1));
    Reports R;
    Children Kids;
    ASSERT_NO_FATAL_FAILURE(KillAWriterInsideAPush<Q>(S.Name(), ringbuffer::PausePoint::PeerSlotClaimed, Kids, R));

    int32_t V = 0;
    ASSERT_TRUE(Parent.TryPop(V));
    EXPECT_EQ(V, 1) << "the value before the dead writer's";
    EXPECT_TRUE(Parent.TryPush(2));
    EXPECT_TRUE(Parent.TryPush(3));
    EXPECT_FALSE(Parent.TryPop(V)) << "a reader got past the dead writer's cell: " << V;
    EXPECT_TRUE(Parent.TryPush(4));
    EXPECT_FALSE(Parent.TryPush(5)) << "four cells: the dead one and three values";
    EXPECT_FALSE(Parent.TryPop(V));
}

// Stopped, not killed: a writer held inside a push by SIGSTOP, another
// process pushes beside it, then the writer continues.

// The robust mutex ring: the stopped holder blocks the other push until it
// continues (the lock is pthread_mutex_lock, as people use it), and both
// values arrive in lock order. If the other push has not reached the lock
// before the test continues the holder, this proves less, never fails wrongly.
TEST(IpcQueueStoppedInsideAPush, RobustMutexRingBlocksTheNextCallerUntilTheHolderContinues) {
    using Q = ipc::RobustMutexRing;
    Segment<Q> S(UniqueSegment("robust-stop"));
    Q Parent = Q::Create(S.Name(), 4);
    Reports R;
    Children Kids;
    const pid_t Holder = StopAWriterInsideAPush<Q>(S.Name(), ringbuffer::PausePoint::PeerLockHeld, Kids, R);
    ASSERT_GT(Holder, 0);
    const pid_t Other = PushBesideAStoppedWriter<Q>(S.Name(), Kids, R);
    const auto Deadline = Clock::now() + 20s;
    while (R.Flag(0).load() == 0 && Clock::now() < Deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // time for the other push to reach the lock
    R.Flag(1).store(1);
    ::kill(Holder, SIGCONT);
    EXPECT_EQ(Kids.WaitExit(Holder, Clock::now() + 20s), std::optional<int>(Passed)) << R.Get(0);
    EXPECT_EQ(Kids.WaitExit(Other, Clock::now() + 20s), std::optional<int>(Passed)) << R.Get(1);
    EXPECT_EQ(R.Get(1), "pushed after continue");
    int32_t V = 0;
    ASSERT_TRUE(Parent.TryPop(V));
    EXPECT_EQ(V, 99);
    ASSERT_TRUE(Parent.TryPop(V));
    EXPECT_EQ(V, 2);
    EXPECT_FALSE(Parent.TryPop(V));
}

// Ours: the other push takes the stopped writer's side over and returns while
// it is still stopped; continued, the stopped push finds its side taken,
// starts again and pushes. Both values arrive, once each.
TEST(IpcQueueStoppedInsideAPush, OursPushesBesideAStoppedWriterAndTheWriterFinishesLater) {
    using Q = ipc::OurShared;
    Segment<Q> S(UniqueSegment("ours-stop"));
    Q Parent = Q::Create(S.Name(), 4);
    Reports R;
    Children Kids;
    const pid_t Holder = StopAWriterInsideAPush<Q>(S.Name(), ringbuffer::PausePoint::InsertWroteValue, Kids, R);
    ASSERT_GT(Holder, 0);
    const pid_t Other = PushBesideAStoppedWriter<Q>(S.Name(), Kids, R);
    EXPECT_EQ(Kids.WaitExit(Other, Clock::now() + 20s), std::optional<int>(Passed))
        << "the push beside a stopped writer did not return: " << R.Get(1);
    EXPECT_EQ(R.Get(1), "pushed while stopped");
    R.Flag(1).store(1);
    ::kill(Holder, SIGCONT);
    EXPECT_EQ(Kids.WaitExit(Holder, Clock::now() + 20s), std::optional<int>(Passed)) << R.Get(0);
    std::vector<int32_t> Got;
    for (int32_t V = 0; Got.size() < 3 && Parent.TryPop(V);) Got.push_back(V);
    std::sort(Got.begin(), Got.end());
    EXPECT_EQ(Got, (std::vector<int32_t>{2, 99}));
}

// The Vyukov queue: the other push takes the next cell and returns at once,
// but readers see "empty" at the stopped writer's cell until it continues;
// then both values arrive in position order.
TEST(IpcQueueStoppedInsideAPush, VyukovShmReadersWaitForTheStoppedWritersCell) {
    using Q = ipc::VyukovShm;
    Segment<Q> S(UniqueSegment("vyukov-stop"));
    Q Parent = Q::Create(S.Name(), 4);
    Reports R;
    Children Kids;
    const pid_t Holder = StopAWriterInsideAPush<Q>(S.Name(), ringbuffer::PausePoint::PeerSlotClaimed, Kids, R);
    ASSERT_GT(Holder, 0);
    const pid_t Other = PushBesideAStoppedWriter<Q>(S.Name(), Kids, R);
    EXPECT_EQ(Kids.WaitExit(Other, Clock::now() + 20s), std::optional<int>(Passed)) << R.Get(1);
    EXPECT_EQ(R.Get(1), "pushed while stopped");
    int32_t V = 0;
    EXPECT_FALSE(Parent.TryPop(V)) << "a reader got past the stopped writer's cell: " << V;
    R.Flag(1).store(1);
    ::kill(Holder, SIGCONT);
    EXPECT_EQ(Kids.WaitExit(Holder, Clock::now() + 20s), std::optional<int>(Passed)) << R.Get(0);
    ASSERT_TRUE(Parent.TryPop(V));
    EXPECT_EQ(V, 99);
    ASSERT_TRUE(Parent.TryPop(V));
    EXPECT_EQ(V, 2);
    EXPECT_FALSE(Parent.TryPop(V));
}

}  // namespace
