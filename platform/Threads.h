#pragma once
// TThread: a thread object whose body runs once, on a thread of its own, and
// that ends only when its owner frees it.
//
// Life of one object, always in this order:
//  1. Created suspended: the constructor makes the operating-system thread,
//     which waits before the body; the creator may still set fields that the
//     body reads. A failure raises Exception "Thread creation error: <text>".
//  2. Start: the body (`ThreadBody`) begins on the new thread. Creating and
//     starting the thread orders everything the creator wrote before Start
//     before the body's first step.
//  3. The body may call `Park` when it has nothing left to do: it waits,
//     without using the processor, until the object is freed.
//  4. Free (`TThreadPtr` going out of scope or reset, on the owner's thread):
//     sets `Terminated`, releases the park, waits until the thread has ended
//     and destroys the object. A release that comes before the park is kept:
//     that park returns at once. A thread that was never started ends without
//     running its body.
//
// The object never frees itself.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class TThread {
public:
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Ends the thread as Free does, if that has not happened yet.
    virtual ~TThread();

    // Lets the body begin. Only once, on the creating thread.
    void Start();

    // Set by Free; a body that waits for something else than its park can
    // test it and return early.
    bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }

    // Free: release, wait for the end, destroy.
    struct TFree {
        void operator()(TThread* Thread) const noexcept;
    };

protected:
    // Creates the thread suspended; raises Exception "Thread creation error: %s".
    TThread();

    virtual void ThreadBody() = 0;

    // Waits until the object is freed; returns at once if that already began.
    void Park();

private:
    void Run();
    void ReleaseAndWait() noexcept;

    std::mutex FLock;
    std::condition_variable FChanged;
    bool FStarted = false;   // under FLock: Start was called
    bool FReleased = false;  // under FLock: Free began; the park returns
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

template <class T>
using TThreadPtr = std::unique_ptr<T, TThread::TFree>;

// Creates a T (derived from TThread) suspended.
template <class T, class... Args>
TThreadPtr<T> CreateSuspended(Args&&... A) {
    return TThreadPtr<T>(new T(std::forward<Args>(A)...));
}

}  // namespace platform
