/*
 * Drives one test run from the calling thread and turns what its threads leave in the board into a
 * TRunRecord. RunNamed finds the queue type behind a name and goes through the RunQueue template,
 * which makes the board and the queue and calls RunWith. RunWith starts the controller, then hands
 * it messages until it stops running, redrawing the progress line and polling for a stop in
 * between. Order matters: instruments prepare before the threads exist, freezing starts after
 * their release, and the slots are read once the messages are drained.
 */
#include "cli/run/Run.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "cli/measure/freeze/FreezeRun.h"
#include "cli/measure/freeze/StallMonitor.h"
#include "peers/Peers.h"
#include "peers/Waiting.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "testbench/RunController.h"
#include "testbench/TestState.h"

namespace rbbench {

namespace {

// The window as rbbench sees it: the log goes to the sink and into the record.
struct TLogView final : testbench::IRunView {
    // Both are references: the sink and the record's log must outlive the view.
    const TLogSink& Sink;
    std::vector<std::string>& Lines;
    TLogView(const TLogSink& S, std::vector<std::string>& L) : Sink(S), Lines(L) {}
    void Log(const std::string& S) override {
        Lines.push_back(S);
        // An empty sink is allowed; the line is then kept in the record alone.
        if (Sink) Sink(S);
    }
    void EnableStartTest(bool) override {}
};

// "moved 1,234,567 of 4,000,000 values, 3,456,789 msg/s" on one line of
// standard error, rewritten in place; cleared when the run ends.
class TProgressLine {
public:
    TProgressLine(bool On, std::string Label, int64_t Total) : FOn(On), FLabel(std::move(Label)), FTotal(Total) {}
    ~TProgressLine() { Clear(); }

    void Update(double Seconds, int64_t Moved) {
        // The one-second floor also keeps the division below away from zero.
        if (!FOn || Seconds < 1.0) return;
        const auto Now = std::chrono::steady_clock::now();
        // The 250 ms limit holds only while the line is shown, so after Clear the next call draws
        // at once.
        if (FShown && Now - FLast < std::chrono::milliseconds(250)) return;
        FLast = Now;
        FShown = true;
        const std::string Line = (FLabel.empty() ? "" : FLabel + ": ") + "moved " + platform::FormatCount(Moved) +
                                 " of " + platform::FormatCount(FTotal) + " values, " +
                                 platform::FormatCount(static_cast<long double>(Moved) / Seconds) + " msg/s";
        // The escape erases to the end of the line, so a shorter text leaves no tail of a longer
        // one.
        std::fprintf(stderr, "\r%s\033[K", Line.c_str());
        std::fflush(stderr);
    }

    void Clear() {
        if (!FShown) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        FShown = false;
    }

private:
    const bool FOn;
    const std::string FLabel;
    const int64_t FTotal;
    // FLast means nothing until this is true.
    bool FShown = false;
    std::chrono::steady_clock::time_point FLast;
};

TThreadFigures Figures(const TThreadSlot& Slot) {
    const testbench::TThreadResult& R = Slot.Result;
    TThreadFigures F;
    F.Cpu = Slot.Cpu;
    F.Pinned = Slot.Pinned;
    F.Number = R.ThreadNumber;
    F.MsgCount = R.MsgCount;
    F.WaitCount = R.WaitCount;
    // Ticks to seconds, cast first so that fractions survive: a difference of 1.5 times Frequency
    // gives 1.5.
    F.Seconds = static_cast<double>(R.StopTime - R.StartTime) / static_cast<double>(testbench::Frequency);
    F.Bandwidth = static_cast<double>(testbench::Bandwidth(R.MsgCount, R.StartTime, R.StopTime, testbench::Frequency));
    F.CpuSeconds = Slot.CpuSeconds;
    F.WaitCalls = Slot.Waits.Calls;
    F.WaitMissed = Slot.Waits.Missed;
    F.WaitSlept = Slot.Waits.Slept;
    return F;
}

}  // namespace

TRunRecord RunWith(const TRunPlan& Plan, testbench::IRunQueue& Queue, TRunBoard& Board, const TLogSink& Log) {
    TRunRecord Record;
    const auto& S = Plan.Settings;
    auto Window = std::make_shared<platform::TMessageQueue>();
    TLogView View(Log, Record.Log);
    testbench::TRunController Controller(View, Window);
    Controller.BeforeInitialize = Plan.BeforeInitialize;
    Controller.BeforeCreateThread = Plan.BeforeCreateThread;
    Controller.SettleMs = Plan.SettleMs;

    std::unique_ptr<TFreezeRun> Freeze;
    if (Plan.Freeze) {
        Freeze = std::make_unique<TFreezeRun>(*Plan.Freeze, S.WritersCount, S.ReadersCount, Plan.FreezeSeed,
                                              Plan.FreezeWho);
        // Set before the start click, so the pointer is in place when the threads are made.
        Board.Freeze = Freeze.get();
    }

    // What the instruments do before the run's threads exist.
    WithInstruments(Board, LoopInstruments{}, [&]<class... I>(TInstruments<I...>) { (I::BeforeRun(Board), ...); });

    Controller.btnStartTestClick(S, Queue);  // returns with the threads released

    // Declared after Freeze and so destroyed before it: the monitor's callback refers to *Freeze.
    std::unique_ptr<TStallMonitor> Monitor;
    if (Freeze) {
        Monitor = std::make_unique<TStallMonitor>(
            Board, [&F = *Freeze] { return F.Counts(); }, Plan.Freeze->MaxMs / 2);
        Freeze->Start();
    }

    // The count is widened before the product: 4 writers of 1,000,000,000 values make
    // 4,000,000,000, too many for 32 bits.
    TProgressLine Progress(Plan.Progress, Plan.ProgressLabel, int64_t{S.WritersCount} * S.LinksPerWriter);
    const auto Started = std::chrono::steady_clock::now();
    platform::TMessage M;
    // Asked once before the loop, so that a stop already pending does not sit through the first
    // wait.
    if (Plan.StopRequested && Plan.StopRequested()) Board.Stop.store(true, std::memory_order_relaxed);
    while (Controller.Running()) {
        // The wait gives up after 100 ms, so progress and stop requests are looked at even when no
        // message comes.
        if (Window->Wait(M, std::chrono::milliseconds(100))) {
            Progress.Clear();  // the result's log line goes where the progress line was
            Controller.Dispatch(M);
        }
        Progress.Update(std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count(),
                        Board.Moved());
        // Setting the flag does not leave the loop: messages are still dispatched until the
        // controller stops running.
        if (Controller.Running() && Plan.StopRequested && !Board.Stop.load(std::memory_order_relaxed) &&
            Plan.StopRequested())
            Board.Stop.store(true, std::memory_order_relaxed);
    }
    // Writer results that come after the end of the run: every thread has
    // ended by now, so they are all here.
    while (Window->Peek(M)) Controller.Dispatch(M);
    // The loop's last pass may have redrawn the line after its Dispatch.
    Progress.Clear();

    if (Freeze) {
        // The counts are read after both have stopped, so they cover the whole run.
        Freeze->Stop();
        const TStallMonitor::TResult Stalls = Monitor->Stop();
        TFreezeFigures F;
        const TStallMonitor::TFreezeCounts Counts = Freeze->Counts();
        F.WriterFreezes = Counts.WriterFreezes;
        F.ReaderFreezes = Counts.ReaderFreezes;
        F.Delivered = F.WriterFreezes + F.ReaderFreezes;
        F.Stops = Stalls.Stops;
        F.LongestStopMs = Stalls.LongestStopMs;
        Record.Freeze = F;
        // The board is the caller's and outlives Freeze.
        Board.Freeze = nullptr;
    }

    for (int32_t I = 0; I < Board.Writers; ++I) {
        Record.Writers.push_back(Figures(Board.WriterSlots[I]));
        Record.WritersBandwidth += Record.Writers.back().Bandwidth;
    }
    for (int32_t I = 0; I < Board.Readers; ++I) {
        Record.Readers.push_back(Figures(Board.ReaderSlots[I]));
        Record.ReadersBandwidth += Record.Readers.back().Bandwidth;
    }
    // Needed by the comparison below: after a stop, 3,999,999 of 4,000,000 written counts as
    // interrupted, 4,000,000 does not.
    Record.TotalWritten = Controller.TotalWritten();
    // A stop that came after the writers had sent everything ends nothing.
    Record.Interrupted = Board.Stop.load(std::memory_order_relaxed) &&
                         Record.TotalWritten < int64_t{S.WritersCount} * S.LinksPerWriter;
    Record.TotalRead = Controller.TotalRead();
    Record.Seconds = static_cast<double>(Controller.StopTime() - Controller.StartTime()) /
                     static_cast<double>(testbench::Frequency);
    // Taken over the run's own time, unlike the sums above: two readers taking 1,000,000 values in
    // 1 s each, one after the other, sum to 2,000,000 msg/s but give 1,000,000 here.
    Record.CommonBandwidth = static_cast<double>(testbench::Bandwidth(
        Controller.TotalRead(), Controller.StartTime(), Controller.StopTime(), testbench::Frequency));
    Record.Pin = PinName(Board.Placement.Pin);
    Record.Length = S.RingBufferLength;
    Record.Batch = S.Batch;
    Record.Wait = Plan.Wait;
    Record.IdleSeconds = Plan.IdleSeconds;
    // Writers first, then readers: with 2 writers, I = 2 is reader slot 0. The first pin error
    // found discards the whole record.
    for (int32_t I = 0; I < Board.Writers + Board.Readers; ++I) {
        const TThreadSlot& Slot = I < Board.Writers ? Board.WriterSlots[I] : Board.ReaderSlots[I - Board.Writers];
        if (!Slot.PinError.empty()) throw std::runtime_error("--pin: " + Slot.PinError);
    }
    // Each instrument of the run collects its figures from the slots.
    WithInstruments(Board, LoopInstruments{}, [&]<class... I>(TInstruments<I...>) { (I::Collect(Board, Record), ...); });
    return Record;
}

TRunRecord RunNamed(const std::string& Name, const TRunPlan& Plan, const TLogSink& Log) {
    TRunRecord Record;
    // The body is compiled for each registered queue type, so the waiting branch needs if
    // constexpr: a queue that cannot wait never instantiates Waiting<Q> and throws at run time
    // instead.
    const bool Known = peers::WithName(Name, [&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        if (!Plan.Wait)
            Record = RunQueue<Q>(Plan, DefaultMaker<Q>(), Log);
        else if constexpr (peers::CanWait<Q>)
            Record = RunQueue<peers::Waiting<Q>>(Plan, DefaultMaker<peers::Waiting<Q>>(), Log);
        else
            throw std::invalid_argument(Name + " has no blocking call (--wait)");
    });
    if (!Known) throw std::invalid_argument("no queue called " + Name);
    return Record;
}

}  // namespace rbbench
