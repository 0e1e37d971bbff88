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

#include <cstdint>
#include <memory>

#include "platform/Messages.h"
#include "platform/Threads.h"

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
    // allocation is the start handler's error and not a silent lost thread.
    explicit TTestThread(platform::HWND Window);
    ~TTestThread() override;

    // Check-in and the wait for StartFlag; false when the thread was freed
    // before the flag came (a run that did not start).
    bool CheckInAndWaitForStart();
    // Posts the record; keeps it when the window no longer takes messages.
    void Report(uint32_t Msg);

    platform::HWND FWindow;
    std::unique_ptr<TThreadResult> FResult;
};

class TWriteThread : public TTestThread {
public:
    explicit TWriteThread(platform::HWND Window) : TTestThread(std::move(Window)) {}

protected:
    // Inserts 1..LinksPerWriter into TestBuffer, yielding while it is full.
    void ThreadBody() override;
};

class TReadThread : public TTestThread {
public:
    explicit TReadThread(platform::HWND Window) : TTestThread(std::move(Window)) {}

protected:
    // Removes from TestBuffer until every writer is done and it is empty.
    void ThreadBody() override;
};

}  // namespace testbench
