#pragma once
// TRunController: the window's side of a test run, without the window.
//
// "Start Test" (btnStartTestClick) reads the settings, sets up the shared test
// state, the queue and the threads, waits until every thread has checked in
// and releases them together. The threads' results come back as posted
// messages; the window's thread hands each to Dispatch, one at a time. The
// last reader's result ends the run: summary, threads and queue freed, "Test
// stoped!", "Start Test" enabled again. Writer results that come after that
// are still logged and counted.
//
// Everything here runs on one thread, the window's; the run's fields need no
// lock. The window shows the log and the button through IRunView; a program
// without a window passes its own view and pumps the messages itself. A run
// moves its values through a TkoRingBuffer with the window's threads, or
// through the queue and threads of an IRunQueue that the caller chooses for
// that run.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "RingBuffer/RingBuffer.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "testbench/RunQueue.h"
#include "testbench/TestThreads.h"

namespace testbench {

class IRunView {
public:
    // One line at the end of the log.
    virtual void Log(const std::string& S) = 0;
    // "Start Test" enabled (idle) or disabled (a run is going).
    virtual void EnableStartTest(bool Enabled) = 0;

protected:
    ~IRunView() = default;
};

// The settings, read when a run starts: the window's four, and the values
// per queue call (1: Insert and Remove, one value each; more: InsertMany and
// RemoveMany with up to Batch values, see TestThreads.h).
struct TRunSettings {
    int32_t WritersCount = 4;
    int32_t ReadersCount = 1;
    int32_t RingBufferLength = 1000;
    int32_t LinksPerWriter = 1000000;
    int32_t Batch = 1;
};

// "s" for 2 or more, "" otherwise.
std::string PluralSuffix(int32_t N);

// MsgCount / (StopTime - StartTime) * Frequency in extended precision; 0 when
// no tick has passed.
long double Bandwidth(int64_t MsgCount, int64_t StartTime, int64_t StopTime, int64_t Frequency);

// A thread's line in the log: "Writer number 1 sent 1,000,000 msg; Bandwith
// ... msg/s; Buffer full count: ...;" or the reader's.
std::string ThreadResultLine(bool Writer, const TThreadResult& R);

class TRunController {
public:
    TRunController(IRunView& View, platform::HWND Window);
    // Frees the threads and the queue of a run still going (waiting for them).
    ~TRunController();
    TRunController(const TRunController&) = delete;
    TRunController& operator=(const TRunController&) = delete;

    // "Start Test". When the queue or a thread cannot be made, everything
    // made so far is freed, the log says the test did not start, "Start Test"
    // is enabled again, and the error goes on to the caller.
    void btnStartTestClick(const TRunSettings& Settings);
    // The same run over the queue and threads of Queue, which must live until
    // the run has ended (or the controller is destroyed).
    void btnStartTestClick(const TRunSettings& Settings, IRunQueue& Queue);

    // Handles WM_WRITER_DONE and WM_READER_DONE; false for any other message.
    bool Dispatch(const platform::TMessage& M);
    void WMWriterDone(uintptr_t WParam, intptr_t LParam);
    void WMReaderDone(uintptr_t WParam, intptr_t LParam);

    // From step 5 of "Start Test" to the end of the run.
    bool Running() const { return FRunning; }

    // The run's figures (kept until the next run starts).
    int64_t TotalWritten() const { return FTotalWritten; }
    int64_t TotalRead() const { return FTotalRead; }
    int64_t StartTime() const { return FStartTime; }
    int64_t StopTime() const { return FStopTime; }
    // Thread objects still held in the two tables.
    int ThreadsHeld() const;

    // Injected failures for tests: called where the queue's Initialize and
    // each thread's creation can fail, and may throw as they would.
    std::function<void(int32_t Length)> BeforeInitialize;
    std::function<void(bool Writer, int32_t Number)> BeforeCreateThread;
    // The pause between the last thread's check-in and the start flag, in
    // ms, and how it is taken (a test may put its own in). The window keeps
    // the 100 ms it has always had; rbbench lets the user choose.
    int32_t SettleMs = 100;
    std::function<void(int32_t Ms)> Settle = [](int32_t Ms) { platform::Sleep(Ms); };

    // The clock of the run's start and stop readings (the performance
    // counter); a test may put its own in.
    std::function<void(int64_t& Count)> ReadClock = platform::QueryPerformanceCounter;

private:
    void Log(const std::string& S) { FView.Log(S); }
    void SetRunning(bool Running);
    void FreeRun();

    IRunView& FView;
    platform::HWND FWindow;
    bool FRunning = false;
    TRingBufferRun FRingBufferRun;       // the window's queue and threads
    IRunQueue* FRunQueue = nullptr;      // the queue of the current run, until it is freed

    int64_t FTotalRead = 0;
    int64_t FStopTime = 0;
    int64_t FTotalWritten = 0;
    int32_t FReadersFinished = 0;
    std::array<platform::TThreadPtr<TTestThread>, 129> FReadThreads;  // slots 1..128
    int64_t FStartTime = 0;
    int32_t FWritersFinished = 0;
    std::array<platform::TThreadPtr<TTestThread>, 129> FWriteThreads;  // slots 1..128
};

}  // namespace testbench
