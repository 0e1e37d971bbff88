#pragma once
// The soak across processes (ProcessSoak.h), Linux only: the bookkeeping
// shared with the children, the writer and reader loops over any queue of the
// call shape of peers/ipc/IpcPeers.h, and the controller's entry points.
//
// A queue Q runs as a QueueDriver made by MakeDriver<Q>(): the controller
// makes and removes the queue through it and forks children that run its
// writer or reader loop, each calling Q directly (no virtual call per value).

#include <sched.h>
#include <unistd.h>

#include <atomic>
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
    char Error[ErrorChars] = {};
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
    WorkerSlot Writers[MaxWorkers];
    WorkerSlot Readers[MaxWorkers];
    StreamSlot Streams[MaxStreams];
};

// What a child gets: the shared memory and its place.
struct ChildPlan {
    Area* A = nullptr;
    std::atomic<uint64_t>* Arrived = nullptr;  // one bit per value: Stream * 2^16 + Seq
    std::atomic<uint16_t>* Highest = nullptr;  // this reader's highest Seq per stream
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

template <typename Q>
int WriterLoop(const ChildPlan& P) {
    Q Queue = Q::Open(P.Segment);
    Area& A = *P.A;
    WorkerSlot& Me = A.Writers[P.Position];
    Me.Ready.store(1, std::memory_order_release);
    while (A.Go.load(std::memory_order_acquire) == 0) sched_yield();
    const int32_t Pid = static_cast<int32_t>(::getpid());
    for (;;) {
        const uint32_t Id = A.NextStream.fetch_add(1);
        if (Id >= MaxStreams) {
            A.StreamsUsedUp.store(1);
            return ExitStreamsUsedUp;
        }
        StreamSlot& S = A.Streams[Id];
        S.Writer.store(P.Position, std::memory_order_relaxed);
        S.Pid.store(Pid, std::memory_order_relaxed);
        S.State.store(StreamOpen, std::memory_order_release);
        Me.Stream.store(Id, std::memory_order_relaxed);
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
        const uint32_t Id = StreamOf(V), Seq = SeqOf(V);
        if (Seq == 0 || Id >= A.NextStream.load(std::memory_order_relaxed)) {
            Me.Invented.fetch_add(1, std::memory_order_relaxed);
            NoteError(Me, "reader " + std::to_string(P.Position) + ": value " + std::to_string(V) +
                              " was never sent (stream " + std::to_string(Id) + ", number " + std::to_string(Seq) +
                              ")");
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
};

template <typename Q>
QueueDriver MakeDriver() {
    return QueueDriver{
        Q::Name, Q::Note,
        [](const std::string& Segment, int32_t Length) {
            return peers::ipc::CreateApart<Q>(Segment, Length).Capacity();
        },
        [](const std::string& Segment) noexcept { Q::Unlink(Segment); }, &WriterLoop<Q>, &ReaderLoop<Q>};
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
// Runs the soak of the queue Name (one of ProcessQueueNames()).
ProcessSoakResult RunProcessSoakOf(const std::string& Name, const ProcessSoakConfig& Config);

}  // namespace rbstress
