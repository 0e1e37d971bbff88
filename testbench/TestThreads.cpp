#include "testbench/TestThreads.h"

#include <algorithm>

#include "lockfree/LockFreePrimitives.h"
#include "platform/Clock.h"
#include "testbench/TestState.h"

namespace testbench {

TTestThread::TTestThread(platform::HWND Window, bool Writer)
    : FWindow(std::move(Window)), FResult(std::make_unique<TThreadResult>()) {
    const int64_t Batch = BatchSize.load(std::memory_order_relaxed);
    if (Batch <= 1) return;
    const int64_t Links = LinksPerWriter.load(std::memory_order_relaxed);
    const int64_t Has = Writer ? Links : Links * WritersCount.load(std::memory_order_relaxed);
    FBatch = static_cast<int32_t>(std::max<int64_t>(std::min(Batch, Has), 1));
    if (FBatch > 1) FBatchBuffer = std::make_unique<int32_t[]>(static_cast<size_t>(FBatch));
}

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
    TNoProbe P;
    RunWriterLoop(*TestBuffer.load(std::memory_order_relaxed), LinksPerWriter.load(std::memory_order_relaxed), FBatch,
                  FBatchBuffer.get(), P, *FResult);
    // After the last insert has committed; a full barrier. A reader that sees
    // the count complete therefore sees every value in the queue.
    platform::InterlockedIncrement(WritersDone);
    Report(WM_WRITER_DONE);
    Park();
}

void TReadThread::ThreadBody() {
    if (!CheckInAndWaitForStart()) return;
    TNoProbe P;  // the values are not checked
    RunReaderLoop(*TestBuffer.load(std::memory_order_relaxed), WritersCount.load(std::memory_order_relaxed), FBatch,
                  FBatchBuffer.get(), P, *FResult);
    Report(WM_READER_DONE);
    Park();
}

}  // namespace testbench
