#pragma once
// FreezeInjector: stalls worker threads at arbitrary points of their code.
//
// A worker thread registers itself; while the injector runs, a thread of its
// own picks a random registered thread that is not already frozen and sends it
// a signal whose handler blocks that thread for a random time (by default 0.1
// to 10 ms), then waits a random gap and does it again. The frozen thread stops
// wherever the signal finds it: in the middle of a queue operation, holding a
// side, between two of its steps. Freezes of different threads may overlap.
//
// The handler is async-signal-safe: it touches only the thread's own
// constant-initialised thread-local slot, lock-free atomics, clock_gettime and
// select, and keeps errno. It is installed once for the process, on the first
// injector that starts, and never removed: a signal still pending when the
// handler was taken away would end the process.
//
// Works for any code: the injector knows nothing of what the threads do.
//
// Windows has no signals to send to a thread; there the injector suspends the
// thread from outside (SuspendThread, wherever the thread is) and resumes it
// when its time is up, so one injector thread keeps the clock of every freeze.
// While a thread is suspended it may hold any lock of the process, the heap's
// included, so the injector thread takes no lock and no heap block from a
// suspension to its resume: the registered threads sit in a fixed table of
// atomics (`MaxThreads` of them at once).
//
// The two implementations are FreezeInjector_posix.cpp and
// FreezeInjector_win32.cpp; the build takes the one of its platform.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rbstress {

struct FreezeOptions {
    double MinFreezeMs = 0.1;  // each freeze lasts a uniform random time in
    double MaxFreezeMs = 10;   // [MinFreezeMs, MaxFreezeMs]
    double MeanGapMs = 2;      // gap between two freezes: uniform in [0, 2 * MeanGapMs]
    uint64_t Seed = 1;
#if !defined(_WIN32)
    int Signal = SIGUSR1;      // the same for every injector of the process
#endif
};

class FreezeInjector {
public:
    explicit FreezeInjector(FreezeOptions Options = {});
    // Stops the injector thread. Threads must have unregistered before.
    ~FreezeInjector();
    FreezeInjector(const FreezeInjector&) = delete;
    FreezeInjector& operator=(const FreezeInjector&) = delete;

    // Called by a worker on itself: from now on it may be frozen. A thread is
    // registered with at most one injector at a time.
    void RegisterCurrentThread();
    // Called by the worker on itself before it ends: once this returns, no
    // freeze of this injector is pending or running on the thread.
    void UnregisterCurrentThread();

    // Registers the current thread for the life of the object.
    class Registration {
    public:
        explicit Registration(FreezeInjector* Injector) : FInjector(Injector) {
            if (FInjector) FInjector->RegisterCurrentThread();
        }
        ~Registration() {
            if (FInjector) FInjector->UnregisterCurrentThread();
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        FreezeInjector* FInjector;
    };

    void Start();  // starts freezing (installs the handler on first use)
    void Stop();   // stops sending; freezes already sent run to their end

    // Freezes that have begun (handler entries) on threads of this injector.
    uint64_t FreezesInjected() const noexcept { return FInjected.load(std::memory_order_relaxed); }
    // Sum of the freeze times sent, in microseconds.
    uint64_t FrozenMicrosSent() const noexcept { return FMicrosSent.load(std::memory_order_relaxed); }

    // The thread-local state the handler reads; public only for the handler.
    struct ThreadSlot {
        std::atomic<uint32_t> FreezeMicros{0};
        std::atomic<bool> Frozen{false};  // set by the injector, cleared by the handler
        std::atomic<std::atomic<uint64_t>*> Counter{nullptr};
        std::atomic<uint64_t> Entered{0};  // freezes of this thread so far, by any injector
    };

    // The calling thread's count of its freezes so far, raised by the handler
    // as a freeze begins. A thread that reads it before and after a stretch of
    // its code (with std::atomic_signal_fence around the stretch) knows
    // whether it was frozen in between.
    static const std::atomic<uint64_t>& FreezesOfThisThread() noexcept;

#if defined(_WIN32)
    // Threads registered with one injector at once, at most.
    static constexpr size_t MaxThreads = 256;

private:
    struct Target;  // one registered thread

    void Run();

    const FreezeOptions FOptions;
    std::unique_ptr<Target[]> FTargets;  // MaxThreads of them
    std::mutex FControl;                 // Start and Stop; the injector thread never takes it
    std::atomic<bool> FStop{false};
    void* FWake;                         // event set by Stop (a HANDLE)
    std::thread FInjectorThread;
    std::atomic<uint64_t> FInjected{0};
    std::atomic<uint64_t> FMicrosSent{0};
#else
private:
    struct Entry {
        pthread_t Thread;
        ThreadSlot* Slot;
    };

    void Run();

    const FreezeOptions FOptions;
    std::mutex FLock;  // guards FThreads, FStop, and every signal sent
    std::condition_variable FWake;
    std::vector<Entry> FThreads;
    bool FStop = false;
    std::thread FInjectorThread;
    std::atomic<uint64_t> FInjected{0};
    std::atomic<uint64_t> FMicrosSent{0};
#endif
};

}  // namespace rbstress
