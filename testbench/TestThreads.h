#pragma once
// The writer and reader threads of a test run, their result record and the
// two messages that carry it to the window.
//
// A thread's life: created suspended by the start handler (which sets
// ThreadNumber) and started; counts itself in (StartedThreads) and waits for
// StartFlag; runs its loop, timing it; reports (a writer counts itself in
// WritersDone first); parks until the window frees it. The loops count into
// the thread's own variables: no allocation, lock or shared counter besides
// the queue's own operations.
//
// The two loops are templates over the queue and a probe, so that the same
// thread bodies also drive other queues with TkoRingBuffer's call shape (a
// program that compares queues, see TQueueWriteThread): each queue is called
// directly, with no virtual call per operation. The window's threads use
// TkoRingBuffer and TNoProbe, which adds nothing to the loops.
//
// With BatchSize above 1 the loops move their values in batches instead
// (WriterBatchLoop, ReaderBatchLoop: InsertMany and RemoveMany of up to
// BatchSize values into a buffer the thread gets when it is made).

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>

#include "lockfree/LockFreePrimitives.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Threads.h"
#include "testbench/TestState.h"

namespace testbench {

// One thread's result. Belongs to its thread until posted, to the window's
// handler afterwards, which frees it.
struct TThreadResult {
    int64_t StopTime;      // performance counter right after the loop
    int32_t ThreadNumber;  // the thread's number within its kind
    int64_t MsgCount;      // values inserted (writer) or removed (reader)
    int64_t StartTime;     // performance counter right before the loop
    int64_t WaitCount;     // attempts that found the queue full (writer) or empty (reader)
};

// WParam: the thread's number; LParam: its TThreadResult*.
inline constexpr uint32_t WM_WRITER_DONE = platform::WM_USER + 1;
inline constexpr uint32_t WM_READER_DONE = platform::WM_USER + 2;

// Common part: the window to post to and the record until it is posted.
class TTestThread : public platform::TThread {
public:
    int32_t ThreadNumber = 0;  // set by the creator before Start

protected:
    // Allocates the record here, on the creating thread, so that a failed
    // allocation is the start handler's error and not a silent lost thread;
    // likewise the batch buffer (BatchSize above 1), of BatchSize values or
    // as many as the run has for the thread (a writer's LinksPerWriter,
    // every writer's for a reader), whichever is fewer.
    TTestThread(platform::HWND Window, bool Writer);
    ~TTestThread() override;

    // Check-in and the wait for StartFlag; false when the thread was freed
    // before the flag came (a run that did not start).
    bool CheckInAndWaitForStart();
    // Posts the record; keeps it when the window no longer takes messages.
    void Report(uint32_t Msg);

    platform::HWND FWindow;
    std::unique_ptr<TThreadResult> FResult;
    int32_t FBatch = 1;                         // values per call
    std::unique_ptr<int32_t[]> FBatchBuffer;    // FBatch values; none for 1
};

// What a loop tells its probe. TNoProbe: nothing; the values are 1..N.
struct TNoProbe {
    // The value a writer inserts as its V-th value (V = 1..LinksPerWriter).
    int32_t Value(int32_t V) const noexcept { return V; }
    // A reader has removed Value, its MsgCount-th.
    void Removed(int32_t /*Value*/, int64_t /*MsgCount*/) noexcept {}
};

// The reader's end test: nothing left in the queue. Queues without Count
// (the peers' adapters) say it through Empty.
template <class Queue>
bool QueueIsEmpty(Queue& Q) {
    return Q.Count() == 0;
}
template <class Queue>
    requires requires(Queue& Q) { Q.Empty(); }
bool QueueIsEmpty(Queue& Q) {
    return Q.Empty();
}

// A probe with Stopped() may end the writers' loops early (an interrupted
// run); it is asked once every StopPollValues values.
template <class Probe>
concept StoppableProbe = requires(const Probe& P) {
    { P.Stopped() } -> std::convertible_to<bool>;
};
inline constexpr int32_t StopPollValues = 1024;
// A probe that says PollsEachValue (its writers wait for each value's send
// time) is asked before every value: a stop then ends the sends, not only the
// waits between them.
template <class Probe>
constexpr int32_t StopPollOf() {
    if constexpr (requires { Probe::PollsEachValue; })
        return Probe::PollsEachValue ? 1 : StopPollValues;
    else
        return StopPollValues;
}

// A loop's queue call: to the queue itself, or through the probe when it has
// Insert(Queue, Value) / Remove(Queue, Value) (one that times the calls).
// Chosen at compile time: TNoProbe's loops call the queue directly.
template <class Queue, class Probe>
inline auto ProbedInsert(Queue& Q, Probe& P, int32_t Value) {
    if constexpr (requires { P.Insert(Q, Value); })
        return P.Insert(Q, Value);
    else
        return Q.Insert(Value);
}
template <class Queue, class Probe>
inline auto ProbedRemove(Queue& Q, Probe& P, int32_t& Value) {
    if constexpr (requires { P.Remove(Q, Value); })
        return P.Remove(Q, Value);
    else
        return Q.Remove(Value);
}

// A batch's calls: through the probe when it has InsertMany(Queue, Values,
// N, FirstV) / RemoveMany(Queue, Values, Max), else to the queue's own
// InsertMany and RemoveMany. FirstV is the number (1..Links) of Values[0].
template <class Queue, class Probe>
inline int32_t ProbedInsertMany(Queue& Q, Probe& P, const int32_t* Values, int32_t N, int32_t FirstV) {
    if constexpr (requires { P.InsertMany(Q, Values, N, FirstV); })
        return P.InsertMany(Q, Values, N, FirstV);
    else
        return Q.InsertMany(Values, N);
}
template <class Queue, class Probe>
inline int32_t ProbedRemoveMany(Queue& Q, Probe& P, int32_t* Values, int32_t Max) {
    if constexpr (requires { P.RemoveMany(Q, Values, Max); })
        return P.RemoveMany(Q, Values, Max);
    else
        return Q.RemoveMany(Values, Max);
}

// A batch's values, the writer's V-th to (V + K - 1)-th, into Values: from the
// probe's Values(V, K, Values) when it has one (a probe that waits for the
// batch's send time), else from its Value(V) each.
template <class Probe>
inline void BatchValues(Probe& P, int32_t V, int32_t K, int32_t* Values) {
    if constexpr (requires { P.Values(V, K, Values); })
        P.Values(V, K, Values);
    else
        for (int32_t I = 0; I < K; ++I) Values[I] = P.Value(V + I);
}

// A writer's loop: inserts Probe.Value(1..Links), yielding and retrying the
// same value while the queue is full; times the loop into R and sets R's
// MsgCount and WaitCount.
template <class Queue, class Probe>
void WriterLoop(Queue& Q, int32_t Links, Probe& P, TThreadResult& R) {
    int64_t MsgCount = 0, WaitCount = 0;
    platform::QueryPerformanceCounter(R.StartTime);
    for (int32_t V = 1; V <= Links; ++V) {
        if constexpr (StoppableProbe<Probe>)
            if (V % StopPollOf<Probe>() == 0 && P.Stopped()) break;
        const int32_t Value = P.Value(V);
        while (ProbedInsert(Q, P, Value) == 0) {  // full: count, yield, same value again
            ++WaitCount;
            platform::SwitchToThread();
        }
        ++MsgCount;
    }
    platform::QueryPerformanceCounter(R.StopTime);
    R.MsgCount = MsgCount;
    R.WaitCount = WaitCount;
}

// The same in batches: Values V..V+K-1 (K = Batch, the last batch shorter)
// go into Buffer (Batch values) and out in InsertMany calls; a call that
// inserts part of them is followed at once by one for the rest, one that
// inserts none (full) is counted and yields, as above. MsgCount counts
// values, WaitCount the calls that found the queue full. A stop is asked for
// before a batch once StopPollOf values have gone since the last time asked.
template <class Queue, class Probe>
void WriterBatchLoop(Queue& Q, int32_t Links, int32_t Batch, int32_t* Buffer, Probe& P, TThreadResult& R) {
    int64_t MsgCount = 0, WaitCount = 0;
    [[maybe_unused]] int32_t SincePoll = 0;
    platform::QueryPerformanceCounter(R.StartTime);
    for (int32_t V = 1; V <= Links;) {
        const int32_t K = std::min(Batch, Links - V + 1);
        if constexpr (StoppableProbe<Probe>) {
            SincePoll += K;
            if (SincePoll >= StopPollOf<Probe>()) {
                SincePoll = 0;
                if (P.Stopped()) break;
            }
        }
        BatchValues(P, V, K, Buffer);
        for (int32_t Sent = 0; Sent < K;) {
            const int32_t In = ProbedInsertMany(Q, P, Buffer + Sent, K - Sent, V + Sent);
            if (In <= 0) {  // full: count, yield, the rest again
                ++WaitCount;
                platform::SwitchToThread();
                continue;
            }
            Sent += In;
        }
        MsgCount += K;
        V += K;
    }
    platform::QueryPerformanceCounter(R.StopTime);
    R.MsgCount = MsgCount;
    R.WaitCount = WaitCount;
}

// A reader's loop: removes until all Writers have counted themselves done in
// WritersDone and the queue is empty, yielding on an empty queue before that;
// times the loop into R and sets R's MsgCount and WaitCount.
template <class Queue, class Probe>
void ReaderLoop(Queue& Q, int32_t Writers, Probe& P, TThreadResult& R) {
    int64_t MsgCount = 0, WaitCount = 0;
    int32_t Value = 0;
    platform::QueryPerformanceCounter(R.StartTime);
    for (;;) {
        if (ProbedRemove(Q, P, Value) != 0) {
            ++MsgCount;
            P.Removed(Value, MsgCount);
            continue;
        }
        // Empty. The end test in this order: WritersDone first (acquire, pairs
        // with the writers' increments), the queue only after it. Read the
        // other way round, a writer could commit its last values and count
        // itself done between the two reads, and those values would be left
        // behind.
        if (WritersDone.load(std::memory_order_acquire) == Writers && QueueIsEmpty(Q)) break;
        ++WaitCount;
        platform::SwitchToThread();
    }
    platform::QueryPerformanceCounter(R.StopTime);
    R.MsgCount = MsgCount;
    R.WaitCount = WaitCount;
}

// The same in batches: RemoveMany of up to Batch values into Buffer, each
// value handed to the probe in order. MsgCount counts values, WaitCount the
// calls that found the queue empty; the end test is the one above.
template <class Queue, class Probe>
void ReaderBatchLoop(Queue& Q, int32_t Writers, int32_t Batch, int32_t* Buffer, Probe& P, TThreadResult& R) {
    int64_t MsgCount = 0, WaitCount = 0;
    platform::QueryPerformanceCounter(R.StartTime);
    for (;;) {
        const int32_t Got = ProbedRemoveMany(Q, P, Buffer, Batch);
        if (Got > 0) {
            for (int32_t I = 0; I < Got; ++I) P.Removed(Buffer[I], ++MsgCount);
            continue;
        }
        if (WritersDone.load(std::memory_order_acquire) == Writers && QueueIsEmpty(Q)) break;
        ++WaitCount;
        platform::SwitchToThread();
    }
    platform::QueryPerformanceCounter(R.StopTime);
    R.MsgCount = MsgCount;
    R.WaitCount = WaitCount;
}

// A thread's loop: one value per call (Batch 1), or batches into Buffer.
template <class Queue, class Probe>
void RunWriterLoop(Queue& Q, int32_t Links, int32_t Batch, int32_t* Buffer, Probe& P, TThreadResult& R) {
    if (Batch > 1)
        WriterBatchLoop(Q, Links, Batch, Buffer, P, R);
    else
        WriterLoop(Q, Links, P, R);
}
template <class Queue, class Probe>
void RunReaderLoop(Queue& Q, int32_t Writers, int32_t Batch, int32_t* Buffer, Probe& P, TThreadResult& R) {
    if (Batch > 1)
        ReaderBatchLoop(Q, Writers, Batch, Buffer, P, R);
    else
        ReaderLoop(Q, Writers, P, R);
}

class TWriteThread : public TTestThread {
public:
    explicit TWriteThread(platform::HWND Window) : TTestThread(std::move(Window), true) {}

protected:
    // Inserts 1..LinksPerWriter into TestBuffer, yielding while it is full.
    void ThreadBody() override;
};

class TReadThread : public TTestThread {
public:
    explicit TReadThread(platform::HWND Window) : TTestThread(std::move(Window), false) {}

protected:
    // Removes from TestBuffer until every writer is done and it is empty.
    void ThreadBody() override;
};

// The same threads over a queue of another type, for programs that run the
// test on other queues. The creator owns the queue, which must outlive the
// thread. The probe is copied into the thread; the body calls, in order:
//   Attach(ThreadNumber)    after the start flag, before the loop;
//   LoopBegins()            right before the loop (its start time);
//   Value / Removed         in the loop, as TNoProbe;
//   LoopEnded(Result)       right after the loop, with the thread's record;
// then a writer counts itself done (and tells a probe with CountedDone(N) the
// writers done so far, itself included), and each reports and parks as above.
template <class Queue, class Probe>
class TQueueWriteThread : public TTestThread {
public:
    TQueueWriteThread(platform::HWND Window, Queue& Q, const Probe& P)
        : TTestThread(std::move(Window), true), FQueue(Q), FProbe(P) {}

protected:
    void ThreadBody() override {
        if (!CheckInAndWaitForStart()) return;
        Probe P = FProbe;  // a local copy: the loop keeps it in registers
        P.Attach(ThreadNumber);
        P.LoopBegins();
        RunWriterLoop(FQueue, LinksPerWriter.load(std::memory_order_relaxed), FBatch, FBatchBuffer.get(), P,
                      *FResult);
        P.LoopEnded(*FResult);
        const int32_t Done = platform::InterlockedIncrement(WritersDone);
        if constexpr (requires { P.CountedDone(Done); }) P.CountedDone(Done);
        Report(WM_WRITER_DONE);
        Park();
    }

private:
    Queue& FQueue;
    const Probe FProbe;
};

template <class Queue, class Probe>
class TQueueReadThread : public TTestThread {
public:
    TQueueReadThread(platform::HWND Window, Queue& Q, const Probe& P)
        : TTestThread(std::move(Window), false), FQueue(Q), FProbe(P) {}

protected:
    void ThreadBody() override {
        if (!CheckInAndWaitForStart()) return;
        Probe P = FProbe;
        P.Attach(ThreadNumber);
        P.LoopBegins();
        RunReaderLoop(FQueue, WritersCount.load(std::memory_order_relaxed), FBatch, FBatchBuffer.get(), P,
                      *FResult);
        P.LoopEnded(*FResult);
        Report(WM_READER_DONE);
        Park();
    }

private:
    Queue& FQueue;
    const Probe FProbe;
};

}  // namespace testbench
