// The queue between processes (TkoSharedRingBuffer), with real processes that
// are forked, killed (SIGKILL) and frozen (SIGSTOP) while they use it. Linux
// only. What each group checks, against SharedRingBuffer.h's guarantees:
//  * ForkedWriters: a child made by fork() acts under its own thread id,
//    never under the one its parent had cached; three such writers and one
//    reader move every value exactly once, each writer's values in order.
//  * Torture: writer and reader processes over one segment while a
//    controller kills and freezes them at random and replaces the killed.
//    Exactly once and in order; a killed writer loses at most the one value
//    of the Insert it was in; a killed reader at most the one value it had
//    removed and not yet logged; a frozen process, even one frozen while it
//    holds its side, does not stop the others (the removals keep flowing).
//  * AtAPoint: a process killed or frozen at a named point inside Insert or
//    Remove, where it holds its side (the queue's pause points): another
//    process of the same side takes over and completes its calls; the frozen
//    one, thawed, starts over. Exact sequences.
//  * TakerFrozenToo, StaleSlotWrite, TakenOverAndWrapped: the thawed owner's
//    check, slot write, commit or release refused where the position alone
//    would let it through: the taker is frozen at the same position, or the
//    position has come round the ring to the thawed owner's again.
//  * Cleanup: the test's guards end and reap every child and unlink every
//    segment also when a test returns early; an orphaned or hung child ends
//    by itself.
// Every child is ended by its pid and reaped, every segment unlinked
// (ProcessTestSupport.h), and every wait of the parent has a deadline: a
// queue that never hands a side over fails a test, it does not hang it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessTestSupport.h"
#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SharedRingBuffer.h"

using namespace ringbuffer;
using namespace rbtest::proc;

namespace {

// A value carries its writer (high 8 bits, 1..255) and its sequence number
// (low 24 bits, from 1). No value is 0.
constexpr int WriterShift = 24;
constexpr uint32_t SeqMask = (1u << WriterShift) - 1;
constexpr int32_t Encode(uint32_t Writer, uint32_t Seq) { return static_cast<int32_t>((Writer << WriterShift) | Seq); }
constexpr uint32_t WriterOf(int32_t V) { return static_cast<uint32_t>(V) >> WriterShift; }
constexpr uint32_t SeqOf(int32_t V) { return static_cast<uint32_t>(V) & SeqMask; }

std::string Show(int32_t V) {
    std::ostringstream Os;
    Os << 'w' << WriterOf(V) << '#' << SeqOf(V);
    return Os.str();
}

std::string Show(const std::vector<int32_t>& Vs) {
    std::ostringstream Os;
    Os << '[';
    for (size_t I = 0; I < Vs.size(); ++I) Os << (I ? " " : "") << Show(Vs[I]);
    Os << ']';
    return Os.str();
}

// How long the parent waits for anything a working queue does at once (a
// takeover, a child's few calls, a drain): far above the microseconds it
// takes, so a loaded machine or a sanitizer does not fail it; only a
// queue that never hands a side over reaches it.
constexpr double PatienceMs = 10'000;

const char* PointName(PausePoint P) {
    switch (P) {
        case PausePoint::InsertTookSide: return "InsertTookSide";
        case PausePoint::InsertStamped: return "InsertStamped";
        case PausePoint::InsertChecked: return "InsertChecked";
        case PausePoint::InsertWroteValue: return "InsertWroteValue";
        case PausePoint::RemoveFoundEmpty: return "RemoveFoundEmpty";
        case PausePoint::RemoveReadValue: return "RemoveReadValue";
        default: return "Other";
    }
}

}  // namespace

namespace ringbuffer {
void PrintTo(PausePoint P, std::ostream* Os) { *Os << PointName(P); }
}  // namespace ringbuffer

namespace {

// Inserts Value, trying again while the queue is full. Returns 0 once
// inserted, otherwise the child's exit code.
int InsertOne(TkoSharedRingBuffer& Q, int32_t Value) {
    for (;;) {
        const int32_t R = Q.Insert(Value);
        if (R > 0) return R <= Q.Length() ? ExitOk : ExitBadResult;
        if (R < 0) return ExitCorrupt;
        ::sched_yield();
    }
}

// ---------------------------------------------------------------------------
// 1. Forked writers: each child fetches its own thread id.

constexpr int ForkWriters = 3;

struct ForkShared {
    std::atomic<uint32_t> CachedAtStart[ForkWriters];  // lockfree::CachedThreadId as the child found it
    std::atomic<uint32_t> CurrentId[ForkWriters];      // lockfree::CurrentThreadId() in the child
    std::atomic<int32_t> Pid[ForkWriters];             // getpid() in the child
    std::atomic<int32_t> Tid[ForkWriters];             // gettid in the child
};

struct ForkCase {
    bool OpenByName;  // each child opens the segment itself, or uses the mapping it inherited
    // SpinTimeout of 1 tick in the children: every wait for a held side ends
    // at once, so the side changes hands all the time, and writers acting
    // under one id would soon both believe they hold it.
    bool NoWait = false;
};

std::string CaseName(const ForkCase& C) {
    return std::string(C.OpenByName ? "OpenByName" : "InheritedMapping") + (C.NoWait ? "_NoWait" : "");
}

void PrintTo(const ForkCase& C, std::ostream* Os) { *Os << CaseName(C); }

class ForkedWriters : public ::testing::TestWithParam<ForkCase> {};

TEST_P(ForkedWriters, EachChildActsUnderItsOwnIdAndEveryValueArrivesOnceInWriterOrder) {
    Watchdog Dog(120);
    const int32_t N = 2000 * RB_STRESS_SCALE;  // per writer
    ASSERT_LT(N, int32_t{1} << WriterShift);

    // The parent uses a queue first, so its thread id is cached before fork.
    {
        TkoRingBuffer Warm;
        Warm.Initialize(4);
        ASSERT_EQ(Warm.Insert(1), 1);
        int32_t V = 0;
        ASSERT_EQ(Warm.Remove(V), 1);
    }
    ASSERT_EQ(lockfree::CachedThreadId, static_cast<uint32_t>(SystemTid()));

    SegmentGuard Name("fork");
    auto Q = TkoSharedRingBuffer::Create(Name.Name(), 64);
    SharedArea<ForkShared> S;
    ChildSet Children;
    std::vector<pid_t> Pids;
    for (int W = 0; W < ForkWriters; ++W) {
        Pids.push_back(Children.Spawn([&, W]() -> int {
            S->CachedAtStart[W].store(lockfree::CachedThreadId);
            S->CurrentId[W].store(lockfree::CurrentThreadId());
            S->Pid[W].store(::getpid());
            S->Tid[W].store(SystemTid());
            const auto WriteAll = [&](TkoSharedRingBuffer& Mine) {
                for (int32_t Seq = 1; Seq <= N; ++Seq)
                    if (const int Code = InsertOne(Mine, Encode(W + 1, Seq)); Code != ExitOk) return Code;
                return ExitOk;
            };
            if (GetParam().OpenByName) {
                TkoSharedRingBuffer Opened = TkoSharedRingBuffer::Open(Name.Name());
                if (GetParam().NoWait) SpinTimeout.store(1);
                return WriteAll(Opened);
            }
            if (GetParam().NoWait) SpinTimeout.store(1);
            return WriteAll(Q);
        }));
    }

    // The parent is the one reader.
    std::vector<int32_t> Got;
    Got.reserve(static_cast<size_t>(N) * ForkWriters);
    const auto T0 = Clock::now();
    int Idle = 0;
    while (Got.size() < static_cast<size_t>(N) * ForkWriters && MsSince(T0) < 60'000) {
        int32_t V = 0;
        const int32_t R = Q.Remove(V);
        ASSERT_GE(R, 0) << "Remove found the segment corrupt";
        if (R > 0) {
            Got.push_back(V);
            Idle = 0;
        } else if (++Idle % 64 == 0) {
            // Every writer gone and the queue empty: nothing more will come.
            for (pid_t P : Pids) {
                int Status = 0;
                if (std::find(Children.Live().begin(), Children.Live().end(), P) != Children.Live().end() &&
                    Children.Reap(P, Status)) {
                    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "writer " << P << ": " << Describe(Status);
                }
            }
            if (Children.Live().empty() && Q.Count() == 0) break;
            ::sched_yield();
        }
    }
    for (pid_t P : Pids) {
        int Status = 0;
        if (std::find(Children.Live().begin(), Children.Live().end(), P) == Children.Live().end()) continue;
        ASSERT_TRUE(Children.Reap(P, Status, PatienceMs)) << "writer " << P << " did not end";
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "writer " << P << ": " << Describe(Status);
    }

    for (int W = 0; W < ForkWriters; ++W) {
        SCOPED_TRACE("writer " + std::to_string(W + 1));
        EXPECT_EQ(S->Pid[W].load(), Pids[W]);
        EXPECT_EQ(S->CachedAtStart[W].load(), 0u) << "a forked child starts without its parent's cached id";
        EXPECT_EQ(S->CurrentId[W].load(), static_cast<uint32_t>(S->Pid[W].load()))
            << "the child's one thread acts under its own id (its pid), not the parent's " << ::getpid();
        EXPECT_EQ(S->Tid[W].load(), S->Pid[W].load());
    }

    EXPECT_EQ(Got.size(), static_cast<size_t>(N) * ForkWriters);
    std::vector<int32_t> Next(ForkWriters + 1, 1);
    int Reported = 0;
    for (const int32_t V : Got) {
        const uint32_t W = WriterOf(V);
        if (W < 1 || W > ForkWriters) {
            ADD_FAILURE() << "invented value " << V;
            if (++Reported > 10) break;
            continue;
        }
        if (static_cast<int32_t>(SeqOf(V)) != Next[W]) {
            ADD_FAILURE() << "writer " << W << ": expected #" << Next[W] << ", got #" << SeqOf(V)
                          << " (lost, duplicated or out of order)";
            if (++Reported > 10) break;
        }
        Next[W] = static_cast<int32_t>(SeqOf(V)) + 1;
    }
    for (int W = 1; W <= ForkWriters; ++W) EXPECT_EQ(Next[W], N + 1) << "writer " << W << "'s last value";
}

INSTANTIATE_TEST_SUITE_P(Children, ForkedWriters,
                         ::testing::Values(ForkCase{true}, ForkCase{false}, ForkCase{true, true}),
                         [](const auto& Info) { return CaseName(Info.param); });

// ---------------------------------------------------------------------------
// 2. Torture: random kills and freezes of writer and reader processes.

constexpr uint32_t MaxIds = 255;  // writer ids and reader ids 1..255
constexpr uint32_t ChunkValues = 1u << 16;

struct WriterSlot {
    std::atomic<uint32_t> LastSeq;   // the last sequence whose Insert returned
    std::atomic<uint32_t> InCall;    // 1 from before an Insert until LastSeq says how it ended
    std::atomic<uint32_t> StopAt;    // a targeted freeze: point + 1 (0: none), from the controller
    std::atomic<uint32_t> Stopping;  // set by the child just before it raises SIGSTOP at StopAt
};

struct ReaderSlot {
    std::atomic<uint32_t> InCall;    // 1 from before a Remove until its value is logged
    std::atomic<uint32_t> StopAt;
    std::atomic<uint32_t> Stopping;
    int32_t Pending;                 // Remove's out value: written by Remove before its commit; 0 before each call
};

struct TortureShared {
    std::atomic<uint32_t> StopWriters;  // writers: end after the Insert in hand
    std::atomic<uint32_t> WritersDone;  // readers: every writer has ended; drain and end
    std::atomic<uint64_t> Removed;      // values removed and logged, by all readers
    std::atomic<uint32_t> NextChunk;    // the first free chunk of the log
    WriterSlot Writers[MaxIds + 1];
    ReaderSlot Readers[MaxIds + 1];
};

// The readers' log: chunks of values, each owned by one reader incarnation,
// which fills its chunks in the order it took them. Raw zeroed pages, touched
// only as used.
struct Chunk {
    uint32_t Owner;  // reader id; 0 while unused
    uint32_t Count;  // values logged (release store after each value)
    int32_t Values[ChunkValues];
};

class ChunkPool {
public:
    explicit ChunkPool(uint32_t Chunks) : FChunks(Chunks), FBytes(sizeof(Chunk) * Chunks) {
        FBase = ::mmap(nullptr, FBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (FBase == MAP_FAILED) throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
    }
    ~ChunkPool() { ::munmap(FBase, FBytes); }
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    Chunk& operator[](uint32_t I) const { return static_cast<Chunk*>(FBase)[I]; }
    uint32_t Size() const { return FChunks; }

private:
    uint32_t FChunks;
    size_t FBytes;
    void* FBase;
};

// The hook of a torture child: a targeted freeze at the point the controller
// asked for, while the child holds its side.
std::atomic<uint32_t>* GStopAt = nullptr;
std::atomic<uint32_t>* GStopping = nullptr;

void TortureHook(PausePoint P) {
    if (GStopAt == nullptr) return;
    const uint32_t Want = GStopAt->load(std::memory_order_relaxed);
    if (Want == 0 || Want != static_cast<uint32_t>(P) + 1) return;
    GStopAt->store(0, std::memory_order_relaxed);
    GStopping->store(1, std::memory_order_release);
    ::raise(SIGSTOP);
}

int TortureWriter(TortureShared& S, TkoSharedRingBuffer& Q, uint32_t Id) {
    WriterSlot& L = S.Writers[Id];
    GStopAt = &L.StopAt;
    GStopping = &L.Stopping;
    PauseHook.store(&TortureHook);
    uint32_t Seq = 0;
    while (S.StopWriters.load(std::memory_order_relaxed) == 0) {
        if (Seq == SeqMask) return ExitLogFull;
        L.InCall.store(1, std::memory_order_seq_cst);  // before the Insert's commit
        const int32_t R = Q.Insert(Encode(Id, Seq + 1));
        if (R > 0) {
            L.LastSeq.store(++Seq, std::memory_order_release);
            L.InCall.store(0, std::memory_order_release);
            if (R > Q.Length()) return ExitBadResult;
        } else {
            L.InCall.store(0, std::memory_order_release);
            if (R < 0) return ExitCorrupt;
            ::sched_yield();  // full
        }
    }
    return ExitOk;
}

int TortureReader(TortureShared& S, const ChunkPool& Pool, TkoSharedRingBuffer& Q, uint32_t Id) {
    ReaderSlot& L = S.Readers[Id];
    GStopAt = &L.StopAt;
    GStopping = &L.Stopping;
    PauseHook.store(&TortureHook);
    Chunk* C = nullptr;
    for (;;) {
        const bool Done = S.WritersDone.load(std::memory_order_acquire);  // read before the Remove
        L.Pending = 0;
        L.InCall.store(1, std::memory_order_seq_cst);
        const int32_t R = Q.Remove(L.Pending);
        if (R > 0) {
            if (C == nullptr || std::atomic_ref<uint32_t>(C->Count).load(std::memory_order_relaxed) == ChunkValues) {
                const uint32_t I = S.NextChunk.fetch_add(1);
                if (I >= Pool.Size()) return ExitLogFull;
                C = &Pool[I];
                std::atomic_ref<uint32_t>(C->Owner).store(Id, std::memory_order_release);
            }
            const uint32_t N = std::atomic_ref<uint32_t>(C->Count).load(std::memory_order_relaxed);
            C->Values[N] = L.Pending;
            std::atomic_ref<uint32_t>(C->Count).store(N + 1, std::memory_order_release);
            L.InCall.store(0, std::memory_order_release);
            S.Removed.fetch_add(1, std::memory_order_relaxed);
            if (R > Q.Length()) return ExitBadResult;
        } else {
            L.InCall.store(0, std::memory_order_release);
            if (R < 0) return ExitCorrupt;
            if (Done) return ExitOk;  // empty after every writer had ended
            ::sched_yield();
        }
    }
}

struct TortureCase {
    int Writers, Readers;
    int32_t Length;
    PausePoint WriterStop;  // where the targeted writer freeze lands
    PausePoint ReaderStop;  // where the targeted reader freeze lands
};

std::ostream& operator<<(std::ostream& Os, const TortureCase& C) {
    return Os << C.Writers << "w_" << C.Readers << "r_len" << C.Length;
}

// The longest time in which no value was removed, while one process was
// frozen. A liveness bound, not a speed one: the others take a frozen owner's
// side over within microseconds, so any gap is the scheduler's. On a loaded
// machine of 2 cores (ctest -j2 beside other tests) every process of the run
// still gets a share within tens of milliseconds, and a sanitizer slows each
// call, not the handing over; 1 s leaves room for a virtual machine's
// stolen time too. The targeted freezes, where the frozen process does hold
// its side, last longer than this bound, so a queue that never takes a side
// over shows a gap of their whole length.
constexpr double MaxGapMs = 1000;
constexpr double TargetedFreezeMs = 1500;

struct Proc {
    pid_t Pid;
    bool Writer;
    uint32_t Id;
};

class Torture : public ::testing::TestWithParam<TortureCase> {};

TEST_P(Torture, KilledAndFrozenProcessesLoseNothingButTheirOneValueAndStopNobody) {
    const TortureCase Case = GetParam();
    const double RandomPhaseMs = std::max(1000, 60 * RB_STRESS_SCALE);  // 3 s in release, 1 s under sanitizers
    Watchdog Dog(120);
    SegmentGuard Name("torture");
    auto Q = TkoSharedRingBuffer::Create(Name.Name(), Case.Length);
    // The children inherit the mapping: the name can go at once, so that not
    // even a test process killed from outside leaves it behind.
    ASSERT_TRUE(TkoSharedRingBuffer::Unlink(Name.Name()));
    SharedArea<TortureShared> S;
    ChunkPool Pool(1024);  // 256 MiB of address space; pages used as logged
    ChildSet Children;
    std::mt19937 Rng(static_cast<uint32_t>(::getpid()));
    const auto Pick = [&](int Below) { return std::uniform_int_distribution<int>(0, Below - 1)(Rng); };

    uint32_t NextWriter = 1, NextReader = 1;
    std::vector<Proc> Running;
    std::vector<bool> WriterKilled(MaxIds + 1, false);
    std::vector<int32_t> LostCandidates;  // Pending of each reader killed inside its call
    int WriterKills = 0, ReaderKills = 0, Freezes = 0, FrozenKills = 0, TargetedFreezes = 0;
    double MaxGap = 0;
    std::string Events;

    const auto Start = [&](bool Writer) -> bool {
        uint32_t& Next = Writer ? NextWriter : NextReader;
        if (Next > MaxIds) return false;
        const uint32_t Id = Next++;
        const pid_t Pid = Children.Spawn([&, Writer, Id]() -> int {
            return Writer ? TortureWriter(*S, Q, Id) : TortureReader(*S, Pool, Q, Id);
        });
        Running.push_back({Pid, Writer, Id});
        return true;
    };
    // SIGKILL, reap, note what it had in hand, start a new incarnation.
    const auto KillAndReplace = [&](size_t Index) {
        const Proc P = Running[Index];
        Running.erase(Running.begin() + static_cast<long>(Index));
        (void)Children.Kill(P.Pid);
        if (P.Writer) {
            WriterKilled[P.Id] = true;
            ++WriterKills;
        } else {
            ++ReaderKills;
            const ReaderSlot& L = S->Readers[P.Id];
            if (L.InCall.load() != 0 && L.Pending != 0) LostCandidates.push_back(L.Pending);
        }
        (void)Start(P.Writer);
    };
    const auto CountOf = [&](bool Writer) {
        return std::count_if(Running.begin(), Running.end(), [&](const Proc& P) { return P.Writer == Writer; });
    };
    // Samples the removals while one process is frozen, for MaxGap.
    struct Sampler {
        uint64_t Last;
        Clock::time_point Changed;
    };
    const auto Observe = [&](Sampler& Sm) {
        const uint64_t N = S->Removed.load(std::memory_order_relaxed);
        const auto Now = Clock::now();
        if (N != Sm.Last) {
            Sm.Last = N;
            Sm.Changed = Now;
        } else {
            MaxGap = std::max(MaxGap, std::chrono::duration<double, std::milli>(Now - Sm.Changed).count());
        }
    };
    // Keeps Running[Index] frozen for Ms (it is stopped already), sampling;
    // meanwhile kills another process at random if MayKillOthers. Returns the
    // frozen one's index again (kills move it).
    // The gap is measured only while every other process runs: a kill ends
    // the measurement of its window (with two readers, one frozen and one
    // killed, nobody reads until the new incarnation runs, which under a
    // sanitizer or on a loaded machine may take a good part of a second).
    const auto HoldFrozen = [&](pid_t Frozen, double Ms, bool MayKillOthers) {
        Sampler Sm{S->Removed.load(), Clock::now()};
        const auto T0 = Clock::now();
        const double KillAt = MayKillOthers && Pick(3) == 0 ? Ms * Pick(100) / 100.0 : -1;
        bool Killed = false;
        while (MsSince(T0) < Ms) {
            SleepMs(0.5);
            if (!Killed) Observe(Sm);
            if (!Killed && KillAt >= 0 && MsSince(T0) >= KillAt) {
                Killed = true;
                std::vector<size_t> Others;
                for (size_t I = 0; I < Running.size(); ++I)
                    if (Running[I].Pid != Frozen) Others.push_back(I);
                KillAndReplace(Others[static_cast<size_t>(Pick(static_cast<int>(Others.size())))]);
            }
        }
    };
    const auto IndexOf = [&](pid_t Pid) {
        for (size_t I = 0; I < Running.size(); ++I)
            if (Running[I].Pid == Pid) return I;
        return Running.size();
    };
    // A targeted freeze: the chosen process stops itself at Point, holding its
    // side; it stays frozen for TargetedFreezeMs; then it thaws.
    const auto TargetedFreeze = [&](bool Writer, PausePoint Point) {
        std::vector<size_t> Of;
        for (size_t I = 0; I < Running.size(); ++I)
            if (Running[I].Writer == Writer) Of.push_back(I);
        const Proc P = Running[Of[static_cast<size_t>(Pick(static_cast<int>(Of.size())))]];
        auto& StopAt = Writer ? S->Writers[P.Id].StopAt : S->Readers[P.Id].StopAt;
        auto& Stopping = Writer ? S->Writers[P.Id].Stopping : S->Readers[P.Id].Stopping;
        Stopping.store(0);
        StopAt.store(static_cast<uint32_t>(Point) + 1);
        if (!WaitFor([&] { return Stopping.load() != 0; }, PatienceMs)) {
            StopAt.store(0);
            ADD_FAILURE() << (Writer ? "writer " : "reader ") << P.Id << " never reached " << PointName(Point);
            return;
        }
        if (std::string Ended; !Children.WaitStopped(P.Pid, PatienceMs, &Ended)) {
            ADD_FAILURE() << "process " << P.Pid << " did not stop at " << PointName(Point) << " " << Ended;
            return;
        }
        ++TargetedFreezes;
        const double Before = MaxGap;
        MaxGap = 0;
        HoldFrozen(P.Pid, TargetedFreezeMs, false);
        EXPECT_LE(MaxGap, MaxGapMs) << "no value was removed for " << MaxGap << " ms while "
                                    << (Writer ? "writer " : "reader ") << P.Id << " was frozen at "
                                    << PointName(Point) << ", holding its side: it was not taken over";
        Events += std::string(" targeted ") + (Writer ? "writer" : "reader") + " freeze at " + PointName(Point) +
                  ": longest gap " + std::to_string(MaxGap) + " ms;";
        MaxGap = std::max(MaxGap, Before);
        ::kill(P.Pid, SIGCONT);
    };

    for (int I = 0; I < Case.Writers; ++I) ASSERT_TRUE(Start(true));
    for (int I = 0; I < Case.Readers; ++I) ASSERT_TRUE(Start(false));

    const auto T0 = Clock::now();
    bool WriterTargetDone = false, ReaderTargetDone = false;
    bool LogNearlyFull = false;
    double TargetedMs = 0;  // the random phase's clock does not count the targeted freezes
    const auto RandomMs = [&] { return MsSince(T0) - TargetedMs; };
    while (!(WriterTargetDone && ReaderTargetDone) || RandomMs() < RandomPhaseMs) {
        if (!LogNearlyFull && S->NextChunk.load() > Pool.Size() * 3 / 4) {
            LogNearlyFull = true;  // the run has logged enough: only the targeted freezes still to come
            TargetedMs = MsSince(T0) - RandomPhaseMs;
        }
        if (!WriterTargetDone && RandomMs() > RandomPhaseMs * 0.25) {
            WriterTargetDone = true;
            const auto T = Clock::now();
            TargetedFreeze(true, Case.WriterStop);
            TargetedMs += MsSince(T);
            continue;
        }
        if (!ReaderTargetDone && RandomMs() > RandomPhaseMs * 0.6) {
            ReaderTargetDone = true;
            const auto T = Clock::now();
            TargetedFreeze(false, Case.ReaderStop);
            TargetedMs += MsSince(T);
            continue;
        }
        if (RandomMs() >= RandomPhaseMs) continue;
        SleepMs(1 + Pick(5));
        const int Event = Pick(10);
        if (Event < 3 && NextWriter <= MaxIds) {
            std::vector<size_t> Ws;
            for (size_t I = 0; I < Running.size(); ++I)
                if (Running[I].Writer) Ws.push_back(I);
            KillAndReplace(Ws[static_cast<size_t>(Pick(static_cast<int>(Ws.size())))]);
        } else if (Event < 6 && NextReader <= MaxIds) {
            std::vector<size_t> Rs;
            for (size_t I = 0; I < Running.size(); ++I)
                if (!Running[I].Writer) Rs.push_back(I);
            KillAndReplace(Rs[static_cast<size_t>(Pick(static_cast<int>(Rs.size())))]);
        } else {
            // A random freeze of 20 to 50 ms, thousands of timed waits; it
            // lands wherever the process is, inside a call or not.
            const pid_t Frozen = Running[static_cast<size_t>(Pick(static_cast<int>(Running.size())))].Pid;
            ::kill(Frozen, SIGSTOP);
            if (std::string Ended; !Children.WaitStopped(Frozen, PatienceMs, &Ended)) {
                ADD_FAILURE() << "process " << Frozen << " did not stop " << Ended;
                break;
            }
            ++Freezes;
            HoldFrozen(Frozen, 20 + Pick(31), NextWriter <= MaxIds && NextReader <= MaxIds);
            if (Pick(4) == 0 && NextWriter <= MaxIds && NextReader <= MaxIds) {
                ++FrozenKills;
                KillAndReplace(IndexOf(Frozen));  // killed while frozen
            } else {
                ::kill(Frozen, SIGCONT);
            }
        }
        ASSERT_EQ(CountOf(true), Case.Writers);
        ASSERT_EQ(CountOf(false), Case.Readers);
    }
    if (HasFailure()) return;

    // Writers end after the Insert in hand; then readers drain and end.
    S->StopWriters.store(1);
    for (const Proc& P : Running) {
        if (!P.Writer) continue;
        int Status = 0;
        ASSERT_TRUE(Children.Reap(P.Pid, Status, PatienceMs))
            << "writer " << P.Id << " did not end within " << PatienceMs << " ms of the stop (a side never handed over?)";
        ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "writer " << P.Id << ": " << Describe(Status);
    }
    S->WritersDone.store(1);
    for (const Proc& P : Running) {
        if (P.Writer) continue;
        int Status = 0;
        ASSERT_TRUE(Children.Reap(P.Pid, Status, PatienceMs))
            << "reader " << P.Id << " did not end within " << PatienceMs << " ms of the writers' end";
        ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "reader " << P.Id << ": " << Describe(Status);
    }
    ASSERT_EQ(Q.Count(), 0) << "the readers ended with values in the queue";

    // Every value removed and logged, per reader in its order of removal.
    std::vector<std::vector<int32_t>> ByReader(MaxIds + 1);
    const uint32_t Used = std::min(S->NextChunk.load(), Pool.Size());
    uint64_t Total = 0;
    for (uint32_t I = 0; I < Used; ++I) {
        const Chunk& C = Pool[I];
        if (C.Owner == 0 || C.Owner > MaxIds) continue;
        ByReader[C.Owner].insert(ByReader[C.Owner].end(), C.Values, C.Values + C.Count);
        Total += C.Count;
    }
    // A reader killed between its log and its count of removals logged one more.
    EXPECT_LE(Total - S->Removed.load(), static_cast<uint64_t>(ReaderKills));

    // Exactly once, nothing invented, nothing beyond a writer's last value.
    std::vector<std::vector<uint8_t>> Seen(NextWriter);
    for (uint32_t W = 1; W < NextWriter; ++W) Seen[W].assign(S->Writers[W].LastSeq.load() + 2, 0);
    int Reported = 0;
    const auto Report = [&](const std::string& What) {
        if (++Reported <= 20) ADD_FAILURE() << What;
    };
    for (uint32_t R = 1; R < NextReader; ++R) {
        std::vector<uint32_t> LastOf(NextWriter, 0);
        for (const int32_t V : ByReader[R]) {
            const uint32_t W = WriterOf(V), Seq = SeqOf(V);
            if (W < 1 || W >= NextWriter || Seq == 0) {
                Report("reader " + std::to_string(R) + " removed an invented value " + std::to_string(V));
                continue;
            }
            const WriterSlot& L = S->Writers[W];
            if (Seq > L.LastSeq.load() + 1 || (Seq == L.LastSeq.load() + 1 && !(WriterKilled[W] && L.InCall.load()))) {
                Report("reader " + std::to_string(R) + " removed " + Show(V) + ", beyond writer " +
                       std::to_string(W) + "'s last value #" + std::to_string(L.LastSeq.load()) +
                       (WriterKilled[W] ? (L.InCall.load() ? " (killed in an Insert)" : " (killed between calls)")
                                        : " (ended normally)"));
                continue;
            }
            if (++Seen[W][Seq] > 1) Report("duplicated: " + Show(V));
            if (Seq <= LastOf[W])
                Report("reader " + std::to_string(R) + " removed " + Show(V) + " after #" + std::to_string(LastOf[W]) +
                       " of the same writer");
            LastOf[W] = Seq;
        }
    }
    // Missing: every value a writer saw inserted must have arrived, except the
    // one each killed reader had removed and not yet logged.
    std::vector<int32_t> Missing;
    for (uint32_t W = 1; W < NextWriter; ++W)
        for (uint32_t Seq = 1; Seq <= S->Writers[W].LastSeq.load(); ++Seq)
            if (Seen[W][Seq] == 0) Missing.push_back(Encode(W, Seq));
    std::vector<int32_t> Unexplained;
    for (const int32_t V : Missing) {
        auto It = std::find(LostCandidates.begin(), LostCandidates.end(), V);
        if (It == LostCandidates.end()) {
            Unexplained.push_back(V);
        } else {
            LostCandidates.erase(It);
        }
    }
    EXPECT_LE(Missing.size(), static_cast<size_t>(ReaderKills));
    EXPECT_TRUE(Unexplained.empty()) << Unexplained.size() << " values lost that no killed reader had in hand: "
                                     << Show(std::vector<int32_t>(Unexplained.begin(),
                                                                  Unexplained.begin() +
                                                                      std::min<size_t>(Unexplained.size(), 20)));
    EXPECT_EQ(TargetedFreezes, 2);

    std::ostringstream Summary;
    Summary << Case << ": " << Total << " values removed in " << MsSince(T0) << " ms; " << WriterKills
            << " writer kills, " << ReaderKills << " reader kills (" << Missing.size() << " values lost with them), "
            << Freezes << " random freezes (" << FrozenKills << " ended by a kill), " << TargetedFreezes
            << " targeted freezes;" << Events << " longest gap while one was frozen " << MaxGap << " ms"
            << (LogNearlyFull ? "; ended early: the log was nearly full" : "");
    std::printf("%s\n", Summary.str().c_str());
    RecordProperty("summary", Summary.str());
}

INSTANTIATE_TEST_SUITE_P(
    Processes, Torture,
    ::testing::Values(TortureCase{3, 2, 64, PausePoint::InsertChecked, PausePoint::RemoveReadValue},
                      TortureCase{2, 3, 4, PausePoint::InsertWroteValue, PausePoint::RemoveReadValue}),
    [](const auto& Info) {
        std::ostringstream Os;
        Os << Info.param;
        return Os.str();
    });

// ---------------------------------------------------------------------------
// 3. A kill or a freeze exactly where a process holds its side.

enum class Action { Kill, Freeze };

struct PointCase {
    PausePoint Point;
    Action What;
};

bool IsWriterPoint(PausePoint P) {
    return P == PausePoint::InsertTookSide || P == PausePoint::InsertStamped || P == PausePoint::InsertChecked ||
           P == PausePoint::InsertWroteValue;
}

constexpr uint32_t VictimWriter = 1, HelperWriter = 2, ParentWriter = 3;
constexpr uint32_t StopOnHit = 4;     // the victim stops the 4th time it reaches its point
constexpr uint32_t VictimValues = 10;  // a victim writer's inserts
constexpr uint32_t HelperValues = 20;  // the helper writer's inserts; the parent's prefill
constexpr uint32_t HelperPart = 8;     // what a helper reader removes while the victim is frozen

struct PointShared {
    std::atomic<uint32_t> Stopping;      // the victim is about to raise SIGSTOP
    std::atomic<uint32_t> TakerStopping;  // the taker (a second victim) is about to raise SIGSTOP
    std::atomic<uint32_t> StoppingAgain;  // the victim is about to raise SIGSTOP a second time
    std::atomic<uint32_t> ReadersStop;   // readers: end at the next empty queue
    std::atomic<uint32_t> VictimLastSeq;  // a victim writer's last Insert that returned
    std::atomic<uint32_t> VictimCount, HelperCount;
    int32_t VictimLog[64], HelperLog[64];
};

PausePoint GPoint, GPoint2;
uint32_t GHits = 0, GOnHit = 0, GHits2 = 0, GOnHit2 = 0;
std::atomic<uint32_t>* GPointStopping = nullptr;
std::atomic<uint32_t>* GPointStopping2 = nullptr;

void PointHook(PausePoint P) {
    if (GHits < GOnHit) {
        if (P != GPoint || ++GHits != GOnHit) return;
        GPointStopping->store(1, std::memory_order_release);
        ::raise(SIGSTOP);
    } else if (GPointStopping2 != nullptr) {
        // A second stop, counted from the first one on.
        if (P != GPoint2 || ++GHits2 != GOnHit2) return;
        GPointStopping2->store(1, std::memory_order_release);
        ::raise(SIGSTOP);
    }
}

// In a child: stop (SIGSTOP) the OnHit-th time this process reaches Point,
// after setting Stopping; then, if Stopping2 is given, the OnHit2-th time it
// reaches Point2 after that, setting Stopping2.
void StopAtPoint(std::atomic<uint32_t>& Stopping, PausePoint P, uint32_t OnHit,
                 std::atomic<uint32_t>* Stopping2 = nullptr, PausePoint P2 = PausePoint::InsertTookSide,
                 uint32_t OnHit2 = 0) {
    GPoint = P;
    GHits = 0;
    GOnHit = OnHit;
    GPointStopping = &Stopping;
    GPoint2 = P2;
    GHits2 = 0;
    GOnHit2 = OnHit2;
    GPointStopping2 = Stopping2;
    // A reader stops on an empty queue only with its side taken: no look
    // before taking it.
    if (P == PausePoint::RemoveFoundEmpty || (Stopping2 != nullptr && P2 == PausePoint::RemoveFoundEmpty))
        LookBeforeTaking.store(false);
    PauseHook.store(&PointHook);
}

void BecomeVictim(PointShared& S, PausePoint P) { StopAtPoint(S.Stopping, P, StopOnHit); }

// A reader child: removes into its log until it has Want values (0: until the
// queue is empty once ReadersStop is set).
int PointReader(PointShared& S, TkoSharedRingBuffer& Q, bool Victim, uint32_t Want) {
    auto& Count = Victim ? S.VictimCount : S.HelperCount;
    int32_t* Log = Victim ? S.VictimLog : S.HelperLog;
    for (;;) {
        const bool Stop = S.ReadersStop.load(std::memory_order_acquire);
        int32_t V = 0;
        const int32_t R = Q.Remove(V);
        if (R < 0) return ExitCorrupt;
        if (R > Q.Length()) return ExitBadResult;
        if (R > 0) {
            const uint32_t N = Count.load(std::memory_order_relaxed);
            if (N >= 64) return ExitLogFull;
            Log[N] = V;
            Count.store(N + 1, std::memory_order_release);
            if (Want != 0 && N + 1 == Want) return ExitOk;
        } else {
            if (Want == 0 && Stop) return ExitOk;
            ::sched_yield();
        }
    }
}

std::vector<int32_t> Sequence(uint32_t Writer, uint32_t From, uint32_t To) {
    std::vector<int32_t> Out;
    for (uint32_t S = From; S <= To; ++S) Out.push_back(Encode(Writer, S));
    return Out;
}

std::vector<int32_t> Concat(std::vector<int32_t> A, const std::vector<int32_t>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

void PrintTo(const PointCase& C, std::ostream* Os) {
    *Os << (C.What == Action::Kill ? "killed at " : "frozen at ") << PointName(C.Point);
}

class AtAPoint : public ::testing::TestWithParam<PointCase> {};

TEST_P(AtAPoint, AnotherProcessOfTheSameSideTakesOverAndNothingIsLostOrDuplicated) {
    const PointCase Case = GetParam();
    const bool Writers = IsWriterPoint(Case.Point);
    Watchdog Dog(120);
    SegmentGuard Name("point");
    auto Q = TkoSharedRingBuffer::Create(Name.Name(), 64);
    SharedArea<PointShared> S;
    ChildSet Children;

    const auto Wait = [&](pid_t Pid, const char* Who) {
        int Status = 0;
        if (!Children.Reap(Pid, Status, PatienceMs)) {
            ADD_FAILURE() << Who << " did not finish within " << PatienceMs << " ms while the victim, "
                          << (Case.What == Action::Kill ? "killed" : "frozen") << " at " << PointName(Case.Point)
                          << ", held its side: the side was never taken over";
            return false;
        }
        if (!(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)) {
            ADD_FAILURE() << Who << ": " << Describe(Status);
            return false;
        }
        return true;
    };
    const auto Drain = [&] {
        std::vector<int32_t> Out;
        int32_t V = 0;
        while (Q.Remove(V) > 0) Out.push_back(V);
        return Out;
    };

    if (Writers) {
        // The victim writer stops inside its 4th Insert, holding the write side.
        const pid_t Victim = Children.Spawn([&]() -> int {
            BecomeVictim(*S, Case.Point);
            for (uint32_t Seq = 1; Seq <= VictimValues; ++Seq) {
                if (const int Code = InsertOne(Q, Encode(VictimWriter, Seq)); Code != ExitOk) return Code;
                S->VictimLastSeq.store(Seq, std::memory_order_release);
            }
            return ExitOk;
        });
        ASSERT_TRUE(WaitFor([&] { return S->Stopping.load() != 0; }, PatienceMs)) << "the victim never paused";
        ASSERT_TRUE(Children.WaitStopped(Victim, PatienceMs));
        ASSERT_EQ(S->VictimLastSeq.load(), StopOnHit - 1);
        if (Case.What == Action::Kill) {
            const int Status = Children.Kill(Victim);
            ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << Describe(Status);
        }
        // Another writer process completes all its inserts meanwhile.
        const pid_t Helper = Children.Spawn([&]() -> int {
            for (uint32_t Seq = 1; Seq <= HelperValues; ++Seq)
                if (const int Code = InsertOne(Q, Encode(HelperWriter, Seq)); Code != ExitOk) return Code;
            return ExitOk;
        });
        ASSERT_TRUE(Wait(Helper, "the helper writer"));
        const auto Before = Sequence(VictimWriter, 1, StopOnHit - 1);
        const auto Helped = Sequence(HelperWriter, 1, HelperValues);
        if (Case.What == Action::Kill) {
            // The killed writer's Insert never committed: its value is absent.
            EXPECT_EQ(Show(Drain()), Show(Concat(Before, Helped)));
        } else {
            // Thawed, its commit is refused; it starts over after the helper's values.
            ::kill(Victim, SIGCONT);
            ASSERT_TRUE(Wait(Victim, "the thawed victim writer"));
            EXPECT_EQ(S->VictimLastSeq.load(), VictimValues);
            const auto Expected = Concat(Concat(Before, Helped), Sequence(VictimWriter, StopOnHit, VictimValues));
            EXPECT_EQ(Show(Drain()), Show(Expected));
        }
    } else {
        const bool Empty = Case.Point == PausePoint::RemoveFoundEmpty;
        // Values to read: put in before (a value to hold) or after the victim
        // stops (on an empty queue).
        const auto Values = Sequence(ParentWriter, 1, HelperValues);
        if (!Empty) {
            for (const int32_t V : Values) ASSERT_GT(Q.Insert(V), 0);
        }
        const pid_t Victim = Children.Spawn([&]() -> int {
            BecomeVictim(*S, Case.Point);
            return PointReader(*S, Q, true, 0);
        });
        ASSERT_TRUE(WaitFor([&] { return S->Stopping.load() != 0; }, PatienceMs)) << "the victim never paused";
        ASSERT_TRUE(Children.WaitStopped(Victim, PatienceMs));
        const uint32_t VictimHad = S->VictimCount.load();
        ASSERT_EQ(VictimHad, Empty ? 0u : StopOnHit - 1);
        if (Case.What == Action::Kill) {
            const int Status = Children.Kill(Victim);
            ASSERT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << Describe(Status);
        }
        if (Empty) {
            for (const int32_t V : Values) ASSERT_GT(Q.Insert(V), 0);  // the write side is free
        }
        // Another reader process removes meanwhile: all that is left after a
        // kill, a part of it while the victim is frozen.
        const uint32_t Left = HelperValues - VictimHad;
        const uint32_t HelperWants = Case.What == Action::Kill ? Left : HelperPart;
        const pid_t Helper = Children.Spawn([&]() -> int { return PointReader(*S, Q, false, HelperWants); });
        ASSERT_TRUE(Wait(Helper, "the helper reader"));
        const std::vector<int32_t> Rest(Values.begin() + VictimHad, Values.end());
        if (Case.What == Action::Freeze) {
            // Thawed, the victim's commit or release is refused; it starts
            // over and reads on after the helper's part, until the queue is empty.
            S->ReadersStop.store(1);
            ::kill(Victim, SIGCONT);
            ASSERT_TRUE(Wait(Victim, "the thawed victim reader"));
        }
        const std::vector<int32_t> HelperGot(S->HelperLog, S->HelperLog + S->HelperCount.load());
        const std::vector<int32_t> VictimGot(S->VictimLog, S->VictimLog + S->VictimCount.load());
        const std::vector<int32_t> VictimBefore(Values.begin(), Values.begin() + VictimHad);
        if (Case.What == Action::Kill) {
            // Killed before its commit: the value it held is the helper's first.
            EXPECT_EQ(Show(HelperGot), Show(Rest));
            EXPECT_EQ(Show(VictimGot), Show(VictimBefore));
        } else {
            const std::vector<int32_t> HelperPartV(Rest.begin(), Rest.begin() + HelperPart);
            const std::vector<int32_t> VictimAfter(Rest.begin() + HelperPart, Rest.end());
            EXPECT_EQ(Show(HelperGot), Show(HelperPartV));
            EXPECT_EQ(Show(VictimGot), Show(Concat(VictimBefore, VictimAfter)));
        }
        EXPECT_EQ(Drain(), std::vector<int32_t>{});
    }
    EXPECT_EQ(Q.Count(), 0);
    EXPECT_EQ(Q.Header()->WriteTag(), 0u) << "the write side ends free";
    EXPECT_EQ(Q.Header()->ReadTag(), 0u) << "the read side ends free";
}

std::vector<PointCase> AllPointCases() {
    std::vector<PointCase> Out;
    for (const PausePoint P : {PausePoint::InsertTookSide, PausePoint::InsertStamped, PausePoint::InsertChecked,
                               PausePoint::InsertWroteValue, PausePoint::RemoveFoundEmpty, PausePoint::RemoveReadValue})
        for (const Action A : {Action::Kill, Action::Freeze}) Out.push_back({P, A});
    return Out;
}

INSTANTIATE_TEST_SUITE_P(KillOrFreeze, AtAPoint, ::testing::ValuesIn(AllPointCases()), [](const auto& Info) {
    return std::string(Info.param.What == Action::Kill ? "KilledAt" : "FrozenAt") + PointName(Info.param.Point);
});

// Waits for a child that announced a stop through Stopping to be stopped.
bool AwaitStop(ChildSet& Children, const std::atomic<uint32_t>& Stopping, pid_t Pid) {
    return WaitFor([&] { return Stopping.load() != 0; }, PatienceMs) && Children.WaitStopped(Pid, PatienceMs);
}

// Reaps Pid within PatienceMs and wants exit 0.
::testing::AssertionResult Finishes(ChildSet& Children, pid_t Pid, const std::string& Who) {
    int Status = 0;
    if (!Children.Reap(Pid, Status, PatienceMs))
        return ::testing::AssertionFailure() << Who << " did not finish within " << PatienceMs
                                             << " ms: a side held by a stopped or dead process was never taken over";
    if (!(WIFEXITED(Status) && WEXITSTATUS(Status) == 0))
        return ::testing::AssertionFailure() << Who << ": " << Describe(Status);
    return ::testing::AssertionSuccess();
}

std::vector<int32_t> DrainAll(TkoSharedRingBuffer& Q) {
    std::vector<int32_t> Out;
    int32_t V = 0;
    while (Q.Remove(V) > 0) Out.push_back(V);
    return Out;
}

// 3b. The taker is frozen too: the first owner A stops at its point holding
// the side; B takes the side over and stops at its own point, holding it at
// the same position. Thawed, A finds its check or commit refused (the side is
// B's, though the position is the one A had), takes the side back from the
// frozen B after a timed wait, and completes; thawed, B finds its slot write
// or commit refused and starts over. Each value once, in writer order.

struct TwoPointCase {
    PausePoint First;  // where A stops (its 4th time there)
    PausePoint Taker;  // where B stops (its first time there)
};

void PrintTo(const TwoPointCase& C, std::ostream* Os) {
    *Os << "A at " << PointName(C.First) << ", B at " << PointName(C.Taker);
}

class TakerFrozenToo : public ::testing::TestWithParam<TwoPointCase> {};

TEST_P(TakerFrozenToo, TheThawedFirstOwnerTakesTheSideBackAndTheTakerStartsOver) {
    const TwoPointCase Case = GetParam();
    Watchdog Dog(120);
    SegmentGuard Name("taker");
    auto Q = TkoSharedRingBuffer::Create(Name.Name(), 64);
    SharedArea<PointShared> S;
    ChildSet Children;
    const auto Values = Sequence(ParentWriter, 1, HelperValues);

    if (IsWriterPoint(Case.First)) {
        const pid_t A = Children.Spawn([&]() -> int {
            StopAtPoint(S->Stopping, Case.First, StopOnHit);
            for (uint32_t Seq = 1; Seq <= VictimValues; ++Seq) {
                if (const int Code = InsertOne(Q, Encode(VictimWriter, Seq)); Code != ExitOk) return Code;
                S->VictimLastSeq.store(Seq, std::memory_order_release);
            }
            return ExitOk;
        });
        ASSERT_TRUE(AwaitStop(Children, S->Stopping, A)) << "A never stopped at " << PointName(Case.First);
        ASSERT_EQ(S->VictimLastSeq.load(), StopOnHit - 1);
        const pid_t B = Children.Spawn([&]() -> int {
            StopAtPoint(S->TakerStopping, Case.Taker, 1);
            for (uint32_t Seq = 1; Seq <= HelperValues; ++Seq)
                if (const int Code = InsertOne(Q, Encode(HelperWriter, Seq)); Code != ExitOk) return Code;
            return ExitOk;
        });
        ASSERT_TRUE(AwaitStop(Children, S->TakerStopping, B))
            << "B never reached " << PointName(Case.Taker) << ": the side A held was never taken over";
        ::kill(A, SIGCONT);
        ASSERT_TRUE(Finishes(Children, A, "the thawed A"));
        ::kill(B, SIGCONT);
        ASSERT_TRUE(Finishes(Children, B, "the thawed B"));
        const auto Expected = Concat(Sequence(VictimWriter, 1, VictimValues), Sequence(HelperWriter, 1, HelperValues));
        EXPECT_EQ(Show(DrainAll(Q)), Show(Expected));
    } else {
        const bool Empty = Case.First == PausePoint::RemoveFoundEmpty;
        if (!Empty) {
            for (const int32_t V : Values) ASSERT_GT(Q.Insert(V), 0);
        }
        const pid_t A = Children.Spawn([&]() -> int {
            StopAtPoint(S->Stopping, Case.First, StopOnHit);
            return PointReader(*S, Q, true, 0);
        });
        ASSERT_TRUE(AwaitStop(Children, S->Stopping, A)) << "A never stopped at " << PointName(Case.First);
        if (Empty) {
            for (const int32_t V : Values) ASSERT_GT(Q.Insert(V), 0);
        }
        const pid_t B = Children.Spawn([&]() -> int {
            StopAtPoint(S->TakerStopping, Case.Taker, 1);
            return PointReader(*S, Q, false, 0);
        });
        ASSERT_TRUE(AwaitStop(Children, S->TakerStopping, B))
            << "B never reached " << PointName(Case.Taker) << ": the side A held was never taken over";
        S->ReadersStop.store(1);
        ::kill(A, SIGCONT);
        ASSERT_TRUE(Finishes(Children, A, "the thawed A"));
        ::kill(B, SIGCONT);
        ASSERT_TRUE(Finishes(Children, B, "the thawed B"));
        const std::vector<int32_t> AGot(S->VictimLog, S->VictimLog + S->VictimCount.load());
        const std::vector<int32_t> BGot(S->HelperLog, S->HelperLog + S->HelperCount.load());
        EXPECT_EQ(Show(AGot), Show(Values));
        EXPECT_EQ(Show(BGot), "[]") << "B's value was A's again, after A took the side back";
        EXPECT_EQ(DrainAll(Q), std::vector<int32_t>{});
    }
    EXPECT_EQ(Q.Header()->WriteTag(), 0u) << "the write side ends free";
    EXPECT_EQ(Q.Header()->ReadTag(), 0u) << "the read side ends free";
}

std::vector<TwoPointCase> AllTwoPointCases() {
    std::vector<TwoPointCase> Out;
    for (const PausePoint A : {PausePoint::InsertTookSide, PausePoint::InsertStamped, PausePoint::InsertChecked,
                               PausePoint::InsertWroteValue})
        for (const PausePoint B : {PausePoint::InsertChecked, PausePoint::InsertWroteValue}) Out.push_back({A, B});
    for (const PausePoint A : {PausePoint::RemoveFoundEmpty, PausePoint::RemoveReadValue})
        Out.push_back({A, PausePoint::RemoveReadValue});
    return Out;
}

INSTANTIATE_TEST_SUITE_P(Points, TakerFrozenToo, ::testing::ValuesIn(AllTwoPointCases()), [](const auto& Info) {
    return std::string("AAt") + PointName(Info.param.First) + "_BAt" + PointName(Info.param.Taker);
});

// A stale slot write: A stops after its check, before writing its value; B
// takes the side over and stops after writing its own value into the same
// slot, before its commit. Thawed, A's slot write must be refused (the slot
// bears B's stamp, not A's): A starts over, takes the side back from the
// frozen B and stops again after writing its value, now under its own stamp.
// Thawed, B's commit is refused, it takes the side back from the frozen A,
// writes its value and commits, and inserts the rest; thawed at last, A's
// commit is refused and it inserts its value after B's. Had A's stale write
// landed, B's commit would publish A's value in place of B's first.
TEST(StaleSlotWrite, IsRefusedByTheTakersStampAndEveryValueArrivesOnce) {
    Watchdog Dog(120);
    SegmentGuard Name("stale");
    auto Q = TkoSharedRingBuffer::Create(Name.Name(), 64);
    SharedArea<PointShared> S;
    ChildSet Children;
    const pid_t A = Children.Spawn([&]() -> int {
        StopAtPoint(S->Stopping, PausePoint::InsertChecked, StopOnHit, &S->StoppingAgain,
                    PausePoint::InsertWroteValue, 1);
        for (uint32_t Seq = 1; Seq <= VictimValues; ++Seq) {
            if (const int Code = InsertOne(Q, Encode(VictimWriter, Seq)); Code != ExitOk) return Code;
            S->VictimLastSeq.store(Seq, std::memory_order_release);
        }
        return ExitOk;
    });
    ASSERT_TRUE(AwaitStop(Children, S->Stopping, A)) << "A never stopped after its check";
    const pid_t B = Children.Spawn([&]() -> int {
        StopAtPoint(S->TakerStopping, PausePoint::InsertWroteValue, 1);
        for (uint32_t Seq = 1; Seq <= HelperValues; ++Seq)
            if (const int Code = InsertOne(Q, Encode(HelperWriter, Seq)); Code != ExitOk) return Code;
        return ExitOk;
    });
    ASSERT_TRUE(AwaitStop(Children, S->TakerStopping, B)) << "B never took the side over from the stopped A";
    ::kill(A, SIGCONT);
    ASSERT_TRUE(AwaitStop(Children, S->StoppingAgain, A)) << "A never came to write its value again";
    ::kill(B, SIGCONT);
    ASSERT_TRUE(Finishes(Children, B, "the thawed B"));
    ::kill(A, SIGCONT);
    ASSERT_TRUE(Finishes(Children, A, "the thawed A"));
    const auto Expected = Concat(Concat(Sequence(VictimWriter, 1, StopOnHit - 1), Sequence(HelperWriter, 1, HelperValues)),
                                 Sequence(VictimWriter, StopOnHit, VictimValues));
    EXPECT_EQ(Show(DrainAll(Q)), Show(Expected));
    EXPECT_EQ(Q.Header()->WriteTag(), 0u) << "the write side ends free";
}

// 3c. Taken over, and the position came round again: A stops at its point
// holding its side in a queue of 4 (5 slots); another process then inserts
// and removes five values in turn, so that the side A held has moved once
// round the ring and stands at A's position again, free. Thawed, A must not
// act on the position alone: its commit (or release) is refused because the
// side is no longer its own, and it starts over. A commit that checked only
// the position would publish a stale slot (writers) or hand back a value
// removed already (readers).

class TakenOverAndWrapped : public ::testing::TestWithParam<PausePoint> {};

TEST_P(TakenOverAndWrapped, TheThawedOwnerStartsOverThoughThePositionIsItsOwnAgain) {
    const PausePoint Point = GetParam();
    constexpr int32_t Length = 4;
    constexpr uint32_t Round = Length + 1;  // inserts and removals that bring a position round
    Watchdog Dog(120);
    SegmentGuard Name("wrap");
    auto Q = TkoSharedRingBuffer::Create(Name.Name(), Length);
    SharedArea<PointShared> S;
    ChildSet Children;
    const auto SlotOf = [](uint32_t Position) { return (Position - TSplitHeader::FirstSlot) / 8; };
    // Inserts its values 1..5 and removes one value after each, into its log.
    const auto Cycle = [&]() -> int {
        for (uint32_t Seq = 1; Seq <= Round; ++Seq) {
            if (const int Code = InsertOne(Q, Encode(HelperWriter, Seq)); Code != ExitOk) return Code;
            int32_t V = 0, R = 0;
            while ((R = Q.Remove(V)) == 0) ::sched_yield();
            if (R < 0) return ExitCorrupt;
            S->HelperLog[S->HelperCount.load()] = V;
            S->HelperCount.fetch_add(1, std::memory_order_release);
        }
        return ExitOk;
    };
    const auto H = [](uint32_t From, uint32_t To) { return Sequence(HelperWriter, From, To); };

    if (IsWriterPoint(Point)) {
        // A1..A3 in slots 0..2; A stops inside its insert of A4, at slot 3.
        const pid_t A = Children.Spawn([&]() -> int {
            BecomeVictim(*S, Point);
            for (uint32_t Seq = 1; Seq <= StopOnHit; ++Seq) {
                if (const int Code = InsertOne(Q, Encode(VictimWriter, Seq)); Code != ExitOk) return Code;
                S->VictimLastSeq.store(Seq, std::memory_order_release);
            }
            return ExitOk;
        });
        ASSERT_TRUE(AwaitStop(Children, S->Stopping, A)) << "A never stopped at " << PointName(Point);
        const uint32_t Held = Q.Header()->WritePos();
        ASSERT_EQ(SlotOf(Held), StopOnHit - 1);
        const pid_t C = Children.Spawn(Cycle);
        ASSERT_TRUE(Finishes(Children, C, "the cycling process"));
        ASSERT_EQ(Q.Header()->WritePos(), Held) << "the write position came round to A's";
        ::kill(A, SIGCONT);
        ASSERT_TRUE(Finishes(Children, A, "the thawed A"));
        const std::vector<int32_t> CGot(S->HelperLog, S->HelperLog + S->HelperCount.load());
        EXPECT_EQ(Show(CGot), Show(Concat(Sequence(VictimWriter, 1, StopOnHit - 1), H(1, 2))));
        const auto Expected = Concat(H(3, Round), Sequence(VictimWriter, StopOnHit, StopOnHit));
        EXPECT_EQ(Show(DrainAll(Q)), Show(Expected));
    } else {
        const bool Empty = Point == PausePoint::RemoveFoundEmpty;
        // Holding a value: P1..P4 in slots 0..3; A removes P1 and stops
        // holding P2 at slot 1. On an empty queue: A stops at slot 0.
        const uint32_t OnHit = Empty ? StopOnHit : 2;
        if (!Empty) {
            for (const int32_t V : Sequence(ParentWriter, 1, Length)) ASSERT_GT(Q.Insert(V), 0);
        }
        const pid_t A = Children.Spawn([&]() -> int {
            StopAtPoint(S->Stopping, Point, OnHit);
            return PointReader(*S, Q, true, 0);
        });
        ASSERT_TRUE(AwaitStop(Children, S->Stopping, A)) << "A never stopped at " << PointName(Point);
        const uint32_t Held = Q.Header()->ReadPos();
        ASSERT_EQ(SlotOf(Held), Empty ? 0u : 1u);
        const pid_t C = Children.Spawn(Cycle);
        ASSERT_TRUE(Finishes(Children, C, "the cycling process"));
        ASSERT_EQ(Q.Header()->ReadPos(), Held) << "the read position came round to A's";
        const auto Later = Sequence(ParentWriter, 11, 12);
        if (Empty) {
            for (const int32_t V : Later) ASSERT_GT(Q.Insert(V), 0);
        }
        S->ReadersStop.store(1);
        ::kill(A, SIGCONT);
        ASSERT_TRUE(Finishes(Children, A, "the thawed A"));
        const std::vector<int32_t> CGot(S->HelperLog, S->HelperLog + S->HelperCount.load());
        const std::vector<int32_t> AGot(S->VictimLog, S->VictimLog + S->VictimCount.load());
        if (Empty) {
            EXPECT_EQ(Show(CGot), Show(H(1, Round)));
            EXPECT_EQ(Show(AGot), Show(Later));
        } else {
            const auto CWant = Concat(Sequence(ParentWriter, 2, Length), H(1, 2));
            const auto AWant = Concat(Sequence(ParentWriter, 1, 1), H(3, Round));
            EXPECT_EQ(Show(CGot), Show(CWant));
            EXPECT_EQ(Show(AGot), Show(AWant)) << "a stale commit hands back A's old value";
        }
        EXPECT_EQ(DrainAll(Q), std::vector<int32_t>{});
    }
    EXPECT_EQ(Q.Header()->WriteTag(), 0u) << "the write side ends free";
    EXPECT_EQ(Q.Header()->ReadTag(), 0u) << "the read side ends free";
}

INSTANTIATE_TEST_SUITE_P(Points, TakenOverAndWrapped,
                         ::testing::Values(PausePoint::InsertTookSide, PausePoint::InsertStamped,
                                           PausePoint::InsertChecked, PausePoint::InsertWroteValue,
                                           PausePoint::RemoveFoundEmpty, PausePoint::RemoveReadValue),
                         [](const auto& Info) { return std::string(PointName(Info.param)); });

// ---------------------------------------------------------------------------
// 4. The guards themselves.

TEST(Cleanup, GuardsEndEveryChildAndUnlinkTheSegmentWhenATestReturnsEarly) {
    Watchdog Dog(60);
    std::vector<pid_t> Pids;
    std::string Name;
    const auto Body = [&] {
        SegmentGuard Guard("cleanup");
        Name = Guard.Name();
        auto Q = TkoSharedRingBuffer::Create(Name, 8);
        ChildSet Children;
        Pids.push_back(Children.Spawn([]() -> int {
            for (;;) ::pause();
        }));
        Pids.push_back(Children.Spawn([]() -> int {
            ::raise(SIGSTOP);
            for (;;) ::pause();
        }));
        if (!Children.WaitStopped(Pids[1], PatienceMs)) throw std::logic_error("the second child did not stop");
        throw std::runtime_error("an assertion's early return");
    };
    EXPECT_THROW(Body(), std::runtime_error);
    for (const pid_t P : Pids) {
        errno = 0;
        EXPECT_EQ(::waitpid(P, nullptr, WNOHANG), -1) << "child " << P << " was not reaped";
        EXPECT_EQ(errno, ECHILD);
    }
    EXPECT_THROW((void)TkoSharedRingBuffer::Open(Name), ESharedRingBuffer) << "the segment was not unlinked";
}

TEST(Cleanup, AChildWhoseParentDiesEndsByItself) {
    Watchdog Dog(60);
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    ChildSet Children;
    // The middle child starts a grandchild that holds the pipe's write end
    // and would wait for ever, then dies without ending it.
    const pid_t Middle = Children.Spawn([&]() -> int {
        ChildSet Inner;
        (void)Inner.Spawn([&]() -> int {
            for (;;) ::pause();
        });
        ::_exit(0);  // no destructor: the grandchild is orphaned
    });
    ::close(Pipe[1]);
    int Status = 0;
    ASSERT_TRUE(Children.Reap(Middle, Status, PatienceMs));
    // EOF once the last holder of the write end, the grandchild, is gone.
    pollfd P{Pipe[0], POLLIN, 0};
    ASSERT_EQ(::poll(&P, 1, static_cast<int>(PatienceMs)), 1) << "the orphaned grandchild is still alive";
    char C;
    EXPECT_EQ(::read(Pipe[0], &C, 1), 0);
    ::close(Pipe[0]);
}

TEST(Cleanup, AChildThatHangsEndsAtItsHardLimit) {
    Watchdog Dog(60);
    ChildSet Children;
    const pid_t Hung = Children.Spawn(
        []() -> int {
            for (;;) ::pause();
        },
        1);
    int Status = 0;
    ASSERT_TRUE(Children.Reap(Hung, Status, PatienceMs));
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGALRM) << Describe(Status);
}

}  // namespace
