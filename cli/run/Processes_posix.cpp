#include "cli/run/Processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/clock/Clock.h"
#include "cli/measure/latency/AgeStamps.h"
#include "cli/measure/rate/Rate.h"
#include "cli/measure/rate/RateReport.h"
#include "cli/measure/rate/Schedule.h"
#include "peers/ipc/IpcPeers.h"
#include "peers/ipc/SetUp.h"
#include "peers/ValueCheck.h"
#include "peers/Waiting.h"
#include "platform/Affinity.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "testbench/RunController.h"
#include "testbench/TestState.h"
#include "testbench/TestThreads.h"

namespace rbbench {

namespace {

using platform::FormatCount;
using platform::IntToStr;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free &&
                  std::atomic<int64_t>::is_always_lock_free,
              "the control area's atomics are shared between processes: they must not take a lock");

// ---- the children: fork, reap, kill ------------------------------------------

// The parent's children of one run, by pid. Every one that has not been
// reaped is killed (SIGKILL, which also ends a stopped one) and reaped when
// the run ends, whichever way.
class TChildren {
public:
    TChildren() = default;
    TChildren(const TChildren&) = delete;
    TChildren& operator=(const TChildren&) = delete;
    ~TChildren() { KillAll(); }

    // Forks a child that runs Body and never returns from it.
    template <class Body>
    pid_t Start(Body&& Run) {
        const pid_t Pid = ::fork();
        if (Pid < 0) throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
        if (Pid == 0) {
            Run();
            ::_exit(1);
        }
        FLive.push_back(Pid);
        return Pid;
    }

    // A child that has ended since the last call (its pid and wait status),
    // reaped; none while all live.
    std::optional<std::pair<pid_t, int>> Reap() {
        for (size_t I = 0; I < FLive.size(); ++I) {
            int Status = 0;
            if (::waitpid(FLive[I], &Status, WNOHANG) == FLive[I]) {
                const pid_t Pid = FLive[I];
                FLive.erase(FLive.begin() + static_cast<std::ptrdiff_t>(I));
                return std::make_pair(Pid, Status);
            }
        }
        return std::nullopt;
    }

    // Waits for every child still alive to end by itself.
    void WaitAll() {
        for (const pid_t Pid : FLive) Wait(Pid);
        FLive.clear();
    }

    void KillAll() noexcept {
        for (const pid_t Pid : FLive) ::kill(Pid, SIGKILL);
        for (const pid_t Pid : FLive) Wait(Pid);
        FLive.clear();
    }

private:
    static void Wait(pid_t Pid) noexcept {
        int Status = 0;
        while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
        }
    }
    std::vector<pid_t> FLive;
};

// How a child ended, in words.
std::string Ending(int Status) {
    if (WIFSIGNALED(Status)) {
        const int Signal = WTERMSIG(Status);
        const char* Name = ::strsignal(Signal);
        return "was ended by signal " + std::to_string(Signal) + (Name != nullptr ? std::string(" (") + Name + ")" : "");
    }
    return "exited with code " + std::to_string(WEXITSTATUS(Status));
}

// A child's first steps: it dies with the parent (checking that the parent
// did not die before it asked), and leaves SIGINT and SIGTERM to the parent,
// which tells it to stop through the control area.
void BecomeChild(pid_t Parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != Parent) ::_exit(1);
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    ::sigaction(SIGINT, &Ignore, nullptr);
    ::sigaction(SIGTERM, &Ignore, nullptr);
}

// The threads of this process, from /proc; 0 when unknown.
int ThreadsOfThisProcess() {
    DIR* D = ::opendir("/proc/self/task");
    if (D == nullptr) return 0;
    int N = 0;
    while (const dirent* E = ::readdir(D)) N += E->d_name[0] != '.';
    ::closedir(D);
    return N;
}

// Children are forked from the only thread: a fork beside other threads may
// copy a lock one of them holds (in the allocator, say) into the child.
void CheckForkable() {
    const int Threads = ThreadsOfThisProcess();
    if (Threads > 1)
        throw std::runtime_error("this process runs " + std::to_string(Threads) +
                                 " threads; writer and reader processes are forked from its only one");
}

// ---- the segment's name ---------------------------------------------------------

// A name no other run uses: the parent's pid and a count of its runs.
std::string NewSegmentName(const char* Kind) {
    static int Made = 0;
    return "rbbench-" + std::to_string(::getpid()) + "-" + Kind + std::to_string(++Made);
}

// Removes the segment Name when the run ends, or as soon as every child has
// opened it (UnlinkNow). Made only after the segment was: a name that could
// not be created may be another's.
template <class Q>
class TSegmentGuard {
public:
    explicit TSegmentGuard(std::string Name) : FName(std::move(Name)) {}
    TSegmentGuard(const TSegmentGuard&) = delete;
    TSegmentGuard& operator=(const TSegmentGuard&) = delete;
    ~TSegmentGuard() { UnlinkNow(); }
    void UnlinkNow() noexcept {
        if (FArmed) Q::Unlink(FName);
        FArmed = false;
    }

private:
    std::string FName;
    bool FArmed = true;
};

// ---- the control area -------------------------------------------------------------

constexpr size_t TextBytes = 200;

void CopyText(char (&To)[TextBytes], const std::string& From) {
    const size_t N = std::min(From.size(), TextBytes - 1);
    std::memcpy(To, From.data(), N);
    To[N] = 0;
}

// A child's state in its slot. Corrupt: a call found the queue's memory
// corrupt, and the child ended its loop.
enum : int32_t { Forked = 0, CheckedIn = 1, Finished = 2, Failed = 3, Corrupt = 4 };

// Thrown inside a child's loop by a call that found the queue corrupt.
struct TQueueCorrupt {};

// One child's slot: written by the child, read by the parent (after State
// says Finished or Failed, acquire), Moved also while the run goes.
struct alignas(64) TChildSlot {
    std::atomic<int32_t> State{Forked};
    int32_t Cpu = -1;     // where its loop began
    bool Pinned = false;  // pinned there by --pin
    testbench::TThreadResult Result{};
    char PinError[TextBytes] = {};
    char Error[TextBytes] = {};  // Failed: why
    double CpuSeconds = 0;       // processor time of its loop (user and system)
    peers::TWaitTally Waits;     // its waiting calls (--wait)
    alignas(64) std::atomic<int64_t> Moved{0};  // readers: values removed so far
};

struct TControlHead {
    alignas(64) std::atomic<int32_t> CheckedIn{0};
    alignas(64) std::atomic<bool> Start{false};
    std::atomic<bool> Stop{false};  // the writers end their loops early
    alignas(64) std::atomic<int32_t> WritersDone{0};
};

// A reader's --verify tallies, as it leaves them after its loop.
struct TTalliesHead {
    int64_t Invented = 0;
    int32_t Notes = 0;
    peers::TCheckNote Note[peers::TReaderCheck::MaxNotes];
};

// The run's control area: an anonymous shared mapping, made before the
// children are forked, so that they and the parent see the same bytes. The
// head, a slot per child (writers, then readers), and with --verify each
// reader's tallies (a head and one tally per writer).
class TControlArea {
public:
    TControlArea(int32_t Writers, int32_t Readers, bool Verify) : FWriters(Writers), FReaders(Readers) {
        FSlotsAt = Up(sizeof(TControlHead));
        FTalliesAt = Up(FSlotsAt + sizeof(TChildSlot) * static_cast<size_t>(Writers + Readers));
        FPerReader = Up(sizeof(TTalliesHead) + sizeof(peers::TWriterTally) * static_cast<size_t>(Writers));
        FBytes = FTalliesAt + (Verify ? FPerReader * static_cast<size_t>(Readers) : 0);
        FAddress = ::mmap(nullptr, FBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (FAddress == MAP_FAILED)
            throw std::runtime_error(std::string("cannot map the control area: ") + std::strerror(errno));
        new (FAddress) TControlHead;
        for (int32_t I = 0; I < Writers + Readers; ++I) new (SlotAt(I)) TChildSlot;
    }
    TControlArea(const TControlArea&) = delete;
    TControlArea& operator=(const TControlArea&) = delete;
    ~TControlArea() { ::munmap(FAddress, FBytes); }

    TControlHead& Head() const noexcept { return *static_cast<TControlHead*>(FAddress); }
    TChildSlot& Slot(bool Writer, int32_t Number) const noexcept {
        return *SlotAt(Writer ? Number - 1 : FWriters + Number - 1);
    }
    // Reader Number's tallies, copied in or out as bytes.
    unsigned char* Tallies(int32_t Number) const noexcept {
        return static_cast<unsigned char*>(FAddress) + FTalliesAt + FPerReader * static_cast<size_t>(Number - 1);
    }

    void PutTallies(int32_t Reader, const peers::TReaderCheck& Check) const noexcept {
        TTalliesHead H;
        H.Invented = Check.Invented();
        H.Notes = static_cast<int32_t>(Check.Notes().size());
        std::copy(Check.Notes().begin(), Check.Notes().end(), H.Note);
        unsigned char* At = Tallies(Reader);
        std::memcpy(At, &H, sizeof H);
        std::memcpy(At + sizeof H, Check.Tallies().data(), sizeof(peers::TWriterTally) * Check.Tallies().size());
    }
    peers::TReaderCheck TakeTallies(int32_t Reader, const peers::TValueCode& Code, int64_t Links) const {
        TTalliesHead H;
        const unsigned char* At = Tallies(Reader);
        std::memcpy(&H, At, sizeof H);
        std::vector<peers::TWriterTally> T(static_cast<size_t>(FWriters));
        std::memcpy(T.data(), At + sizeof H, sizeof(peers::TWriterTally) * T.size());
        const int32_t Notes = std::clamp<int32_t>(H.Notes, 0, peers::TReaderCheck::MaxNotes);
        return peers::TReaderCheck(Code, FWriters, Links, std::move(T), H.Invented,
                                   std::vector<peers::TCheckNote>(H.Note, H.Note + Notes));
    }

    int32_t Writers() const noexcept { return FWriters; }
    int32_t Readers() const noexcept { return FReaders; }

private:
    static size_t Up(size_t N) noexcept { return (N + 63) / 64 * 64; }
    TChildSlot* SlotAt(int32_t I) const noexcept {
        return reinterpret_cast<TChildSlot*>(static_cast<unsigned char*>(FAddress) + FSlotsAt +
                                             sizeof(TChildSlot) * static_cast<size_t>(I));
    }

    int32_t FWriters, FReaders;
    size_t FSlotsAt = 0, FTalliesAt = 0, FPerReader = 0, FBytes = 0;
    void* FAddress = nullptr;
};

// ---- --rate: the offered load's notes ---------------------------------------

// An anonymous shared mapping, made before the children are forked and
// touched then (no page is first touched in a run): each writer's TRateSlot
// (its schedule's start, its last send, its lateness), and by writer and
// sampled sequence number (TAgeStamps: every k-th past the cap) the tick at
// which each value went out (just before its first Insert) and the end tick
// of the Remove that took it (0: not removed). Each writer writes its slot
// and its sends, each reader the removals of the values it took; the parent
// reads them after every child has finished (the State release/acquire).
//
// The ticks are the time-stamp counter's, as in a thread run: one counter for
// every CPU of the machine, so of every process on it (a thread run already
// ages a value sent on one CPU by a reader on another). Its rate is the one
// the parent measured before the first run; the children have it from the
// fork.
class TRateArea {
public:
    TRateArea(double Offered, int32_t Writers, int64_t Links)
        : Offered(Offered),
          TicksPerNs(rbbench::TicksPerNs()),
          PeriodTicks(1e9 * TicksPerNs / Offered),
          FWriters(Writers),
          FSampling(Writers, Links, [this](size_t N) { return Map(N); }) {}
    TRateArea(const TRateArea&) = delete;
    TRateArea& operator=(const TRateArea&) = delete;
    ~TRateArea() {
        if (FAddress != nullptr) ::munmap(FAddress, FBytes);
    }

    const double Offered;      // values per second per writer
    const double TicksPerNs;
    const double PeriodTicks;  // between two send times

    const TAgeStamps& Sampling() const noexcept { return FSampling; }
    // Writer W's (0-based) slot, send ticks and removal ticks.
    TRateSlot& Slot(int32_t W) const noexcept { return static_cast<TRateSlot*>(FAddress)[W]; }
    uint64_t* Sent(int32_t W) const noexcept { return FSent + static_cast<size_t>(W) * FSampling.PerWriter(); }
    uint64_t* Removed(int32_t W) const noexcept { return FRemoved + static_cast<size_t>(W) * FSampling.PerWriter(); }

    // A reader took Value at End: its removal, when it is a sampled value
    // some writer sent (a faulty queue's invented one is not aged).
    void NoteRemoved(const peers::TValueCode& Code, int64_t Links, int32_t Value, uint64_t End) const noexcept {
        const uint32_t W = Code.WriterOf(Value), Seq = Code.SeqOf(Value);
        if (W < static_cast<uint32_t>(FWriters) && Seq >= 1 && Seq <= Links && FSampling.Stamped(Seq))
            Removed(static_cast<int32_t>(W))[FSampling.IndexOf(Seq)] = End;
    }

    // The run's figures, as a thread run's (TRateLoop::Collect): Sent[W] the
    // values writer W + 1 sent. No process is frozen, so every aged value is
    // among the "others", and its age from the Insert is taken from its send.
    std::shared_ptr<TRateFigures> Figures(const std::vector<int64_t>& SentBy) const {
        auto F = std::make_shared<TRateFigures>();
        F->Offered = Offered;
        F->TicksPerNs = TicksPerNs;
        const std::vector<uint8_t> NotFrozen(FSampling.PerWriter(), 0);
        for (int32_t W = 0; W < FWriters; ++W) {
            const TRateSlot& S = Slot(W);
            const int64_t Sent = SentBy[static_cast<size_t>(W)];
            TRateFigures::TWriter Fig;
            Fig.Number = W + 1;
            Fig.Sent = Sent;
            Fig.Achieved = AchievedRate(Sent, S.Start, S.LastSend, TicksPerNs, Offered);
            Fig.Late = S.Late;
            F->Writers.push_back(std::move(Fig));
            AgeWriterValues(TSchedule{S.Start, PeriodTicks}, Sent, FSampling, this->Sent(W), Removed(W),
                            NotFrozen.data(), *F);
        }
        return F;
    }

private:
    static size_t Up(size_t N) noexcept { return (N + 63) / 64 * 64; }
    // The mapping: the writers' slots, then N send ticks, then N removal
    // ticks; the send ticks are the stamps' storage.
    uint64_t* Map(size_t N) {
        const size_t SlotBytes = Up(sizeof(TRateSlot) * static_cast<size_t>(FWriters));
        FBytes = SlotBytes + 2 * N * sizeof(uint64_t);
        FAddress = ::mmap(nullptr, FBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (FAddress == MAP_FAILED) {
            FAddress = nullptr;
            throw std::runtime_error(std::string("cannot map the offered load's notes: ") + std::strerror(errno));
        }
        for (int32_t W = 0; W < FWriters; ++W) new (static_cast<TRateSlot*>(FAddress) + W) TRateSlot;
        FSent = reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(FAddress) + SlotBytes);
        FRemoved = FSent + N;
        std::memset(FSent, 0, 2 * N * sizeof(uint64_t));  // touched here, before the run
        return FSent;
    }

    const int32_t FWriters;
    void* FAddress = nullptr;
    size_t FBytes = 0;
    uint64_t* FSent = nullptr;
    uint64_t* FRemoved = nullptr;
    TAgeStamps FSampling;  // last: its storage is the mapping
};

// ---- a child's loop -----------------------------------------------------------

// A queue of peers/ipc in the loops' call shape: Insert and Remove give the
// values' count as nonzero when they moved one, InsertMany and RemoveMany how
// many they moved (the queue's own batch calls, or its single calls in a
// loop: peers::ipc::InsertMany), and each throws TQueueCorrupt when the queue
// says its memory is corrupt (which is neither full nor empty). A batch that
// moved part of its values and then found the queue corrupt throws too: the
// run ends there, and what it moved counts in no figure.
template <class Q>
struct TCallShape {
    Q& Queue;
    int32_t Insert(int32_t V) { return Checked(Queue.TryPush(V) ? 1 : 0, 1); }
    int32_t Remove(int32_t& V) { return Checked(Queue.TryPop(V) ? 1 : 0, 1); }
    int32_t InsertMany(const int32_t* Values, int32_t N) {
        return Checked(peers::ipc::InsertMany(Queue, Values, N), N);
    }
    int32_t RemoveMany(int32_t* Values, int32_t Max) { return Checked(peers::ipc::RemoveMany(Queue, Values, Max), Max); }

private:
    // Moved of Asked values: short of them when full, empty or corrupt.
    int32_t Checked(int32_t Moved, int32_t Asked) const {
        if (Moved < Asked && peers::ipc::FoundCorrupt(Queue)) throw TQueueCorrupt{};
        return Moved;
    }
};

// The same with the waiting calls (--wait; peers::ipc::CanWait): each tries
// once, then waits up to peers::WaitBound, counted in peers::WaitTally as the
// waiting calls between threads are (peers/Waiting.h); RemoveNow does not
// wait (the reader's end test).
template <class Q>
struct TWaitCallShape {
    Q& Queue;
    int32_t Insert(int32_t V) {
        return Checked(peers::detail::Counted<Q>(Queue.TryPush(V) ? 1 : 0,
                                                 [&] { return Queue.PushWait(V, peers::WaitBound) ? 1 : 0; }));
    }
    int32_t Remove(int32_t& V) {
        return Checked(peers::detail::Counted<Q>(peers::ipc::TryPopValue(Queue, V) ? 1 : 0,
                                                 [&] { return Queue.PopWait(V, peers::WaitBound) ? 1 : 0; }));
    }
    int32_t RemoveNow(int32_t& V) { return Checked(peers::ipc::TryPopValue(Queue, V) ? 1 : 0); }

private:
    int32_t Checked(int32_t Moved) const {
        if (Moved == 0 && peers::ipc::FoundCorrupt(Queue)) throw TQueueCorrupt{};
        return Moved;
    }
};

// The waiting reader's loop: a waiting call until it finds nothing after
// every writer is done (the end test as ReaderLoop's below, the second call
// without waiting). WaitCount counts the waiting calls that came back empty
// (their bound passed, or the last writer's WakeAll).
template <class Calls, class Removed>
void WaitingReaderLoop(Calls& Q, int32_t Writers, const std::atomic<int32_t>& Done, Removed&& Took,
                       testbench::TThreadResult& R) {
    int64_t MsgCount = 0, WaitCount = 0;
    int32_t Value = 0;
    platform::QueryPerformanceCounter(R.StartTime);
    for (;;) {
        if (Q.Remove(Value) != 0) {
            Took(Value, ++MsgCount, true);
            continue;
        }
        if (Done.load(std::memory_order_acquire) == Writers) {
            if (Q.RemoveNow(Value) != 0) {
                Took(Value, ++MsgCount, true);
                continue;
            }
            break;
        }
        ++WaitCount;
    }
    platform::QueryPerformanceCounter(R.StopTime);
    R.MsgCount = MsgCount;
    R.WaitCount = WaitCount;
}

// The writer's probe: the values 1..N, with their writer in the high bits
// under --verify, as a writer thread's; the parent's stop request.
struct TWriterProbe {
    uint32_t Base = 0;
    const std::atomic<bool>* Stop = nullptr;
    int32_t Value(int32_t V) const noexcept { return static_cast<int32_t>(Base | static_cast<uint32_t>(V)); }
    bool Stopped() const noexcept { return Stop->load(std::memory_order_relaxed); }
};

// The writer's probe under --rate: before each value (or batch) it waits
// until the value is due on its schedule, as a writer thread's does
// (TRateLoop::TWriter: the schedule starts as the first value is about to go
// out), and notes its lateness, its last send, and for a sampled value the
// tick at which it went out. A stop is asked for before every value.
struct TRateWriterProbe : TWriterProbe {
    static constexpr bool PollsEachValue = true;
    const TRateArea* Rate = nullptr;
    TRateSlot* Slot = nullptr;
    uint64_t* SentAt = nullptr;
    TSchedule Schedule{0, 1};
    TWakeMargin Margin;
    double TicksPerUs = 1000;

    TRateWriterProbe(const TWriterProbe& P, const TRateArea& Area, int32_t Number)
        : TWriterProbe(P),
          Rate(&Area),
          Slot(&Area.Slot(Number - 1)),
          SentAt(Area.Sent(Number - 1)),
          Schedule{0, Area.PeriodTicks},
          TicksPerUs(Area.TicksPerNs * 1000) {}

    int32_t Value(int32_t V) noexcept {
        Send(static_cast<uint32_t>(V), 1);
        return TWriterProbe::Value(V);
    }
    // A batch goes when its last value is due; each value's lateness is
    // taken against its own send time.
    void Values(int32_t V, int32_t K, int32_t* Out) noexcept {
        Send(static_cast<uint32_t>(V), K);
        for (int32_t I = 0; I < K; ++I) Out[I] = TWriterProbe::Value(V + I);
    }

private:
    void Send(uint32_t First, int32_t K) noexcept {
        if (First == 1) Schedule.Start = Slot->Start = Ticks();
        const uint32_t Last = First + static_cast<uint32_t>(K) - 1;
        const uint64_t Now = WaitUntilDue(
            Schedule.Due(Last), TicksPerUs, Margin, &Ticks, [](uint32_t Us) { platform::SleepMicroseconds(Us); },
            [this] { return Stopped(); }, [] { platform::SwitchToThread(); });
        const TAgeStamps& Sampling = Rate->Sampling();
        for (uint32_t Seq = First; Seq <= Last; ++Seq) {
            const uint64_t Due = Schedule.Due(Seq);
            Slot->Late.Record(Now > Due ? Now - Due : 0);
            if (Sampling.Stamped(Seq)) SentAt[Sampling.IndexOf(Seq)] = Now;
        }
        Slot->LastSend = Now;
    }
};

// The reader's loop of a reader thread (testbench::ReaderLoop, and
// ReaderBatchLoop with Batch above 1: RemoveMany of up to Batch values into
// Buffer, each value handed on in order), over the writers' count in the
// control area. The end test in the same order: the writers' count first
// (acquire, pairs with each writer's increment after its last insert), the
// queue after it. These queues have no Count: once every writer is done, a
// call that finds nothing finds the queue empty for good, and one that finds
// values goes on as before. MsgCount counts values, WaitCount the calls that
// found the queue empty.
template <class Queue, class Removed>
void ReaderLoop(Queue& Q, int32_t Writers, int32_t Batch, int32_t* Buffer, const std::atomic<int32_t>& Done,
                Removed&& Took, testbench::TThreadResult& R) {
    int64_t MsgCount = 0, WaitCount = 0;
    // One call: false when it found the queue empty.
    const auto Take = [&] {
        const int32_t Got = Batch > 1 ? Q.RemoveMany(Buffer, Batch) : Q.Remove(Buffer[0]);
        for (int32_t I = 0; I < Got; ++I) Took(Buffer[I], ++MsgCount, I == 0);
        return Got > 0;
    };
    platform::QueryPerformanceCounter(R.StartTime);
    for (;;) {
        if (Take()) continue;
        if (Done.load(std::memory_order_acquire) == Writers) {
            if (Take()) continue;
            break;
        }
        ++WaitCount;
        platform::SwitchToThread();
    }
    platform::QueryPerformanceCounter(R.StopTime);
    R.MsgCount = MsgCount;
    R.WaitCount = WaitCount;
}

// A writer or reader process, right after fork: opens the segment, pins
// itself, checks in, waits for the start flag, runs its loop, leaves its
// result in its slot; never returns.
template <class Q>
[[noreturn]] void ChildMain(const TControlArea& C, const TRateArea* Rate, const std::string& Segment,
                            const TRunPlan& Plan, bool Writer, int32_t Number, pid_t Parent) {
    BecomeChild(Parent);
    TChildSlot& Me = C.Slot(Writer, Number);
    TControlHead& Head = C.Head();
    const auto& S = Plan.Settings;
    int Code = 0;
    try {
        Q Queue = Q::Open(Segment);
        const std::vector<int>& Cpus = Writer ? Plan.Placement.Writers : Plan.Placement.Readers;
        if (!Cpus.empty()) {
            const std::string Why = platform::PinCurrentThread(Cpus[static_cast<size_t>(Number - 1)]);
            CopyText(Me.PinError, Why);
            Me.Pinned = Why.empty();
        }
        std::optional<peers::TValueCode> ValueCode;
        // Values carry their writer under --verify, and under --rate (the
        // reader notes each value's removal by writer and sequence number).
        if (Plan.Verify || Rate != nullptr) ValueCode = peers::TValueCode::For(S.WritersCount, S.LinksPerWriter);
        if ((Plan.Verify || Rate != nullptr) && !ValueCode)
            throw std::runtime_error("the values cannot carry their writer with this many writers and links");
        std::optional<peers::TReaderCheck> Check;
        if (Plan.Verify && !Writer) Check.emplace(*ValueCode, S.WritersCount, S.LinksPerWriter);
        // Values per call, as a thread's (testbench::TTestThread): --batch,
        // or as many as the run has for this process when fewer.
        const int64_t Has = Writer ? S.LinksPerWriter : S.LinksPerWriter * int64_t{S.WritersCount};
        const auto Batch = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(S.Batch, Has), 1));
        std::vector<int32_t> Buffer(static_cast<size_t>(Batch));
        testbench::TThreadResult R{};
        R.ThreadNumber = Number;
        Me.State.store(CheckedIn, std::memory_order_release);
        Head.CheckedIn.fetch_add(1, std::memory_order_acq_rel);
        while (!Head.Start.load(std::memory_order_acquire)) platform::SwitchToThread();
        Me.Cpu = platform::CurrentCpu();
        if (Writer && Plan.IdleSeconds > 0) {
            // --idle-seconds: the readers find the queue empty meanwhile.
            const auto Until =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(Plan.IdleSeconds);
            while (!Head.Stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < Until)
                platform::Sleep(10);
        }
        if (Writer && Rate != nullptr) platform::PreciseSleeps();  // a late wake-up is lateness
        uint64_t CallEnd = 0;  // --rate: the end of the call that took the value
        const auto Took = [&](int32_t Value, int64_t MsgCount, bool FirstOfCall) {
            if (Rate != nullptr) {
                if (FirstOfCall) CallEnd = Ticks();
                Rate->NoteRemoved(*ValueCode, S.LinksPerWriter, Value, CallEnd);
            }
            if (Check) Check->Receive(Value);
            Me.Moved.store(MsgCount, std::memory_order_relaxed);
        };
        peers::WaitTally = {};
        const double CpuAtStart = platform::ThreadCpuSeconds();
        const auto Loop = [&](auto& Calls, bool Waiting) {
            if (Writer) {
                const TWriterProbe P{ValueCode ? ValueCode->Base(Number - 1) : 0u, &Head.Stop};
                const auto Send = [&](auto& Probe) {
                    if constexpr (requires(int32_t V) { Calls.RemoveNow(V); })
                        testbench::WriterLoop(Calls, S.LinksPerWriter, Probe, R);  // --wait: one value a call
                    else
                        testbench::RunWriterLoop(Calls, S.LinksPerWriter, Batch, Buffer.data(), Probe, R);
                };
                if (Rate != nullptr) {
                    TRateWriterProbe Paced(P, *Rate, Number);
                    Send(Paced);
                } else {
                    TWriterProbe Plain = P;
                    Send(Plain);
                }
                // After the last insert has committed; a full barrier, as the
                // writer thread's InterlockedIncrement. The last writer done
                // wakes the readers blocked in waiting calls.
                const int32_t Done = Head.WritersDone.fetch_add(1, std::memory_order_seq_cst) + 1;
                if constexpr (requires { Calls.Queue.WakeAll(); })
                    if (Waiting && Done == S.WritersCount) Calls.Queue.WakeAll();
            } else if constexpr (requires(int32_t V) { Calls.RemoveNow(V); }) {
                WaitingReaderLoop(Calls, S.WritersCount, Head.WritersDone, Took, R);
            } else {
                ReaderLoop(Calls, S.WritersCount, Batch, Buffer.data(), Head.WritersDone, Took, R);
            }
        };
        if (!Plan.Wait) {
            TCallShape<Q> Calls{Queue};
            Loop(Calls, false);
        } else if constexpr (peers::ipc::CanWait<Q>) {
            TWaitCallShape<Q> Calls{Queue};
            Loop(Calls, true);
        } else {
            throw std::runtime_error(std::string(Q::Name) + " has no blocking call (--wait)");
        }
        Me.CpuSeconds = platform::ThreadCpuSeconds() - CpuAtStart;
        Me.Waits = peers::WaitTally;
        if (!Writer && Check) C.PutTallies(Number, *Check);
        Me.Result = R;
        Me.State.store(Finished, std::memory_order_release);
    } catch (const TQueueCorrupt&) {
        Me.State.store(Corrupt, std::memory_order_release);
        Code = 1;
    } catch (...) {
        CopyText(Me.Error, platform::ExceptionMessage(std::current_exception()));
        Me.State.store(Failed, std::memory_order_release);
        Code = 1;
    }
    ::_exit(Code);
}

// ---- the parent's side of a run -------------------------------------------------

std::string Who(bool Writer, int32_t Number) { return (Writer ? "writer " : "reader ") + IntToStr(Number); }

std::string HungText(int32_t Seconds) { return "hung: no value moved for " + IntToStr(Seconds) + " s"; }

// Watches a run's progress: a run whose progress figure has not changed for
// the watchdog's seconds is hung.
class TWatchdog {
public:
    explicit TWatchdog(int32_t Seconds) : FLimit(std::chrono::seconds(Seconds)) {}
    // False when Progress has not changed for the limit.
    bool Alive(int64_t Progress) {
        const auto Now = std::chrono::steady_clock::now();
        if (Progress != FLast) {
            FLast = Progress;
            FSince = Now;
        }
        return Now - FSince < FLimit;
    }

private:
    std::chrono::steady_clock::duration FLimit;
    int64_t FLast = -1;
    std::chrono::steady_clock::time_point FSince = std::chrono::steady_clock::now();
};

// The parent's poll interval while children run.
constexpr uint32_t PollMicroseconds = 1000;

// A child found the queue corrupt: the run ends, as a corrupt one.
struct ECorruptRun {
    std::string Who;
};

// A child has ended (Pid, with Status): nothing to do when it left its
// result; otherwise the run cannot go on, and the error says why.
void ChildEnded(const TControlArea& C, const std::vector<pid_t>& Pids, pid_t Pid, int Status) {
    const auto At = std::find(Pids.begin(), Pids.end(), Pid);
    const auto Index = static_cast<int32_t>(At - Pids.begin());
    const bool Writer = Index < C.Writers();
    const int32_t Number = Writer ? Index + 1 : Index - C.Writers() + 1;
    const TChildSlot& Slot = C.Slot(Writer, Number);
    const int32_t State = Slot.State.load(std::memory_order_acquire);
    if (State == Finished) return;
    if (State == Corrupt) throw ECorruptRun{Who(Writer, Number)};
    if (State == Failed)
        throw std::runtime_error(Who(Writer, Number) + "'s process: " + Slot.Error);
    throw std::runtime_error(Who(Writer, Number) + "'s process (pid " + std::to_string(Pid) + ") " + Ending(Status) +
                             " before its loop ended");
}

TThreadFigures Figures(const TChildSlot& Slot) {
    const testbench::TThreadResult& R = Slot.Result;
    TThreadFigures F;
    F.Cpu = Slot.Cpu;
    F.Pinned = Slot.Pinned;
    F.Number = R.ThreadNumber;
    F.MsgCount = R.MsgCount;
    F.WaitCount = R.WaitCount;
    F.Seconds = static_cast<double>(R.StopTime - R.StartTime) / static_cast<double>(testbench::Frequency);
    F.Bandwidth = static_cast<double>(testbench::Bandwidth(R.MsgCount, R.StartTime, R.StopTime, testbench::Frequency));
    F.CpuSeconds = Slot.CpuSeconds;
    F.WaitCalls = Slot.Waits.Calls;
    F.WaitMissed = Slot.Waits.Missed;
    F.WaitSlept = Slot.Waits.Slept;
    return F;
}

template <class Q>
TRunRecord RunOver(const TRunPlan& Plan, const TLogSink& Sink) {
    const auto& S = Plan.Settings;
    const int32_t W = S.WritersCount, R = S.ReadersCount;
    TRunRecord Record;
    Record.Queue = Q::Name;
    Record.Fit = peers::Fit::ExactAt(S.RingBufferLength);
    Record.Pin = PinName(Plan.Placement.Pin);
    Record.Length = S.RingBufferLength;
    Record.Batch = S.Batch;
    Record.Bulk = peers::BulkName<Q>();  // a child's InsertMany and RemoveMany: the queue's own, or a loop
    Record.Wait = Plan.Wait;
    Record.IdleSeconds = Plan.IdleSeconds;
    if constexpr (!peers::ipc::CanWait<Q>)
        if (Plan.Wait) throw std::runtime_error(std::string(Q::Name) + " has no blocking call (--wait)");
    const auto Log = [&](const std::string& Line) {
        Record.Log.push_back(Line);
        if (Sink) Sink(Line);
    };

    // The thread run's lines, in its order.
    Log("");
    ++testbench::TestNumber;
    Log("Starting test number: " + IntToStr(testbench::TestNumber));
    Log("Creating ring buffer " + FormatCount(S.RingBufferLength) + " links depth...");

    // Destroyed in reverse: the children killed and reaped first, then the
    // segment's name removed, then the control area unmapped.
    std::optional<TControlArea> Area;
    std::optional<TRateArea> Rate;  // --rate
    peers::ipc::TJanitor Janitor;  // removes the segment should this process die
    std::optional<Q> Queue;
    std::optional<TSegmentGuard<Q>> Guard;
    TChildren Children;
    std::vector<pid_t> Pids;  // writers, then readers
    std::string Segment;
    const pid_t Parent = ::getpid();
    try {
        CheckForkable();
        Area.emplace(W, R, Plan.Verify);
        if (Plan.Rate > 0) Rate.emplace(Plan.Rate, W, S.LinksPerWriter);
        if (Plan.BeforeInitialize) Plan.BeforeInitialize(S.RingBufferLength);
        Segment = NewSegmentName("q");
        Janitor.Start(&Q::Unlink, {Segment});
        Queue.emplace(peers::ipc::CreateApart<Q>(Segment, S.RingBufferLength));
        Guard.emplace(Segment);
        Janitor.Arm(0);
        if (Plan.AfterCreate) Plan.AfterCreate(Segment);
        if (Queue->Capacity() != S.RingBufferLength)
            Record.Fit = {peers::Fit::Changed, Queue->Capacity(),
                          "holds " + FormatCount(Queue->Capacity()) + " values, not " +
                              FormatCount(S.RingBufferLength)};
        for (const bool Writer : {true, false}) {
            const int32_t N = Writer ? W : R;
            Log(std::string("Creating ") + IntToStr(N) + (Writer ? " writer" : " reader") +
                testbench::PluralSuffix(N) + "...");
            for (int32_t I = 1; I <= N; ++I) {
                if (Plan.BeforeCreateThread) Plan.BeforeCreateThread(Writer, I);
                Pids.push_back(Children.Start([&] { ChildMain<Q>(*Area, Rate ? &*Rate : nullptr, Segment, Plan, Writer, I, Parent); }));
            }
        }
    } catch (...) {
        Log("Test not started!");
        throw;
    }
    {
        std::string Line = "Processes: writers";
        for (int32_t I = 0; I < W + R; ++I)
            Line += (I == W ? "; readers " : I == 0 ? " " : ", ") + std::to_string(Pids[static_cast<size_t>(I)]);
        Log(Line);
    }
    const TControlArea& C = *Area;
    TControlHead& Head = C.Head();
    TWatchdog Watchdog(Plan.WatchdogSeconds);
    const auto GiveUp = [&] {
        Children.KillAll();
        Record.Hung = HungText(Plan.WatchdogSeconds);
        return Record;
    };
    // False once a child found the queue corrupt: the run ends there.
    std::string CorruptWho;
    const auto CheckChildren = [&] {
        try {
            if (const auto Ended = Children.Reap()) ChildEnded(C, Pids, Ended->first, Ended->second);
        } catch (const ECorruptRun& E) {
            CorruptWho = E.Who;
        }
        return CorruptWho.empty();
    };
    const auto Corrupted = [&] {
        Children.KillAll();
        Record.Corrupt = CorruptWho + "'s process found the queue's memory corrupt";
        return Record;
    };

    // Every child checks in; one that fails to open the queue or to start
    // means the run cannot start.
    try {
        while (Head.CheckedIn.load(std::memory_order_acquire) != W + R) {
            if (!CheckChildren()) return Corrupted();
            if (!Watchdog.Alive(Head.CheckedIn.load(std::memory_order_relaxed))) return GiveUp();
            platform::SleepMicroseconds(PollMicroseconds);
        }
    } catch (...) {
        Children.KillAll();
        Log("Test not started!");
        throw;
    }
    // Every child has the segment open: its name can go, so that nothing is
    // left behind whatever happens to this process from here on.
    Guard->UnlinkNow();
    Log("Starting test with " + FormatCount(S.LinksPerWriter) + " links per writer...");
    if (S.Batch > 1) Log("Batches of up to " + FormatCount(S.Batch) + " values per call;");
    platform::Sleep(static_cast<uint32_t>(Plan.SettleMs));
    int64_t StartTime = 0;
    platform::QueryPerformanceCounter(StartTime);
    Head.Start.store(true, std::memory_order_release);

    // The results as they come: the writers' lines, then the readers'.
    std::vector<bool> Logged(static_cast<size_t>(W + R), false);
    int32_t WritersLogged = 0, ReadersLogged = 0;
    int64_t TotalWritten = 0, TotalRead = 0;
    bool StopSent = false;
    // --idle-seconds: nothing moves while the writers wait, by design.
    Watchdog = TWatchdog(Plan.WatchdogSeconds + static_cast<int32_t>(std::ceil(Plan.IdleSeconds)));
    while (ReadersLogged < R) {
        if (!StopSent && Plan.StopRequested && Plan.StopRequested()) {
            Head.Stop.store(true, std::memory_order_relaxed);
            StopSent = true;
        }
        int64_t Progress = Head.WritersDone.load(std::memory_order_relaxed);
        for (int32_t I = 0; I < W + R; ++I) {
            const bool Writer = I < W;
            const int32_t Number = Writer ? I + 1 : I - W + 1;
            const TChildSlot& Slot = C.Slot(Writer, Number);
            if (!Writer) Progress += Slot.Moved.load(std::memory_order_relaxed);
            if (Logged[static_cast<size_t>(I)] || (!Writer && WritersLogged < W) ||
                Slot.State.load(std::memory_order_acquire) != Finished)
                continue;
            Logged[static_cast<size_t>(I)] = true;
            Log(testbench::ThreadResultLine(Writer, Slot.Result));
            ++Progress;
            if (Writer) {
                TotalWritten += Slot.Result.MsgCount;
                if (++WritersLogged == W) Log("All writers sent " + FormatCount(TotalWritten) + " msg;");
            } else {
                TotalRead += Slot.Result.MsgCount;
                ++ReadersLogged;
            }
        }
        if (ReadersLogged == R) break;
        if (!CheckChildren()) return Corrupted();
        if (!Watchdog.Alive(Progress + WritersLogged + ReadersLogged)) return GiveUp();
        platform::SleepMicroseconds(PollMicroseconds);
    }
    // The run's end: the last reader's loop ended (one clock for all
    // processes).
    int64_t StopTime = StartTime;
    for (int32_t J = 1; J <= R; ++J) StopTime = std::max(StopTime, C.Slot(false, J).Result.StopTime);
    Log("All readers red " + FormatCount(TotalRead) + " msg;");
    Log("Common bandwith: " +
        FormatCount(testbench::Bandwidth(TotalRead, StartTime, StopTime, testbench::Frequency)) + " msg/s;");
    Children.WaitAll();
    Log("Test stoped!");

    for (int32_t I = 1; I <= W; ++I) {
        Record.Writers.push_back(Figures(C.Slot(true, I)));
        Record.WritersBandwidth += Record.Writers.back().Bandwidth;
    }
    for (int32_t J = 1; J <= R; ++J) {
        Record.Readers.push_back(Figures(C.Slot(false, J)));
        Record.ReadersBandwidth += Record.Readers.back().Bandwidth;
    }
    Record.TotalWritten = TotalWritten;
    Record.TotalRead = TotalRead;
    Record.Interrupted = StopSent && TotalWritten < int64_t{W} * S.LinksPerWriter;
    Record.Seconds = static_cast<double>(StopTime - StartTime) / static_cast<double>(testbench::Frequency);
    Record.CommonBandwidth =
        static_cast<double>(testbench::Bandwidth(TotalRead, StartTime, StopTime, testbench::Frequency));
    for (int32_t I = 0; I < W + R; ++I) {
        const TChildSlot& Slot = I < W ? C.Slot(true, I + 1) : C.Slot(false, I - W + 1);
        if (Slot.PinError[0] != 0) throw std::runtime_error(std::string("--pin: ") + Slot.PinError);
    }
    if (Plan.Verify) {
        const auto Code = peers::TValueCode::For(W, S.LinksPerWriter);
        std::vector<peers::TReaderCheck> Checks;
        for (int32_t J = 1; J <= R; ++J) Checks.push_back(C.TakeTallies(J, *Code, S.LinksPerWriter));
        std::vector<const peers::TReaderCheck*> Of;
        for (const auto& Check : Checks) Of.push_back(&Check);
        Record.Check = peers::Combine(W, S.LinksPerWriter, Of);
    }
    if (Rate) {
        std::vector<int64_t> Sent;
        for (const auto& F : Record.Writers) Sent.push_back(F.MsgCount);
        Record.Rate = Rate->Figures(Sent);
    }
    return Record;
}

// ---- ping-pong between two processes --------------------------------------------

struct TPingPongArea {
    alignas(64) std::atomic<int32_t> Ready{0};
    std::atomic<bool> Go{false};
    std::atomic<bool> Quit{false};  // the parent's stop request, or a hang
    alignas(64) std::atomic<int64_t> Trips{0};  // round trips so far, every StopPollRoundTrips
    std::atomic<int32_t> State[2] = {Forked, Forked};  // sender, echo
    int CpuOut = -1, CpuBack = -1;
    int64_t Wrong = 0;
    int64_t Nanoseconds = 0;
    bool Stopped = false;
    char Error[2][TextBytes] = {};
};

// A failed call that found the queue corrupt ends the child (as a failure
// that says so); false for full or empty.
template <class Q>
bool StopIfCorrupt(const Q& Queue) {
    if (peers::ipc::FoundCorrupt(Queue)) throw std::runtime_error("corrupt: the queue's memory is corrupt");
    return false;
}

template <class Q>
[[noreturn]] void PingPongChild(TPingPongArea& A, bool Sender, const std::string& OutName,
                                const std::string& BackName, int64_t N, const TPlacement& P, pid_t Parent) {
    BecomeChild(Parent);
    const int Me = Sender ? 0 : 1;
    int Code = 0;
    try {
        Q Out = Q::Open(OutName);
        Q Back = Q::Open(BackName);
        std::string PinError;
        const int Cpu = pingpong::Place(Sender ? P.Writers : P.Readers, PinError);
        if (!PinError.empty()) throw std::runtime_error("--pin: " + PinError);
        (Sender ? A.CpuOut : A.CpuBack) = Cpu;
        A.State[Me].store(CheckedIn, std::memory_order_release);
        A.Ready.fetch_add(1, std::memory_order_acq_rel);
        while (!A.Go.load(std::memory_order_acquire)) platform::SwitchToThread();
        const auto Quitting = [&A] { return A.Quit.load(std::memory_order_relaxed); };
        if (Sender) {
            int64_t Wrong = 0;
            bool Stopped = false;
            const auto Start = std::chrono::steady_clock::now();
            for (int64_t I = 1; I <= N; ++I) {
                if (I % pingpong::StopPollRoundTrips == 0) {
                    A.Trips.store(I, std::memory_order_relaxed);
                    if (Quitting()) {
                        Stopped = true;
                        break;
                    }
                }
                const auto V = static_cast<int32_t>(I);
                int32_t Got = 0;
                if (!pingpong::Until([&] { return Out.TryPush(V) || StopIfCorrupt(Out); }, Quitting) ||
                    !pingpong::Until([&] { return Back.TryPop(Got) || StopIfCorrupt(Back); }, Quitting)) {
                    Stopped = true;
                    break;
                }
                Wrong += Got != V;
            }
            A.Nanoseconds =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Start).count();
            A.Wrong = Wrong;
            A.Stopped = Stopped;
        } else {
            for (int64_t I = 1; I <= N; ++I) {
                int32_t V = 0;
                if (!pingpong::Until([&] { return Out.TryPop(V) || StopIfCorrupt(Out); }, Quitting)) break;
                if (!pingpong::Until([&] { return Back.TryPush(V) || StopIfCorrupt(Back); }, Quitting)) break;
            }
        }
        A.State[Me].store(Finished, std::memory_order_release);
    } catch (...) {
        CopyText(A.Error[Me], platform::ExceptionMessage(std::current_exception()));
        A.State[Me].store(Failed, std::memory_order_release);
        Code = 1;
    }
    ::_exit(Code);
}

template <class Q>
TPingPongResult PingPongOver(int64_t N, int32_t Length, const TPlacement& P, const std::function<bool()>& Stop,
                             int32_t WatchdogSeconds, std::string& Hung) {
    CheckForkable();
    void* Map = ::mmap(nullptr, sizeof(TPingPongArea), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (Map == MAP_FAILED) throw std::runtime_error(std::string("cannot map the control area: ") + std::strerror(errno));
    struct TUnmap {
        void* At;
        ~TUnmap() { ::munmap(At, sizeof(TPingPongArea)); }
    } Unmap{Map};
    TPingPongArea& A = *new (Map) TPingPongArea;
    const std::string OutName = NewSegmentName("out"), BackName = NewSegmentName("back");
    peers::ipc::TJanitor Janitor;  // removes both segments should this process die
    Janitor.Start(&Q::Unlink, {OutName, BackName});
    std::optional<Q> Out, Back;
    std::optional<TSegmentGuard<Q>> OutGuard, BackGuard;
    Out.emplace(peers::ipc::CreateApart<Q>(OutName, Length));
    OutGuard.emplace(OutName);
    Janitor.Arm(0);
    Back.emplace(peers::ipc::CreateApart<Q>(BackName, Length));
    BackGuard.emplace(BackName);
    Janitor.Arm(1);
    TChildren Children;
    const pid_t Parent = ::getpid();
    pid_t Pids[2] = {-1, -1};
    for (const bool Sender : {true, false})
        Pids[Sender ? 0 : 1] = Children.Start([&] { PingPongChild<Q>(A, Sender, OutName, BackName, N, P, Parent); });
    TWatchdog Watchdog(WatchdogSeconds);
    // A child that ended without its result ends the run as one that cannot go on.
    const auto CheckChildren = [&] {
        const auto Ended = Children.Reap();
        if (!Ended) return;
        const int I = Ended->first == Pids[0] ? 0 : 1;
        const int32_t State = A.State[I].load(std::memory_order_acquire);
        const std::string Name = I == 0 ? "the sender's process" : "the echo's process";
        if (State == Failed) throw std::runtime_error(Name + ": " + A.Error[I]);
        if (State != Finished)
            throw std::runtime_error(Name + " (pid " + std::to_string(Ended->first) + ") " + Ending(Ended->second) +
                                     " before its loop ended");
    };
    while (A.Ready.load(std::memory_order_acquire) != 2) {
        CheckChildren();
        if (!Watchdog.Alive(A.Ready.load(std::memory_order_relaxed))) {
            Hung = HungText(WatchdogSeconds);
            return {};
        }
        platform::SleepMicroseconds(PollMicroseconds);
    }
    OutGuard->UnlinkNow();
    BackGuard->UnlinkNow();
    A.Go.store(true, std::memory_order_release);
    Watchdog = TWatchdog(WatchdogSeconds);
    bool Ended[2] = {false, false};
    while (!Ended[0] || !Ended[1]) {
        if (Stop && !A.Quit.load(std::memory_order_relaxed) && Stop()) A.Quit.store(true, std::memory_order_relaxed);
        CheckChildren();
        for (int I = 0; I < 2; ++I) Ended[I] = A.State[I].load(std::memory_order_acquire) == Finished;
        if (!Watchdog.Alive(A.Trips.load(std::memory_order_relaxed) + Ended[0] + Ended[1])) {
            Hung = HungText(WatchdogSeconds);
            return {};
        }
        platform::SleepMicroseconds(PollMicroseconds);
    }
    Children.WaitAll();
    TPingPongResult R;
    R.CpuOut = A.CpuOut;
    R.CpuBack = A.CpuBack;
    R.Wrong = A.Wrong;
    R.Stopped = A.Stopped;
    R.NsPerRoundTrip = static_cast<double>(A.Nanoseconds) / static_cast<double>(N);
    return R;
}

}  // namespace

TRunRecord RunProcessesNamed(const std::string& Name, const TRunPlan& Plan, const TLogSink& Log) {
    TRunRecord Record;
    const bool Known = peers::ipc::WithName(Name, [&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        Record = RunOver<Q>(Plan, Log);
    });
    if (!Known) throw std::invalid_argument("no queue across processes called " + Name);
    return Record;
}

TPingPongResult PingPongProcesses(const std::string& Name, int64_t N, int32_t Length, const TPlacement& P,
                                  const std::function<bool()>& Stop, int32_t WatchdogSeconds, std::string& Hung) {
    TPingPongResult R;
    const bool Known = peers::ipc::WithName(Name, [&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        R = PingPongOver<Q>(N, Length, P, Stop, WatchdogSeconds, Hung);
    });
    if (!Known) throw std::invalid_argument("no queue across processes called " + Name);
    return R;
}

}  // namespace rbbench
