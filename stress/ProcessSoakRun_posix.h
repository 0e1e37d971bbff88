#pragma once
// The soak across processes (ProcessSoak.h), Linux only: the bookkeeping
// shared with the children, the writer and reader loops over any queue of the
// call shape of peers/ipc/IpcPeers.h, and the controller's entry points.
//
// A queue Q runs as a QueueDriver made by MakeDriver<Q>(): the controller
// makes and removes the queue through it and forks children that run its
// writer or reader loop, each calling Q directly (no virtual call per value).

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RingBuffer/RingBuffer.h"
#include "peers/ipc/IpcPeers.h"
#include "peers/ipc/SetUp.h"
#include "stress/ProcessSoak.h"

namespace rbstress::procsoak {

inline constexpr int SeqBits = 16;
inline constexpr uint32_t MaxSeq = (1u << SeqBits) - 1;  // a stream's values are 1..MaxSeq
inline constexpr uint32_t MaxStreams = 1u << (32 - SeqBits);
inline constexpr int MaxWorkers = 128;  // writers, and readers, at once
inline constexpr size_t ErrorChars = 200;
inline constexpr uint64_t InHandFlag = uint64_t{1} << 32;

inline int32_t Encode(uint32_t Stream, uint32_t Seq) { return static_cast<int32_t>(Stream << SeqBits | Seq); }
inline uint32_t StreamOf(int32_t V) { return static_cast<uint32_t>(V) >> SeqBits; }
inline uint32_t SeqOf(int32_t V) { return static_cast<uint32_t>(V) & MaxSeq; }

// Exit codes of a child. ExitCorrupt: the queue said its memory is corrupt.
enum ChildExit : int { ExitDone = 0, ExitStreamsUsedUp = 3, ExitFailed = 4, ExitOrphan = 5, ExitCorrupt = 6 };

enum StreamState : uint32_t { StreamUnused = 0, StreamOpen = 1, StreamClosed = 2 };

// One writer stream. LastReturned: the highest sequence number whose insert
// returned (the writer stores it right after the insert). A stream its writer
// closed sent exactly 1..LastReturned; one left open (its writer was killed)
// may also have sent LastReturned + 1.
struct StreamSlot {
    std::atomic<uint32_t> LastReturned{0};
    std::atomic<uint32_t> State{StreamUnused};
    std::atomic<int32_t> Pid{0};
    std::atomic<int32_t> Writer{-1};
};

// One writer or reader position, over all its incarnations.
struct alignas(64) WorkerSlot {
    std::atomic<uint32_t> Ready{0};    // set by the incarnation once it has opened the queue
    std::atomic<uint32_t> Stream{0};   // a writer's current stream
    std::atomic<uint64_t> Moved{0};    // a reader's values logged
    std::atomic<uint64_t> Duplicates{0}, OutOfOrder{0}, Invented{0};
    // A reader's value between its removal and its log: InHandFlag | value,
    // or 0. Read by the controller after a kill.
    std::atomic<uint64_t> InHand{0};
    std::atomic<uint32_t> ErrorSet{0};
    // With --wait: where this incarnation is, for the controller to aim at:
    // 0 between calls, otherwise (ticks since the start when its waiting call
    // began) << 1 | 1.
    std::atomic<uint64_t> Call{0};
    char Error[ErrorChars] = {};
};

// With --wait, what the readers learn of each value's wait.
//  * The writer stamps each value just before its insert call in a ring of
//    StampRing entries per stream (the sequence number picks the entry and
//    is kept in it, so a reader that finds another number there leaves the
//    value out); the reader takes the age just after its remove call.
//  * Ages go into histograms by class (ProcessSoak.h's AgeFigures): the
//    controller counts kills and new incarnations in the high half of
//    Events, stops and continues in the low half; the writer keeps the count
//    it read before its stamp, the reader compares it with the count after
//    its call.
inline constexpr uint32_t StampRing = 256;
inline constexpr int StampTickBits = 48;
inline constexpr uint64_t StampTickMask = (uint64_t{1} << StampTickBits) - 1;
struct StampEntry {
    std::atomic<uint64_t> Tag{0};     // Seq << 48 | ticks since the start
    std::atomic<uint64_t> Events{0};  // Area::Events before the stamp
};
inline constexpr uint64_t KillEvent = uint64_t{1} << 32, StopEvent = 1;

// Ages in ns: exact below 16, then 8 buckets per power of two (at most 1/8
// wide).
inline constexpr int AgeBuckets = 16 + 60 * 8;
inline int AgeBucket(uint64_t Ns) {
    if (Ns < 16) return static_cast<int>(Ns);
    const int E = std::bit_width(Ns) - 1;  // 4..63
    return 16 + (E - 4) * 8 + static_cast<int>((Ns >> (E - 3)) & 7);
}
// The largest age in bucket B.
inline uint64_t AgeBucketTop(int B) {
    if (B < 16) return static_cast<uint64_t>(B);
    const int E = (B - 16) / 8 + 4, Sub = (B - 16) % 8;
    return ((uint64_t{8} + static_cast<uint64_t>(Sub) + 1) << (E - 3)) - 1;
}

struct AgeTable {
    std::atomic<uint64_t> Buckets[2][3][AgeBuckets];  // [remove call slept][class]
    std::atomic<uint64_t> MaxNs[2][3];
};

// The reader's stamp of its last removal: its time (counter ticks since the
// start, >> TimeShift) in the high 44 bits, the excuse number then in the low
// 20. The controller raises the excuse number as the set of running processes
// turns "no writer or no reader runs" (odd) and back (even); a gap between
// two stamps of the same even number is a stall the queue made.
inline constexpr int ExcuseBits = 20, TimeShift = 4;
inline constexpr uint64_t ExcuseMask = (uint64_t{1} << ExcuseBits) - 1;
inline uint64_t Stamp(uint64_t Ticks, uint64_t Excuse) {
    return ((Ticks >> TimeShift) + 1) << ExcuseBits | (Excuse & ExcuseMask);
}
inline uint64_t TicksOf(uint64_t S) { return ((S >> ExcuseBits) - 1) << TimeShift; }

struct Area {
    alignas(64) std::atomic<uint32_t> Go{0};
    std::atomic<uint32_t> StopWriting{0};  // writers finish their insert and end
    std::atomic<uint32_t> WritersDone{0};  // every writer has ended: readers empty the queue and end
    std::atomic<uint32_t> StreamsUsedUp{0};
    std::atomic<uint64_t> Tsc0{0};
    alignas(64) std::atomic<uint32_t> NextStream{0};
    alignas(64) std::atomic<uint64_t> Excuse{0};
    alignas(64) std::atomic<uint64_t> LastRemoval{0};
    alignas(64) std::atomic<uint64_t> LongestStall{0};  // ticks
    std::atomic<uint64_t> LongestStallAt{0};             // ticks since the start
    std::atomic<uint64_t> LongStallTicks{0};  // a stall this long or longer is counted in LongStalls
    std::atomic<uint64_t> LongStalls{0};
    // With --wait (set before the children start): the wait calls' time-out,
    // the writers' bursts, the counter's rate, a remove call this long slept.
    uint64_t WaitNs = 0, BurstGapNs = 0, SleptTicks = 0;
    uint32_t Burst = 1;
    double TicksPerNs = 0;
    alignas(64) std::atomic<uint64_t> Events{0};
    alignas(64) AgeTable Ages;
    WorkerSlot Writers[MaxWorkers];
    WorkerSlot Readers[MaxWorkers];
    StreamSlot Streams[MaxStreams];
};

// What a child gets: the shared memory and its place.
struct ChildPlan {
    Area* A = nullptr;
    std::atomic<uint64_t>* Arrived = nullptr;  // one bit per value: Stream * 2^16 + Seq
    std::atomic<uint16_t>* Highest = nullptr;  // this reader's highest Seq per stream
    StampEntry* Stamps = nullptr;              // with --wait: StampRing per stream
    std::string Segment;
    int Position = 0;
};

// A failed call (full, empty) is retried at once, and only every
// YieldEvery-th failure gives up the processor: a process that waits mostly in
// sched_yield is mostly stopped or killed inside that system call, where it
// holds nothing, and the soak would seldom catch one inside a queue call.
inline constexpr unsigned YieldEvery = 64;
// Nothing else between two tries (not even a pause instruction, which would
// take most of the loop's time): the more of its time a waiting process
// spends inside the queue's calls, the more stops and kills land there.
inline void AfterFailure(unsigned& Failures) {
    if (++Failures % YieldEvery == 0) sched_yield();
}

inline void NoteError(WorkerSlot& Me, const std::string& What) {
    uint32_t None = 0;
    if (Me.ErrorSet.compare_exchange_strong(None, 1)) std::snprintf(Me.Error, ErrorChars, "%s", What.c_str());
}

// Takes the next stream number for this writer and opens its slot; MaxStreams
// (with StreamsUsedUp set) when every stream is used up.
inline uint32_t OpenNextStream(Area& A, WorkerSlot& Me, int Position, int32_t Pid) {
    const uint32_t Id = A.NextStream.fetch_add(1);
    if (Id >= MaxStreams) {
        A.StreamsUsedUp.store(1);
        return MaxStreams;
    }
    StreamSlot& S = A.Streams[Id];
    S.Writer.store(Position, std::memory_order_relaxed);
    S.Pid.store(Pid, std::memory_order_relaxed);
    S.State.store(StreamOpen, std::memory_order_release);
    Me.Stream.store(Id, std::memory_order_relaxed);
    return Id;
}

template <typename Q>
int WriterLoop(const ChildPlan& P) {
    Q Queue = Q::Open(P.Segment);
    Area& A = *P.A;
    WorkerSlot& Me = A.Writers[P.Position];
    Me.Ready.store(1, std::memory_order_release);
    while (A.Go.load(std::memory_order_acquire) == 0) sched_yield();
    const int32_t Pid = static_cast<int32_t>(::getpid());
    for (;;) {
        const uint32_t Id = OpenNextStream(A, Me, P.Position, Pid);
        if (Id >= MaxStreams) return ExitStreamsUsedUp;
        StreamSlot& S = A.Streams[Id];
        bool Stop = false;
        unsigned Failures = 0;
        for (uint32_t Seq = 1; Seq <= MaxSeq && !Stop; ++Seq) {
            const int32_t V = Encode(Id, Seq);
            while (!Queue.TryPush(V)) {
                if (peers::ipc::FoundCorrupt(Queue)) {
                    NoteError(Me, "writer " + std::to_string(P.Position) + ": the queue is corrupt");
                    return ExitCorrupt;
                }
                if (A.StopWriting.load(std::memory_order_relaxed) != 0) {
                    Stop = true;
                    break;
                }
                AfterFailure(Failures);
            }
            if (Stop) break;
            S.LastReturned.store(Seq, std::memory_order_release);
            Stop = A.StopWriting.load(std::memory_order_relaxed) != 0;
        }
        S.State.store(StreamClosed, std::memory_order_release);
        if (Stop) return ExitDone;
    }
}

inline void RaiseMax(std::atomic<uint64_t>& Max, uint64_t Value) {
    uint64_t Seen = Max.load(std::memory_order_relaxed);
    while (Value > Seen && !Max.compare_exchange_weak(Seen, Value, std::memory_order_relaxed)) {
    }
}

// A reader's log of the value V it has just removed: arrival, duplicates,
// order, the count; then its hands are empty. Last: this incarnation's last
// sequence number per stream.
inline void LogRemoved(const ChildPlan& P, WorkerSlot& Me, uint16_t* Last, uint64_t& Moved, int32_t V) {
    Area& A = *P.A;
    const uint32_t Id = StreamOf(V), Seq = SeqOf(V);
    if (Seq == 0 || Id >= A.NextStream.load(std::memory_order_relaxed)) {
        Me.Invented.fetch_add(1, std::memory_order_relaxed);
        NoteError(Me, "reader " + std::to_string(P.Position) + ": value " + std::to_string(V) +
                          " was never sent (stream " + std::to_string(Id) + ", number " + std::to_string(Seq) + ")");
    } else {
        const uint64_t Bit = uint64_t{Id} << SeqBits | Seq;
        const uint64_t Mask = uint64_t{1} << (Bit % 64);
        if ((P.Arrived[Bit / 64].fetch_or(Mask, std::memory_order_relaxed) & Mask) != 0) {
            Me.Duplicates.fetch_add(1, std::memory_order_relaxed);
            NoteError(Me, "stream " + std::to_string(Id) + " value " + std::to_string(Seq) + " arrived twice");
        }
        if (Seq <= Last[Id]) {
            Me.OutOfOrder.fetch_add(1, std::memory_order_relaxed);
            NoteError(Me, "reader " + std::to_string(P.Position) + ": stream " + std::to_string(Id) + " value " +
                              std::to_string(Seq) + " after " + std::to_string(Last[Id]));
        }
        Last[Id] = static_cast<uint16_t>(Seq);
        if (Seq > P.Highest[Id].load(std::memory_order_relaxed))
            P.Highest[Id].store(static_cast<uint16_t>(Seq), std::memory_order_relaxed);
    }
    Me.Moved.store(++Moved, std::memory_order_relaxed);
    Me.InHand.store(0, std::memory_order_relaxed);
}

template <typename Q>
int ReaderLoop(const ChildPlan& P) {
    Q Queue = Q::Open(P.Segment);
    Area& A = *P.A;
    WorkerSlot& Me = A.Readers[P.Position];
    // This incarnation's last sequence number per stream: order holds per
    // reader, and a new incarnation starts afresh.
    const std::unique_ptr<uint16_t[]> Last(new uint16_t[MaxStreams]());
    uint64_t Moved = Me.Moved.load();
    uint64_t Longest = A.LongestStall.load();
    const uint64_t Tsc0 = A.Tsc0.load();
    const uint64_t LongStall = A.LongStallTicks.load();
    Me.Ready.store(1, std::memory_order_release);
    while (A.Go.load(std::memory_order_acquire) == 0) sched_yield();
    unsigned Failures = 0;
    for (;;) {
        const bool Done = A.WritersDone.load(std::memory_order_acquire) != 0;
        int32_t V;
        if (!Queue.TryPop(V)) {
            if (peers::ipc::FoundCorrupt(Queue)) {
                NoteError(Me, "reader " + std::to_string(P.Position) + ": the queue is corrupt");
                return ExitCorrupt;
            }
            if (Done) return ExitDone;
            AfterFailure(Failures);
            continue;
        }
        Me.InHand.store(InHandFlag | static_cast<uint32_t>(V), std::memory_order_relaxed);
        const uint64_t Now = lockfree::ReadTimeStampCounter() - Tsc0;
        const uint64_t Excuse = A.Excuse.load(std::memory_order_relaxed);
        const uint64_t Mine = Stamp(Now, Excuse);
        const uint64_t Before = A.LastRemoval.exchange(Mine, std::memory_order_relaxed);
        if (Before != 0 && (Before & ExcuseMask) == (Mine & ExcuseMask) && (Excuse & 1) == 0 && Mine > Before) {
            const uint64_t Gap = TicksOf(Mine) - TicksOf(Before);
            if (Gap >= LongStall) A.LongStalls.fetch_add(1, std::memory_order_relaxed);
            if (Gap > Longest) {
                Longest = Gap;
                RaiseMax(A.LongestStall, Gap);
                A.LongestStallAt.store(Now, std::memory_order_relaxed);
            }
        }
        LogRemoved(P, Me, Last.get(), Moved, V);
    }
}

// ---- the waiting calls (--wait) -----------------------------------------------

// The queue's own handle with the waiting calls, when Q has one.
template <typename Q>
concept HasWaitingCalls = requires(Q& Queue, int32_t& V) {
    Queue.Queue().InsertWait(V, std::chrono::nanoseconds{0});
    Queue.Queue().RemoveWait(V, std::chrono::nanoseconds{0});
    Queue.Queue().WakeAll();
};

inline uint64_t TicksNow(const Area& A) { return lockfree::ReadTimeStampCounter() - A.Tsc0.load(std::memory_order_relaxed); }

// Sends Burst values by InsertWait, sleeps BurstGapNs, and again; each value
// stamped just before its call (StampEntry).
template <typename Q>
int WaitWriterLoop(const ChildPlan& P) {
    Q Handle = Q::Open(P.Segment);
    auto& Queue = Handle.Queue();
    Area& A = *P.A;
    WorkerSlot& Me = A.Writers[P.Position];
    Me.Call.store(0);
    const std::chrono::nanoseconds Wait(A.WaitNs);
    const timespec Gap{static_cast<time_t>(A.BurstGapNs / 1'000'000'000), static_cast<long>(A.BurstGapNs % 1'000'000'000)};
    Me.Ready.store(1, std::memory_order_release);
    while (A.Go.load(std::memory_order_acquire) == 0) sched_yield();
    const int32_t Pid = static_cast<int32_t>(::getpid());
    uint32_t InBurst = 0;
    for (;;) {
        const uint32_t Id = OpenNextStream(A, Me, P.Position, Pid);
        if (Id >= MaxStreams) return ExitStreamsUsedUp;
        StreamSlot& S = A.Streams[Id];
        StampEntry* Stamps = P.Stamps + static_cast<size_t>(Id) * StampRing;
        bool Stop = false;
        for (uint32_t Seq = 1; Seq <= MaxSeq && !Stop; ++Seq) {
            const int32_t V = Encode(Id, Seq);
            StampEntry& E = Stamps[Seq % StampRing];
            for (;;) {
                E.Events.store(A.Events.load(std::memory_order_relaxed), std::memory_order_relaxed);
                const uint64_t Now = TicksNow(A);
                // Release: a reader that finds this tag finds the count too.
                E.Tag.store(uint64_t{Seq} << StampTickBits | (Now & StampTickMask), std::memory_order_release);
                Me.Call.store(Now << 1 | 1, std::memory_order_relaxed);
                const int32_t R = Queue.InsertWait(V, Wait);
                Me.Call.store(0, std::memory_order_relaxed);
                if (R > 0) break;
                if (R < 0) {
                    NoteError(Me, "writer " + std::to_string(P.Position) + ": the queue is corrupt");
                    return ExitCorrupt;
                }
                if (A.StopWriting.load(std::memory_order_relaxed) != 0) {
                    Stop = true;
                    break;
                }
            }
            if (Stop) break;
            S.LastReturned.store(Seq, std::memory_order_release);
            Stop = A.StopWriting.load(std::memory_order_relaxed) != 0;
            if (!Stop && ++InBurst >= A.Burst) {
                InBurst = 0;
                ::nanosleep(&Gap, nullptr);
            }
        }
        S.State.store(StreamClosed, std::memory_order_release);
        if (Stop) return ExitDone;
    }
}

// Takes values by RemoveWait and files each one's age (StampEntry).
template <typename Q>
int WaitReaderLoop(const ChildPlan& P) {
    Q Handle = Q::Open(P.Segment);
    auto& Queue = Handle.Queue();
    Area& A = *P.A;
    WorkerSlot& Me = A.Readers[P.Position];
    Me.Call.store(0);
    const std::unique_ptr<uint16_t[]> Last(new uint16_t[MaxStreams]());
    uint64_t Moved = Me.Moved.load();
    const std::chrono::nanoseconds Wait(A.WaitNs);
    Me.Ready.store(1, std::memory_order_release);
    while (A.Go.load(std::memory_order_acquire) == 0) sched_yield();
    for (;;) {
        // Once every writer has ended, one try: empty then is empty for good.
        const bool Done = A.WritersDone.load(std::memory_order_acquire) != 0;
        int32_t V = 0;
        const uint64_t Start = TicksNow(A);
        Me.Call.store(Start << 1 | 1, std::memory_order_relaxed);
        const int32_t R = Queue.RemoveWait(V, Done ? std::chrono::nanoseconds(0) : Wait);
        const uint64_t End = TicksNow(A);
        if (R > 0) Me.InHand.store(InHandFlag | static_cast<uint32_t>(V), std::memory_order_relaxed);
        Me.Call.store(0, std::memory_order_relaxed);
        if (R < 0) {
            NoteError(Me, "reader " + std::to_string(P.Position) + ": the queue is corrupt");
            return ExitCorrupt;
        }
        if (R == 0) {
            if (Done) return ExitDone;
            continue;
        }
        const uint32_t Seq = SeqOf(V);
        const StampEntry& E = P.Stamps[static_cast<size_t>(StreamOf(V)) * StampRing + Seq % StampRing];
        const uint64_t Tag = E.Tag.load(std::memory_order_acquire);
        if (Seq != 0 && Tag >> StampTickBits == Seq) {
            const uint64_t Then = E.Events.load(std::memory_order_relaxed);
            const uint64_t Now = A.Events.load(std::memory_order_relaxed);
            const int Class = (Now & 0xFFFFFFFFu) != (Then & 0xFFFFFFFFu) ? 2 : Now != Then ? 1 : 0;
            const uint64_t Sent = Tag & StampTickMask;
            const uint64_t Ns = End > Sent ? static_cast<uint64_t>(static_cast<double>(End - Sent) / A.TicksPerNs) : 0;
            const int Slept = End - Start >= A.SleptTicks ? 1 : 0;
            A.Ages.Buckets[Slept][Class][AgeBucket(Ns)].fetch_add(1, std::memory_order_relaxed);
            RaiseMax(A.Ages.MaxNs[Slept][Class], Ns);
        }
        LogRemoved(P, Me, Last.get(), Moved, V);
    }
}

// A queue as the controller drives it.
struct QueueDriver {
    const char* Name;
    const char* Note;
    // In the controller: makes the queue (in a child: peers/ipc/SetUp.h);
    // returns its capacity. Throws.
    int32_t (*Create)(const std::string& Segment, int32_t Length);
    void (*Unlink)(const std::string& Segment) noexcept;
    // In a child: runs the loop; returns the child's exit code. Throws when
    // the queue cannot be opened.
    int (*Writer)(const ChildPlan&);
    int (*Reader)(const ChildPlan&);
    // The loops by the waiting calls, and a WakeAll from the controller
    // (opens the queue, wakes every wait, detaches); nullptr for a queue
    // without them.
    int (*WaitWriter)(const ChildPlan&) = nullptr;
    int (*WaitReader)(const ChildPlan&) = nullptr;
    void (*WakeAll)(const std::string& Segment) noexcept = nullptr;
};

template <typename Q>
QueueDriver MakeDriver() {
    QueueDriver D{
        Q::Name, Q::Note,
        [](const std::string& Segment, int32_t Length) {
            return peers::ipc::CreateApart<Q>(Segment, Length).Capacity();
        },
        [](const std::string& Segment) noexcept { Q::Unlink(Segment); }, &WriterLoop<Q>, &ReaderLoop<Q>};
    if constexpr (HasWaitingCalls<Q>) {
        D.WaitWriter = &WaitWriterLoop<Q>;
        D.WaitReader = &WaitReaderLoop<Q>;
        D.WakeAll = [](const std::string& Segment) noexcept {
            try {
                Q::Open(Segment).Queue().WakeAll();
            } catch (...) {
                // The queue is gone or unusable: nobody waits on it.
            }
        };
    }
    return D;
}

// Runs one soak of the queue Driver. The calling process must have no other
// thread (it forks); children are forked, stopped, killed and reaped by pid,
// and every one of them has ended and the queue is removed when this
// returns, also when it throws. Throws std::runtime_error when the
// bookkeeping cannot be mapped.
ProcessSoakResult RunProcessSoak(const QueueDriver& Driver, const ProcessSoakConfig& Config);

}  // namespace rbstress::procsoak

namespace rbstress {

// The queues that run across processes, ours first.
std::vector<std::string> ProcessQueueNames();
// Whether the queue Name has the waiting calls (--wait).
bool ProcessQueueWaits(const std::string& Name);
// Runs the soak of the queue Name (one of ProcessQueueNames()).
ProcessSoakResult RunProcessSoakOf(const std::string& Name, const ProcessSoakConfig& Config);

}  // namespace rbstress
