#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <system_error>

#include "stress/FreezeInjector.h"

namespace rbstress {

// One row of the injector's table. State moves:
//   Free -> Joining -> Ready      RegisterCurrentThread, on the thread itself
//   Ready -> Frozen -> Ready      the injector thread: suspend, then resume
//   Ready -> Leaving -> Free      UnregisterCurrentThread, on the thread itself
// Only the injector thread enters or leaves Frozen, and a thread leaves only
// from Ready, so a suspended thread is always resumed by the injector before
// its handle is closed.
struct FreezeInjector::Target {
    enum : int { Free, Joining, Ready, Frozen, Leaving };
    std::atomic<int> State{Free};
    HANDLE Thread = nullptr;  // written while Joining or Leaving; read by the injector from Ready on
    int64_t ResumeAt = 0;     // counter ticks; the injector's own while Frozen
    std::atomic<uint64_t>* Entered = nullptr;  // the thread's freeze count, as Thread
};

namespace {

// The calling thread's row, for its Unregister: a thread is registered with at
// most one injector at a time.
thread_local void* tRow = nullptr;
// The calling thread's freezes so far: raised by the injector thread while
// this thread is suspended, read by the thread itself around its calls.
thread_local std::atomic<uint64_t> tEntered{0};

int64_t Counter() noexcept {
    LARGE_INTEGER Now;
    ::QueryPerformanceCounter(&Now);
    return Now.QuadPart;
}

int64_t PerSecond() noexcept {
    LARGE_INTEGER F;
    ::QueryPerformanceFrequency(&F);
    return F.QuadPart;
}

int64_t MillisToTicks(double Ms, int64_t Frequency) noexcept {
    return static_cast<int64_t>(Ms * static_cast<double>(Frequency) / 1000.0);
}

}  // namespace

FreezeInjector::FreezeInjector(FreezeOptions Options)
    : FOptions(Options), FTargets(std::make_unique<Target[]>(MaxThreads)) {
    if (!(FOptions.MinFreezeMs >= 0 && FOptions.MaxFreezeMs >= FOptions.MinFreezeMs && FOptions.MeanGapMs >= 0))
        throw std::invalid_argument("FreezeInjector: need 0 <= MinFreezeMs <= MaxFreezeMs and MeanGapMs >= 0");
    FWake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: Stop wakes every later wait
    if (FWake == nullptr)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEvent");
}

FreezeInjector::~FreezeInjector() {
    Stop();
    ::CloseHandle(FWake);
}

const std::atomic<uint64_t>& FreezeInjector::FreezesOfThisThread() noexcept { return tEntered; }

void FreezeInjector::RegisterCurrentThread() {
    for (size_t I = 0; I < MaxThreads; ++I) {
        Target& T = FTargets[I];
        int Expected = Target::Free;
        if (!T.State.compare_exchange_strong(Expected, Target::Joining, std::memory_order_acquire)) continue;
        // GetCurrentThread is a pseudo handle that means "the caller" to
        // whoever uses it; the injector needs a real one.
        HANDLE Self = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &Self,
                               THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0)) {
            const DWORD Error = ::GetLastError();
            T.State.store(Target::Free, std::memory_order_release);
            throw std::system_error(static_cast<int>(Error), std::system_category(), "DuplicateHandle");
        }
        T.Thread = Self;
        T.Entered = &tEntered;
        tRow = &T;
        T.State.store(Target::Ready, std::memory_order_release);  // publishes Thread to the injector
        return;
    }
    throw std::length_error("FreezeInjector: more than " + std::to_string(MaxThreads) + " threads registered");
}

void FreezeInjector::UnregisterCurrentThread() {
    auto* const T = static_cast<Target*>(tRow);
    if (T == nullptr) return;
    // The thread runs, so it is not suspended; but the injector may be
    // between its claim of the row and the suspension, or between the resume
    // and the release. Either way the row comes back to Ready shortly.
    for (int Expected = Target::Ready;
         !T->State.compare_exchange_weak(Expected, Target::Leaving, std::memory_order_acquire);
         Expected = Target::Ready)
        ::SwitchToThread();
    ::CloseHandle(T->Thread);
    T->Thread = nullptr;
    tRow = nullptr;
    T->State.store(Target::Free, std::memory_order_release);
}

void FreezeInjector::Start() {
    std::lock_guard<std::mutex> Lock(FControl);
    if (FInjectorThread.joinable()) return;
    FStop.store(false, std::memory_order_relaxed);
    ::ResetEvent(FWake);
    // Waits of a millisecond or two need the 1 ms timer (the default tick is
    // 15.6 ms); asked for as long as the injector runs.
    ::timeBeginPeriod(1);
    FInjectorThread = std::thread([this] { Run(); });
}

void FreezeInjector::Stop() {
    std::lock_guard<std::mutex> Lock(FControl);
    if (!FInjectorThread.joinable()) return;
    FStop.store(true, std::memory_order_release);
    ::SetEvent(FWake);
    FInjectorThread.join();
    ::timeEndPeriod(1);
}

// From the first suspension to the last resume this thread only reads the
// counter, walks the table, draws random numbers and calls the kernel: the
// suspended threads may hold the heap's lock or any other.
void FreezeInjector::Run() {
    std::mt19937_64 Random(FOptions.Seed);
    std::uniform_real_distribution<double> Gap(0, 2 * FOptions.MeanGapMs);
    std::uniform_real_distribution<double> Freeze(FOptions.MinFreezeMs, FOptions.MaxFreezeMs);
    const int64_t Frequency = PerSecond();
    int64_t NextFreeze = Counter() + MillisToTicks(Gap(Random), Frequency);

    for (;;) {
        const bool Stopping = FStop.load(std::memory_order_acquire);
        int64_t Now = Counter();

        // Resume every thread whose time is up; note the next one due.
        int64_t NextResume = std::numeric_limits<int64_t>::max();
        for (size_t I = 0; I < MaxThreads; ++I) {
            Target& T = FTargets[I];
            if (T.State.load(std::memory_order_relaxed) != Target::Frozen) continue;
            if (T.ResumeAt <= Now) {
                ::ResumeThread(T.Thread);
                T.State.store(Target::Ready, std::memory_order_release);
            } else {
                NextResume = std::min(NextResume, T.ResumeAt);
            }
        }
        // Freezes already made run to their end, as on a stop elsewhere.
        if (Stopping && NextResume == std::numeric_limits<int64_t>::max()) break;

        if (!Stopping && Now >= NextFreeze) {
            // A random registered thread that is not frozen yet.
            size_t Candidates = 0;
            for (size_t I = 0; I < MaxThreads; ++I)
                Candidates += FTargets[I].State.load(std::memory_order_acquire) == Target::Ready;
            if (Candidates > 0) {
                size_t Pick = std::uniform_int_distribution<size_t>(0, Candidates - 1)(Random);
                for (size_t I = 0; I < MaxThreads; ++I) {
                    Target& T = FTargets[I];
                    if (T.State.load(std::memory_order_acquire) != Target::Ready || Pick-- != 0) continue;
                    int Expected = Target::Ready;
                    // Fails only when the thread has just begun to leave: no freeze this turn.
                    if (!T.State.compare_exchange_strong(Expected, Target::Frozen, std::memory_order_acquire)) break;
                    const auto Micros = static_cast<uint32_t>(Freeze(Random) * 1000);
                    if (::SuspendThread(T.Thread) == static_cast<DWORD>(-1)) {
                        T.State.store(Target::Ready, std::memory_order_release);
                        break;
                    }
                    // SuspendThread only asks; reading the context waits until
                    // the thread has really stopped.
                    CONTEXT Context{};
                    Context.ContextFlags = CONTEXT_INTEGER;
                    ::GetThreadContext(T.Thread, &Context);
                    T.Entered->fetch_add(1, std::memory_order_relaxed);
                    Now = Counter();
                    T.ResumeAt = Now + static_cast<int64_t>(Micros) * Frequency / 1'000'000;
                    NextResume = std::min(NextResume, T.ResumeAt);
                    FInjected.fetch_add(1, std::memory_order_relaxed);
                    FMicrosSent.fetch_add(Micros, std::memory_order_relaxed);
                    break;
                }
            }
            NextFreeze = Now + MillisToTicks(Gap(Random), Frequency);
        }

        // Wait for the next event: sleep for whole milliseconds of it, yield
        // through the last one, so that short freezes keep their length.
        const int64_t Until = Stopping ? NextResume : std::min(NextResume, NextFreeze);
        const int64_t LeftMs = (Until - Counter()) * 1000 / Frequency;
        if (LeftMs >= 2) {
            const auto Ms = static_cast<DWORD>(std::min<int64_t>(LeftMs - 1, 1000));
            if (Stopping)
                ::Sleep(Ms);
            else
                ::WaitForSingleObject(FWake, Ms);  // Stop cuts the wait short
        } else {
            ::SwitchToThread();
        }
    }
}

}  // namespace rbstress
