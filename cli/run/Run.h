#pragma once
// The runs of rbbench: the window's run controller and thread bodies over any
// queue with TkoRingBuffer's call shape (peers/), with the instruments of
// measure/ in the loops.
//
// One run: a TRunBoard (measure/Board.h) holds what the threads report besides
// their result records; TQueueRun (run/Probes.h) is the run's IRunQueue,
// which makes the queue and the threads (TQueueWriteThread /
// TQueueReadThread from the testbench) with probes composed of the loop
// instruments the plan asks for (LoopInstruments below). The controller does
// the rest, as for the window: check-in, start flag, yield on full or empty,
// timing, result messages, log lines. RunWith then collects each
// instrument's figures into the run's record.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/measure/latency/LatencyLoop.h"
#include "cli/measure/rate/RateLoop.h"
#include "cli/measure/verify/VerifyLoop.h"
#include "cli/measure/Board.h"
#include "cli/run/Probes.h"
#include "peers/PeerFit.h"
#include "peers/Peers.h"
#include "testbench/RunQueue.h"

namespace rbbench {

// The instruments that go into the loops, each when the plan asks for it. A
// new one (a type with On, TWriter and TReader: see run/Probes.h) goes here.
using LoopInstruments = TInstruments<TVerifyLoop, TLatencyLoop, TRateLoop>;

// ---- one run and its record ---------------------------------------------

struct TRunPlan {
    testbench::TRunSettings Settings;
    bool Verify = false;
    bool Latency = false;
    double Rate = 0;  // --rate: values per second per writer; 0: none (needs Latency)
    TFreezeWho FreezeWho = TFreezeWho::All;
    TPlacement Placement;  // each thread's CPU; none: the scheduler's
    std::optional<TFreezeSetting> Freeze;
    uint64_t FreezeSeed = 1;
    // Progress on standard error (a terminal) once a run has lasted a second.
    int32_t SettleMs = 100;  // the pause before the start flag (see TRunController)
    bool Progress = false;
    std::string ProgressLabel;  // put before the figures, e.g. "ours, round 2 of 5"
    // Polled while the run goes: true stops the writers early, and the run's
    // record is marked interrupted.
    std::function<bool()> StopRequested;
    // Injected failures, handed to the run controller (see TRunController).
    std::function<void(int32_t Length)> BeforeInitialize;
    std::function<void(bool Writer, int32_t Number)> BeforeCreateThread;
    // Over processes (cli/run/Processes.h): the seconds without progress
    // after which the run is given up as hung.
    int32_t WatchdogSeconds = 10;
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
    // Over processes: why the run was given up ("hung: no value moved for
    // 10 s"); its figures count nowhere. Empty when it ended.
    std::string Hung;
    std::shared_ptr<const TLatencyFigures> Latency;  // with --latency
    std::shared_ptr<const TRateFigures> Rate;        // with --rate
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
    TRunBoard Board(S.WritersCount, S.ReadersCount, S.LinksPerWriter, Plan.Verify, Plan.Latency || Plan.Rate > 0,
                    Plan.Placement, Plan.Rate);
    auto Run = [&](auto& Queue) {
        TRunRecord R = RunWith(Plan, Queue, Board, Log);
        R.Queue = Q::Name;
        R.KeepsWriterOrder = Q::KeepsWriterOrder;
        R.Fit = Q::FitFor(S.RingBufferLength, S.WritersCount);
        return R;
    };
    TRunRecord Record;
    // One instantiation of the loops per set of instruments the plan asks for.
    WithInstruments(Board, LoopInstruments{}, [&](auto Chosen) {
        TQueueRun<Q, decltype(Chosen)> Queue(Board, Maker);
        Record = Run(Queue);
    });
    return Record;
}

// The same for the registered queue called Name (peers/Peers.h).
TRunRecord RunNamed(const std::string& Name, const TRunPlan& Plan, const TLogSink& Log);

}  // namespace rbbench
