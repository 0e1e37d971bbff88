/*
 * Stalls registered threads by signal: an injector thread picks a target at random and signals it,
 * and the handler, running on the target, sleeps until its deadline. Both sides meet in the
 * target's thread-local slot, where the injector writes the duration and sets Frozen before it
 * sends, and the handler clears Frozen when the time is up. One mutex covers the thread list, the
 * stop flag and the sending, so a thread that has left the list gets no new signal and only waits
 * out one already sent.
 */
#include "stress/FreezeInjector.h"

#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace rbstress {

namespace {

// Constant-initialised, so reading it in the handler runs no initialisation
// code; initial-exec, so it is a plain thread-pointer-relative access.
constinit thread_local FreezeInjector::ThreadSlot tSlot __attribute__((tls_model("initial-exec")));

int64_t MonotonicMicros() noexcept {
    timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return int64_t{Now.tv_sec} * 1'000'000 + Now.tv_nsec / 1000;
}

// Blocks the thread for the time its slot asks. Only async-signal-safe calls:
// clock_gettime, select, lock-free atomics.
extern "C" void OnFreezeSignal(int) {
    // The signal can land between a failed call and the code that reads its errno, so the value is
    // put back at the end.
    const int SavedErrno = errno;
    FreezeInjector::ThreadSlot& Slot = tSlot;
    Slot.Entered.fetch_add(1, std::memory_order_relaxed);
    if (auto* Counter = Slot.Counter.load(std::memory_order_relaxed))
        Counter->fetch_add(1, std::memory_order_relaxed);
    const int64_t Deadline = MonotonicMicros() + Slot.FreezeMicros.load(std::memory_order_relaxed);
    // Measured against a fixed deadline, so a select cut short by another signal neither shortens
    // nor restarts the freeze. With Left = 1,250,000 the wait is 1 s and 250,000 us.
    for (int64_t Left; (Left = Deadline - MonotonicMicros()) > 0;) {
        timeval Wait{static_cast<time_t>(Left / 1'000'000), static_cast<suseconds_t>(Left % 1'000'000)};
        select(0, nullptr, nullptr, nullptr, &Wait);  // EINTR: go round
    }
    // From here the injector may choose this thread again; the duration has been read by now, and
    // a new signal stays pending until this handler returns.
    Slot.Frozen.store(false, std::memory_order_release);
    errno = SavedErrno;
}

std::once_flag HandlerInstalled;
int InstalledSignal = 0;

void InstallHandler(int Signal) {
    // If sigaction fails, the exception leaves the once flag unset, so a later Start tries again.
    std::call_once(HandlerInstalled, [Signal] {
        struct sigaction Action {};
        Action.sa_handler = OnFreezeSignal;
        sigemptyset(&Action.sa_mask);
        Action.sa_flags = SA_RESTART;  // interrupted system calls go on
        if (sigaction(Signal, &Action, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "sigaction");
        InstalledSignal = Signal;
    });
    if (InstalledSignal != Signal)
        throw std::invalid_argument("FreezeInjector: every injector of a process uses one signal (" +
                                    std::to_string(InstalledSignal) + ")");
}

}  // namespace

FreezeInjector::FreezeInjector(FreezeOptions Options) : FOptions(Options) {
    // Written as a negated condition so that a NaN in any of the three is rejected too.
    if (!(FOptions.MinFreezeMs >= 0 && FOptions.MaxFreezeMs >= FOptions.MinFreezeMs && FOptions.MeanGapMs >= 0))
        throw std::invalid_argument("FreezeInjector: need 0 <= MinFreezeMs <= MaxFreezeMs and MeanGapMs >= 0");
}

FreezeInjector::~FreezeInjector() { Stop(); }

const std::atomic<uint64_t>& FreezeInjector::FreezesOfThisThread() noexcept { return tSlot.Entered; }

void FreezeInjector::RegisterCurrentThread() {
    // Set before the entry is listed, so that even the first freeze is counted.
    tSlot.Counter.store(&FInjected, std::memory_order_relaxed);
    std::lock_guard<std::mutex> Lock(FLock);
    FThreads.push_back({pthread_self(), &tSlot});
}

void FreezeInjector::UnregisterCurrentThread() {
    {
        std::lock_guard<std::mutex> Lock(FLock);
        const pthread_t Self = pthread_self();
        FThreads.erase(std::remove_if(FThreads.begin(), FThreads.end(),
                                      [Self](const Entry& E) { return pthread_equal(E.Thread, Self); }),
                       FThreads.end());
    }
    // A signal sent before the erase may not have been handled yet; the
    // handler clears the flag when it is done.
    while (tSlot.Frozen.load(std::memory_order_acquire)) std::this_thread::yield();
    // Cleared only after the wait, so a late freeze still counts and no handler uses the counter
    // once this injector may be gone.
    tSlot.Counter.store(nullptr, std::memory_order_relaxed);
}

void FreezeInjector::Start() {
    // Must come before the first signal, whose default action could end the process.
    InstallHandler(FOptions.Signal);
    std::lock_guard<std::mutex> Lock(FLock);
    if (FInjectorThread.joinable()) return;
    FStop = false;
    FInjectorThread = std::thread([this] { Run(); });
}

void FreezeInjector::Stop() {
    {
        std::lock_guard<std::mutex> Lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    // Joined without the lock, which Run must take again to leave its wait and see FStop.
    if (FInjectorThread.joinable()) FInjectorThread.join();
}

void FreezeInjector::Run() {
    std::mt19937_64 Random(FOptions.Seed);
    std::uniform_real_distribution<double> Gap(0, 2 * FOptions.MeanGapMs);
    std::uniform_real_distribution<double> Freeze(FOptions.MinFreezeMs, FOptions.MaxFreezeMs);
    std::vector<size_t> Candidates;
    std::unique_lock<std::mutex> Lock(FLock);
    while (!FStop) {
        // The wait gives up the lock, so threads register and unregister during the gaps; the rest
        // of the loop holds it, which keeps indices and references into FThreads valid.
        FWake.wait_for(Lock, std::chrono::duration<double, std::milli>(Gap(Random)), [this] { return FStop; });
        if (FStop) break;
        Candidates.clear();
        for (size_t I = 0; I < FThreads.size(); ++I)
            if (!FThreads[I].Slot->Frozen.load(std::memory_order_acquire)) Candidates.push_back(I);
        if (Candidates.empty()) continue;
        const Entry& Target = FThreads[Candidates[std::uniform_int_distribution<size_t>(0, Candidates.size() - 1)(Random)]];
        // Milliseconds to whole microseconds, fraction dropped: 0.1 ms gives 100, 10 ms gives
        // 10,000.
        const auto Micros = static_cast<uint32_t>(Freeze(Random) * 1000);
        Target.Slot->FreezeMicros.store(Micros, std::memory_order_relaxed);
        Target.Slot->Frozen.store(true, std::memory_order_release);
        // Sent under the lock: the target is registered, so it is alive.
        if (pthread_kill(Target.Thread, FOptions.Signal) == 0)
            FMicrosSent.fetch_add(Micros, std::memory_order_relaxed);
        else
            Target.Slot->Frozen.store(false, std::memory_order_release);
    }
}

}  // namespace rbstress
