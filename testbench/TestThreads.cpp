#include "testbench/TestThreads.h"

#include "lockfree/LockFreePrimitives.h"
#include "platform/Clock.h"
#include "testbench/TestState.h"

namespace testbench {

TTestThread::TTestThread(platform::HWND Window)
    : FWindow(std::move(Window)), FResult(std::make_unique<TThreadResult>()) {}

// Runs after the thread has ended (Free waits first): a record that was never
// posted goes with the object.
TTestThread::~TTestThread() = default;

bool TTestThread::CheckInAndWaitForStart() {
    FResult->ThreadNumber = ThreadNumber;
    FResult->WaitCount = 0;
    platform::InterlockedIncrement(StartedThreads);
    // The flag is tested before the first yield. Acquire: pairs with the
    // start handler's release store, after everything it set for the run.
    while (!StartFlag.load(std::memory_order_acquire)) {
        if (Terminated()) return false;
        platform::SwitchToThread();
    }
    return true;
}

void TTestThread::Report(uint32_t Msg) {
    TThreadResult* const Record = FResult.get();
    // From a successful post on, the record is the window's.
    if (platform::PostMessage(FWindow, Msg, static_cast<uintptr_t>(ThreadNumber), reinterpret_cast<intptr_t>(Record)))
        (void)FResult.release();
}

void TWriteThread::ThreadBody() {
    if (!CheckInAndWaitForStart()) return;
    ringbuffer::TkoRingBuffer& Buffer = *TestBuffer.load(std::memory_order_relaxed);
    const int32_t Links = LinksPerWriter.load(std::memory_order_relaxed);
    int64_t MsgCount = 0, WaitCount = 0;
    platform::QueryPerformanceCounter(FResult->StartTime);
    for (int32_t V = 1; V <= Links; ++V) {
        while (Buffer.Insert(V) == 0) {  // full: count, yield, same value again
            ++WaitCount;
            platform::SwitchToThread();
        }
        ++MsgCount;
    }
    platform::QueryPerformanceCounter(FResult->StopTime);
    FResult->MsgCount = MsgCount;
    FResult->WaitCount = WaitCount;
    // After the last insert has committed; a full barrier. A reader that sees
    // the count complete therefore sees every value in the queue.
    platform::InterlockedIncrement(WritersDone);
    Report(WM_WRITER_DONE);
    Park();
}

void TReadThread::ThreadBody() {
    if (!CheckInAndWaitForStart()) return;
    ringbuffer::TkoRingBuffer& Buffer = *TestBuffer.load(std::memory_order_relaxed);
    const int32_t Writers = WritersCount.load(std::memory_order_relaxed);
    int64_t MsgCount = 0, WaitCount = 0;
    int32_t Value;
    platform::QueryPerformanceCounter(FResult->StartTime);
    for (;;) {
        if (Buffer.Remove(Value) != 0) {  // the value is not checked
            ++MsgCount;
            continue;
        }
        // Empty. The end test in this order: WritersDone first (acquire, pairs
        // with the writers' increments), Count only after it. Read the other
        // way round, a writer could commit its last values and count itself
        // done between the two reads, and those values would be left behind.
        if (WritersDone.load(std::memory_order_acquire) == Writers && Buffer.Count() == 0) break;
        ++WaitCount;
        platform::SwitchToThread();
    }
    platform::QueryPerformanceCounter(FResult->StopTime);
    FResult->MsgCount = MsgCount;
    FResult->WaitCount = WaitCount;
    Report(WM_READER_DONE);
    Park();
}

}  // namespace testbench
