#pragma once
// IRunQueue: the queue of a test run and the threads that move values through
// it, chosen once per run.
//
// The run controller (TRunController) asks it for the queue, then for the
// writers and readers, each created suspended; it numbers and starts them
// itself. At the end of the run it frees every thread (waiting for each to
// end) and only then the queue. The window's runs use TkoRingBuffer through
// TestBuffer with TWriteThread and TReadThread; a program that compares queues
// passes its own, whose threads call their queue directly (TQueueWriteThread).

#include <cstdint>

#include "platform/Messages.h"
#include "platform/Threads.h"
#include "testbench/TestThreads.h"

namespace testbench {

class IRunQueue {
public:
    virtual ~IRunQueue() = default;

    // Creates the queue for Length values and Writers writer threads; raises
    // what the queue's set-up raises (std::bad_alloc, EAssertionFailed).
    virtual void MakeQueue(int32_t Length, int32_t Writers) = 0;
    // A writer or a reader over the queue, created suspended.
    virtual platform::TThreadPtr<TTestThread> MakeWriter(const platform::HWND& Window) = 0;
    virtual platform::TThreadPtr<TTestThread> MakeReader(const platform::HWND& Window) = 0;
    // Frees the queue, if one was made. Every thread over it has ended.
    virtual void FreeQueue() noexcept = 0;
};

// The window's: a TkoRingBuffer, stored in TestBuffer while the run lasts.
class TRingBufferRun final : public IRunQueue {
public:
    void MakeQueue(int32_t Length, int32_t Writers) override;
    platform::TThreadPtr<TTestThread> MakeWriter(const platform::HWND& Window) override;
    platform::TThreadPtr<TTestThread> MakeReader(const platform::HWND& Window) override;
    void FreeQueue() noexcept override;

private:
    std::unique_ptr<ringbuffer::TkoRingBuffer> FBuffer;  // TestBuffer, owned
};

}  // namespace testbench
