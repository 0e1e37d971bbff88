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
#include "cli/measure/Record.h"
#include "cli/run/Probes.h"
#include "peers/PeerFit.h"
#include "peers/Peers.h"
#include "testbench/RunQueue.h"

namespace rbbench {

// The instruments that go into the loops, each when the plan asks for it. A
// new one (a type with On, TWriter and TReader: see run/Probes.h) goes here.
using LoopInstruments = TInstruments<TVerifyLoop, TLatencyLoop, TRateLoop>;

// ---- one run (its record: measure/Record.h) -------------------------------

struct TRunPlan {
    testbench::TRunSettings Settings;
    bool Verify = false;
    bool Latency = false;
    double Rate = 0;  // --rate: values per second per writer; 0: none (needs Latency)
    // --wait: readers (and writers, when full) make the queue's waiting calls
    // (peers/Waiting.h, peers/ipc/IpcPeers.h); a queue without them cannot run.
    bool Wait = false;
    // --idle-seconds: the writers wait this long before their loops.
    double IdleSeconds = 0;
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
    // Over processes: called with the segment's name once the queue is made,
    // before any child starts (the tests scribble on it).
    std::function<void(const std::string& Segment)> AfterCreate;
    // Over processes (cli/run/Processes.h): the seconds without progress
    // after which the run is given up as hung.
    int32_t WatchdogSeconds = 10;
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
    Board.IdleSeconds = Plan.IdleSeconds;
    auto Run = [&](auto& Queue) {
        TRunRecord R = RunWith(Plan, Queue, Board, Log);
        R.Queue = Q::Name;
        R.KeepsWriterOrder = Q::KeepsWriterOrder;
        R.Fit = Q::FitFor(S.RingBufferLength, S.WritersCount);
        R.Bulk = peers::BulkName<Q>();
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
