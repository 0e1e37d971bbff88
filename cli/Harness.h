#pragma once
// The runs of rbbench: the window's run controller and thread bodies over any
// queue with TkoRingBuffer's call shape (peers/), with what the runner
// adds around them.
//
// One run: a TRunBoard holds what the threads report besides their result
// records; TQueueRun is the run's IRunQueue, which makes the queue and the
// threads (TQueueWriteThread / TQueueReadThread from the testbench) with a
// probe of this file. The controller does the rest, as for the window: check-in,
// start flag, yield on full or empty, timing, result messages, log lines.
//
// The probes add to the loops, per value: a writer ORs its identity into the
// value (--verify only); a reader feeds its TReaderCheck (--verify only) and
// publishes how many values it has removed, with a relaxed store to a cache
// line of its own, for the progress line and the freeze monitor. Once per
// thread, around the loop: the freeze registration and the count of threads
// in their loops. Whether a run verifies is a template argument, so an
// unverified run has no check in its loop at all.
//
// With --latency (a template argument too) the probes time every queue call
// (cli/Latency.h) and values carry their writer as under --verify. With
// --pin, each thread pins itself to its CPU before its loop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Latency.h"
#include "cli/Options.h"
#include "cli/Placement.h"
#include "peers/PeerFit.h"
#include "peers/Peers.h"
#include "peers/ValueCheck.h"
#include "platform/Affinity.h"
#include "stress/FreezeInjector.h"
#include "testbench/RunQueue.h"
#include "testbench/TestThreads.h"

namespace rbbench {

// What one thread leaves on the board.
struct alignas(64) TThreadSlot {
    std::atomic<int64_t> Moved{0};  // readers: values removed so far
    alignas(64) testbench::TThreadResult Result{};  // copied by the thread right after its loop
    std::optional<peers::TReaderCheck> Check;  // readers, with --verify
    std::unique_ptr<TLatencySlot> Latency;     // with --latency
    int Cpu = -1;                              // where the loop began
    bool Pinned = false;                       // pinned there by --pin
    std::string PinError;                      // --pin could not pin the thread
};

// Threads tell the freeze injection when their loops begin and end, on the
// thread itself (it registers the thread to be frozen).
class IFreezeHooks {
public:
    virtual void LoopBegins(bool Writer) = 0;
    virtual void LoopEnded(bool Writer) = 0;

protected:
    ~IFreezeHooks() = default;
};

// What a run's threads report besides their result records. Each thread
// writes only its own slot; the runner reads the slots after the run (the
// threads have ended) and Moved and the loop counts while it goes.
struct TRunBoard {
    TRunBoard(int32_t Writers, int32_t Readers, int64_t Links, bool Verify, bool Latency = false,
              TPlacement Placement = {});

    // Values removed so far, over all readers.
    int64_t Moved() const noexcept;

    const int32_t Writers, Readers;
    const int64_t Links;
    const bool Verify;
    const std::optional<peers::TValueCode> Code;  // with --verify or --latency
    const TPlacement Placement;
    std::unique_ptr<TAgeStamps> Stamps;  // with --latency
    // The shortest freeze in counter ticks: a timed call that took less was
    // not frozen (see TimedCall).
    uint64_t ShortestFreezeTicks = 0;
    std::unique_ptr<TThreadSlot[]> WriterSlots, ReaderSlots;  // thread number - 1
    alignas(64) std::atomic<int32_t> WritersInLoop{0};
    std::atomic<int32_t> ReadersInLoop{0};
    IFreezeHooks* Freeze = nullptr;  // set before the run starts, or none
    // Set by the runner to end the writers' loops early; read by the writers.
    // Relaxed: the writers only stop sooner, and what they sent is handed
    // over as after any run (WritersDone).
    alignas(64) std::atomic<bool> Stop{false};
};

// Pins the calling thread as the placement says (none: leaves it) and notes
// its CPU in Slot.
void PlaceThread(const std::vector<int>& Cpus, int32_t Number, TThreadSlot& Slot);

template <bool Verify, bool Latency = false>
class TWriterProbe {
public:
    explicit TWriterProbe(TRunBoard& Board) : FBoard(&Board) {}
    void Attach(int32_t Number) {
        FSlot = &FBoard->WriterSlots[Number - 1];
        PlaceThread(FBoard->Placement.Writers, Number, *FSlot);
        if constexpr (Verify || Latency) FBase = FBoard->Code->Base(Number - 1);
        if constexpr (Latency) {
            FLatency = FSlot->Latency.get();
            FStamps = FBoard->Stamps->Of(Number - 1);
            FFreezes = &rbstress::FreezeInjector::FreezesOfThisThread();
        }
    }
    void LoopBegins() {
        if (FBoard->Freeze != nullptr) FBoard->Freeze->LoopBegins(true);
        FBoard->WritersInLoop.fetch_add(1, std::memory_order_relaxed);
    }
    bool Stopped() const noexcept { return FBoard->Stop.load(std::memory_order_relaxed); }
    int32_t Value(int32_t V) noexcept {
        if constexpr (Latency) FSeq = static_cast<uint32_t>(V);
        if constexpr (Verify || Latency)
            return static_cast<int32_t>(FBase | static_cast<uint32_t>(V));
        else
            return V;
    }
    // With --latency: the loop's Insert, timed; the value's stamp is its start.
    template <class Q>
        requires Latency
    int32_t Insert(Q& Queue, int32_t Value) noexcept {
        uint64_t End;
        return TimedCall(
            *FLatency, *FFreezes, End,
            [&](uint64_t Start) {
                if (FBoard->Stamps->Stamped(FSeq)) FStamps[FBoard->Stamps->IndexOf(FSeq)] = Start;
                return Queue.Insert(Value);
            },
            FBoard->ShortestFreezeTicks);
    }
    void LoopEnded(const testbench::TThreadResult& R) {
        FBoard->WritersInLoop.fetch_sub(1, std::memory_order_relaxed);
        if (FBoard->Freeze != nullptr) FBoard->Freeze->LoopEnded(true);
        FSlot->Result = R;
    }

private:
    TRunBoard* FBoard;
    TThreadSlot* FSlot = nullptr;
    uint32_t FBase = 0;
    uint32_t FSeq = 0;
    TLatencySlot* FLatency = nullptr;
    uint64_t* FStamps = nullptr;
    const std::atomic<uint64_t>* FFreezes = nullptr;
};

template <bool Verify, bool Latency = false>
class TReaderProbe {
public:
    explicit TReaderProbe(TRunBoard& Board) : FBoard(&Board) {}
    void Attach(int32_t Number) {
        FSlot = &FBoard->ReaderSlots[Number - 1];
        PlaceThread(FBoard->Placement.Readers, Number, *FSlot);
        if constexpr (Verify) FCheck = &*FSlot->Check;
        if constexpr (Latency) {
            FLatency = FSlot->Latency.get();
            FFreezes = &rbstress::FreezeInjector::FreezesOfThisThread();
        }
    }
    // With --latency: the loop's Remove, timed.
    template <class Q>
        requires Latency
    int32_t Remove(Q& Queue, int32_t& Value) noexcept {
        return TimedCall(
            *FLatency, *FFreezes, FEnd, [&](uint64_t) { return Queue.Remove(Value); }, FBoard->ShortestFreezeTicks);
    }
    void LoopBegins() {
        if (FBoard->Freeze != nullptr) FBoard->Freeze->LoopBegins(false);
        FBoard->ReadersInLoop.fetch_add(1, std::memory_order_relaxed);
    }
    void Removed(int32_t Value, int64_t MsgCount) noexcept {
        if constexpr (Verify) FCheck->Receive(Value);
        if constexpr (Latency) {
            // The writer stamped the value before its Insert; the queue's
            // hand-over of the value orders that store before this load.
            const peers::TValueCode& Code = *FBoard->Code;
            const uint32_t Writer = Code.WriterOf(Value), Seq = Code.SeqOf(Value);
            TAgeStamps& S = *FBoard->Stamps;
            if (Writer < static_cast<uint32_t>(FBoard->Writers) && Seq >= 1 && Seq <= FBoard->Links && S.Stamped(Seq)) {
                const uint64_t Start = S.Of(static_cast<int32_t>(Writer))[S.IndexOf(Seq)];
                FLatency->Age.Record(FEnd > Start ? FEnd - Start : 0);
            }
        }
        FSlot->Moved.store(MsgCount, std::memory_order_relaxed);
    }
    void LoopEnded(const testbench::TThreadResult& R) {
        FBoard->ReadersInLoop.fetch_sub(1, std::memory_order_relaxed);
        if (FBoard->Freeze != nullptr) FBoard->Freeze->LoopEnded(false);
        FSlot->Result = R;
    }

private:
    TRunBoard* FBoard;
    TThreadSlot* FSlot = nullptr;
    peers::TReaderCheck* FCheck = nullptr;
    TLatencySlot* FLatency = nullptr;
    const std::atomic<uint64_t>* FFreezes = nullptr;
    uint64_t FEnd = 0;  // the end tick of the last Remove
};

// Makes a run's queue for a length and a number of writers.
template <class Q>
using TQueueMaker = std::function<std::unique_ptr<Q>(int32_t Length, int32_t Writers)>;

template <class Q>
TQueueMaker<Q> DefaultMaker() {
    return [](int32_t Length, int32_t Writers) { return peers::Make<Q>(Length, Writers); };
}

// The run's queue of type Q and its threads.
template <class Q, bool Verify, bool Latency = false>
class TQueueRun final : public testbench::IRunQueue {
public:
    TQueueRun(TRunBoard& Board, TQueueMaker<Q> Maker) : FBoard(Board), FMaker(std::move(Maker)) {}

    void MakeQueue(int32_t Length, int32_t Writers) override { FQueue = FMaker(Length, Writers); }
    platform::TThreadPtr<testbench::TTestThread> MakeWriter(const platform::HWND& Window) override {
        return platform::CreateSuspended<testbench::TQueueWriteThread<Q, TWriterProbe<Verify, Latency>>>(
            Window, *FQueue, TWriterProbe<Verify, Latency>(FBoard));
    }
    platform::TThreadPtr<testbench::TTestThread> MakeReader(const platform::HWND& Window) override {
        return platform::CreateSuspended<testbench::TQueueReadThread<Q, TReaderProbe<Verify, Latency>>>(
            Window, *FQueue, TReaderProbe<Verify, Latency>(FBoard));
    }
    void FreeQueue() noexcept override { FQueue.reset(); }

private:
    TRunBoard& FBoard;
    TQueueMaker<Q> FMaker;
    std::unique_ptr<Q> FQueue;
};

// ---- one run and its record ---------------------------------------------

struct TRunPlan {
    testbench::TRunSettings Settings;
    bool Verify = false;
    bool Latency = false;
    TPlacement Placement;  // each thread's CPU; none: the scheduler's
    std::optional<TFreezeSetting> Freeze;
    uint64_t FreezeSeed = 1;
    // Progress on standard error (a terminal) once a run has lasted a second.
    bool Progress = false;
    std::string ProgressLabel;  // put before the figures, e.g. "ours, round 2 of 5"
    // Polled while the run goes: true stops the writers early, and the run's
    // record is marked interrupted.
    std::function<bool()> StopRequested;
    // Injected failures, handed to the run controller (see TRunController).
    std::function<void(int32_t Length)> BeforeInitialize;
    std::function<void(bool Writer, int32_t Number)> BeforeCreateThread;
};

struct TThreadFigures {
    int32_t Number = 0;
    int64_t MsgCount = 0, WaitCount = 0;  // WaitCount: full (writers) or empty (readers) attempts
    double Seconds = 0;                   // the thread's loop
    double Bandwidth = 0;                 // values per second, as the log line shows it
    int Cpu = -1;                         // the CPU its loop began on
    bool Pinned = false;                  // pinned there by --pin
};

struct TFreezeFigures {
    uint64_t Delivered = 0;                  // freezes that began
    uint64_t WriterFreezes = 0, ReaderFreezes = 0;
    int64_t Stops = 0;                       // progress-stopping stretches (see TStallMonitor)
    double LongestStopMs = 0;                // the longest of them; 0 when none
};

struct TRunRecord {
    std::string Queue;
    bool KeepsWriterOrder = true;
    peers::Fit Fit;
    int Round = 1;
    std::vector<std::string> Log;  // the run's log lines, as the window writes them
    std::vector<TThreadFigures> Writers, Readers;
    int64_t TotalWritten = 0, TotalRead = 0;
    double Seconds = 0;                       // start flag to the last reader's result
    double CommonBandwidth = 0;               // "Common bandwith"
    double WritersBandwidth = 0, ReadersBandwidth = 0;  // the sums of each side's thread bandwidths
    std::optional<peers::TCheckReport> Check;  // with --verify
    std::optional<TFreezeFigures> Freeze;      // with --freeze
    bool Interrupted = false;                  // stopped early: the figures cover part of the run
    std::shared_ptr<const TLatencyFigures> Latency;  // with --latency
    std::string Pin = "none";                  // --pin
    int32_t Length = 0;                        // the queue's length asked for

    // The check failed: a value lost, duplicated or invented, or out of its
    // writer's order at a queue that keeps writer order.
    bool Failed() const {
        return Check && (!Check->ExactlyOnce() || (KeepsWriterOrder && Check->OutOfOrder > 0));
    }
};

// Writes one log line as the run makes it.
using TLogSink = std::function<void(const std::string&)>;

// Runs the test once over Queue with the board's threads; raises what the
// controller raises when the run cannot start.
TRunRecord RunWith(const TRunPlan& Plan, testbench::IRunQueue& Queue, TRunBoard& Board, const TLogSink& Log);

// Runs the test once over a queue of type Q made by Maker.
template <class Q>
TRunRecord RunQueue(const TRunPlan& Plan, const TQueueMaker<Q>& Maker, const TLogSink& Log) {
    const auto& S = Plan.Settings;
    TRunBoard Board(S.WritersCount, S.ReadersCount, S.LinksPerWriter, Plan.Verify, Plan.Latency, Plan.Placement);
    auto Run = [&](auto& Queue) {
        TRunRecord R = RunWith(Plan, Queue, Board, Log);
        R.Queue = Q::Name;
        R.KeepsWriterOrder = Q::KeepsWriterOrder;
        R.Fit = Q::FitFor(S.RingBufferLength, S.WritersCount);
        return R;
    };
    if (Plan.Latency) {
        if (Plan.Verify) {
            TQueueRun<Q, true, true> Queue(Board, Maker);
            return Run(Queue);
        }
        TQueueRun<Q, false, true> Queue(Board, Maker);
        return Run(Queue);
    }
    if (Plan.Verify) {
        TQueueRun<Q, true> Queue(Board, Maker);
        return Run(Queue);
    }
    TQueueRun<Q, false> Queue(Board, Maker);
    return Run(Queue);
}

// The same for the registered queue called Name (peers/Peers.h).
TRunRecord RunNamed(const std::string& Name, const TRunPlan& Plan, const TLogSink& Log);

}  // namespace rbbench
