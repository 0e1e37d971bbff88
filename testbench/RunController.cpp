/*
 * Runs one test at a time, from the start click to the last reader's result. A start resets the
 * counters shared with the threads, builds the queue, creates the threads, waits until each has
 * checked in, and then releases them together through StartFlag. Results come back as window
 * messages that carry a heap-allocated TThreadResult, which Dispatch passes to the matching
 * handler. The handlers add up the totals, and the last reader's message closes the run: rate
 * logged, threads and queue freed, start enabled again.
 */
#include "testbench/RunController.h"

#include <algorithm>

#include "lockfree/LockFreePrimitives.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "testbench/TestState.h"

namespace testbench {

using platform::FormatCount;
using platform::IntToStr;

// 0 and 1 both give no suffix; 2 and up give "s".
std::string PluralSuffix(int32_t N) { return N >= 2 ? "s" : ""; }

// Messages per second from two counter readings: 1000 messages in 500 ticks at a frequency of
// 10,000,000 give 1000 / 500 * 10,000,000 = 20,000,000.
long double Bandwidth(int64_t MsgCount, int64_t StartTime, int64_t StopTime, int64_t Frequency) {
    // Subtracting as unsigned keeps a counter that wraps between the readings free of signed
    // overflow.
    const auto Ticks = static_cast<int64_t>(static_cast<uint64_t>(StopTime) - static_cast<uint64_t>(StartTime));
    // A loop shorter than one tick has no rate to show.
    if (Ticks == 0) return 0;
    return static_cast<long double>(MsgCount) / static_cast<long double>(Ticks) * static_cast<long double>(Frequency);
}

// FBuffer owns the queue and TestBuffer is only a borrowed pointer to it, published after
// Initialize so that it does not refer to a queue without its length.
void TRingBufferRun::MakeQueue(int32_t Length, int32_t) {
    FBuffer = std::make_unique<ringbuffer::TkoRingBuffer>();
    FBuffer->Initialize(Length);
    TestBuffer.store(FBuffer.get(), std::memory_order_relaxed);
}

platform::TThreadPtr<TTestThread> TRingBufferRun::MakeWriter(const platform::HWND& Window) {
    return platform::CreateSuspended<TWriteThread>(Window);
}

platform::TThreadPtr<TTestThread> TRingBufferRun::MakeReader(const platform::HWND& Window) {
    return platform::CreateSuspended<TReadThread>(Window);
}

void TRingBufferRun::FreeQueue() noexcept {
    // The shared pointer is cleared before the queue goes, so it is not left dangling. The threads
    // must already have ended, which FreeRun sees to.
    TestBuffer.store(nullptr, std::memory_order_relaxed);
    FBuffer.reset();
}

TRunController::TRunController(IRunView& View, platform::HWND Window) : FView(View), FWindow(std::move(Window)) {}

TRunController::~TRunController() { FreeRun(); }

int TRunController::ThreadsHeld() const {
    int N = 0;
    for (const auto& T : FWriteThreads) N += T != nullptr;
    for (const auto& T : FReadThreads) N += T != nullptr;
    return N;
}

// The flag and the start button change together; EndProgram reads the same flag through Running().
void TRunController::SetRunning(bool Running) {
    FRunning = Running;
    FView.EnableStartTest(!Running);
}

// Writers in slot order, then readers, then the queue. Freeing a thread ends
// it wherever it is: parked, about to park, or still waiting for the start.
void TRunController::FreeRun() {
    for (auto& T : FWriteThreads) T.reset();
    for (auto& T : FReadThreads) T.reset();
    // Null before the first run and after a freed one, so the destructor's call after a finished
    // run finds nothing left to free.
    if (FRunQueue != nullptr) FRunQueue->FreeQueue();
    FRunQueue = nullptr;
}

void TRunController::btnStartTestClick(const TRunSettings& Settings) { btnStartTestClick(Settings, FRingBufferRun); }

void TRunController::btnStartTestClick(const TRunSettings& Settings, IRunQueue& Queue) {
    // 1. and 2. Settings and reset. The threads of this run do not exist yet.
    WritersCount.store(Settings.WritersCount, std::memory_order_relaxed);
    ReadersCount.store(Settings.ReadersCount, std::memory_order_relaxed);
    LinksPerWriter.store(Settings.LinksPerWriter, std::memory_order_relaxed);
    // A batch of 0 or less is raised to 1, one value per call.
    BatchSize.store(std::max(Settings.Batch, 1), std::memory_order_relaxed);
    FTotalRead = 0;
    FTotalWritten = 0;
    FReadersFinished = 0;
    FWritersFinished = 0;
    // Must be zero before the first thread starts, or the wait for check-ins below would compare
    // against a count left from the last run.
    StartedThreads.store(0, std::memory_order_relaxed);
    // Still true from the previous run; left so, it would not hold the new threads back.
    StartFlag.store(false, std::memory_order_relaxed);

    Log("");                                                      // 3.
    ++TestNumber;                                                 // 4.
    Log("Starting test number: " + IntToStr(TestNumber));
    SetRunning(true);                                             // 5.
    Log("Creating ring buffer " + FormatCount(Settings.RingBufferLength) + " links depth...");  // 6.

    const int32_t Writers = Settings.WritersCount, Readers = Settings.ReadersCount;
    try {
        WritersDone.store(0, std::memory_order_relaxed);          // 7.
        // Set before the queue is made, so that the catch block's FreeRun also reaches FreeQueue
        // when MakeQueue itself throws.
        FRunQueue = &Queue;
        if (BeforeInitialize) BeforeInitialize(Settings.RingBufferLength);
        Queue.MakeQueue(Settings.RingBufferLength, Writers);

        Log("Creating " + IntToStr(Writers) + " writer" + PluralSuffix(Writers) + "...");  // 8.
        for (int32_t I = 1; I <= Writers; ++I) {
            if (BeforeCreateThread) BeforeCreateThread(true, I);
            // Slots match thread numbers and start at 1, so index 0 stays empty.
            FWriteThreads[I] = Queue.MakeWriter(FWindow);
            // The thread is still suspended here; its number has to be in place before Start lets
            // it run.
            FWriteThreads[I]->ThreadNumber = I;
            FWriteThreads[I]->Start();
        }
        Log("Creating " + IntToStr(Readers) + " reader" + PluralSuffix(Readers) + "...");  // 9.
        for (int32_t J = 1; J <= Readers; ++J) {
            if (BeforeCreateThread) BeforeCreateThread(false, J);
            FReadThreads[J] = Queue.MakeReader(FWindow);
            FReadThreads[J]->ThreadNumber = J;
            FReadThreads[J]->Start();
        }
    } catch (...) {
        // The run cannot start: end the threads made so far (they are still
        // waiting for the flag) and free the queue, so the next run can.
        FreeRun();
        // FreeRun comes first, so the slots are empty by the time the button is enabled again. The
        // exception then goes on to the caller.
        Log("Test not started!");
        SetRunning(false);
        throw;
    }

    // 10. Every thread has checked in.
    while (StartedThreads.load(std::memory_order_acquire) != Writers + Readers) platform::SwitchToThread();
    Log("Starting test with " + FormatCount(Settings.LinksPerWriter) + " links per writer...");  // 11.
    if (Settings.Batch > 1) Log("Batches of up to " + FormatCount(Settings.Batch) + " values per call;");
    Settle(SettleMs);                                             // 12.
    // Read before the flag is raised, so the measured time covers all the work the threads do
    // after their release.
    ReadClock(FStartTime);                                        // 13.
    // The release order keeps the writes above from moving past the flag.
    StartFlag.store(true, std::memory_order_release);             // 14.
    lockfree::StoreFence();
}

// False means the message is not one of the two result messages and was left untouched, its LParam
// included.
bool TRunController::Dispatch(const platform::TMessage& M) {
    if (M.Msg == WM_WRITER_DONE) {
        WMWriterDone(M.WParam, M.LParam);
        return true;
    }
    if (M.Msg == WM_READER_DONE) {
        WMReaderDone(M.WParam, M.LParam);
        return true;
    }
    return false;
}

std::string ThreadResultLine(bool Writer, const TThreadResult& R) {
    const char* const Kind = Writer ? "Writer number " : "Reader number ";
    const char* const Verb = Writer ? " sent " : " red ";
    const char* const WaitName = Writer ? " Buffer full count: " : " Buffer empty count: ";
    return std::string(Kind) + IntToStr(R.ThreadNumber) + Verb + FormatCount(R.MsgCount) + " msg; Bandwith " +
           FormatCount(Bandwidth(R.MsgCount, R.StartTime, R.StopTime, Frequency)) + " msg/s;" + WaitName +
           FormatCount(R.WaitCount) + ";";
}

void TRunController::WMWriterDone(uintptr_t, intptr_t LParam) {
    // Takes ownership of the result, so it is freed even if logging throws.
    std::unique_ptr<TThreadResult> R(reinterpret_cast<TThreadResult*>(LParam));
    Log(ThreadResultLine(true, *R));
    FTotalWritten += R->MsgCount;
    ++FWritersFinished;
    R.reset();
    // The last writer only adds a summary line; the run goes on until the readers have finished
    // too.
    if (FWritersFinished >= WritersCount.load(std::memory_order_relaxed))
        Log("All writers sent " + FormatCount(FTotalWritten) + " msg;");
}

void TRunController::WMReaderDone(uintptr_t WParam, intptr_t LParam) {
    // Owned from here on, also when the check below fails.
    std::unique_ptr<TThreadResult> R(reinterpret_cast<TThreadResult*>(LParam));
    // Checked before anything is counted, so a mismatch changes neither the total nor the number
    // of finished readers.
    if (static_cast<int64_t>(WParam) != R->ThreadNumber)
        throw platform::Exception("Error: Therad and Message Index not EQU.");
    Log(ThreadResultLine(false, *R));
    FTotalRead += R->MsgCount;
    ++FReadersFinished;
    R.reset();
    // With 3 readers, the first two results return here and the third goes on to end the run.
    if (FReadersFinished < ReadersCount.load(std::memory_order_relaxed)) return;

    // The end of the run.
    ReadClock(FStopTime);
    // The stop time is already taken, so logging and freeing the threads do not lower the common
    // rate.
    Log("All readers red " + FormatCount(FTotalRead) + " msg;");
    Log("Common bandwith: " + FormatCount(Bandwidth(FTotalRead, FStartTime, FStopTime, Frequency)) + " msg/s;");
    // Threads and queue go before SetRunning(false), so a new start finds empty slots.
    FreeRun();
    Log("Test stoped!");
    SetRunning(false);
}

}  // namespace testbench
