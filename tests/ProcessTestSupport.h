#pragma once
// Child processes and shared memory for the tests of the queue between
// processes (Linux only). Everything a test starts is ended and reaped, and
// everything it creates is removed, also when an assertion returns early:
//  * ChildSet: forks children and owns their pids. Its destructor SIGKILLs
//    every child not yet reaped (a stopped one too) and reaps it.
//  * Every child dies with the test process (PR_SET_PDEATHSIG, SIGKILL) and
//    by itself after a hard time limit (alarm; SIGALRM's default action), so
//    a child orphaned by a crashed test, or one that hangs, does not outlive
//    it by more than that limit.
//  * SegmentGuard: a segment name unique to this process and test, unlinked
//    by the destructor (Unlink of a name already removed is harmless).
//  * SharedArea<T>: a MAP_SHARED | MAP_ANONYMOUS block made before fork, the
//    children's log; zeroed, unmapped by the destructor.
//  * Watchdog: the parent's own time limit (alarm with the default action),
//    so that a hang in the parent shows as a failed test, not as a ctest
//    timeout minutes later.
//
// Children run plain code after fork from a single-threaded parent: the
// queue, the shared areas, raise and _exit. They never return into the test
// framework: a child's body ends in _exit, with 0 for success.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RingBuffer/SharedRingBuffer.h"

namespace rbtest::proc {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Exit codes of children (anything else, or a signal, is a failure).
inline constexpr int ExitOk = 0;
inline constexpr int ExitCorrupt = 90;    // the queue returned Corrupt
inline constexpr int ExitBadResult = 91;  // a result outside 0..Length
inline constexpr int ExitThrew = 92;      // the child's body threw
inline constexpr int ExitNoParent = 93;   // the parent was gone before the child set its death signal
inline constexpr int ExitLogFull = 94;    // the test's own log ran out of room
inline constexpr int ExitSetUp = 95;      // the child could not set itself up (Open failed, ...)
inline constexpr int ExitRefused = 96;    // the kernel refused a namespace or another user: the test skips

inline pid_t SystemTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Sleeps Ms milliseconds (restarts on signals).
inline void SleepMs(double Ms) {
    timespec T{static_cast<time_t>(Ms / 1000), static_cast<long>((Ms - 1000 * static_cast<long>(Ms / 1000)) * 1e6)};
    while (::nanosleep(&T, &T) != 0 && errno == EINTR) {
    }
}

inline double MsSince(Clock::time_point T0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - T0).count();
}

// Waits until Done() or Ms milliseconds have passed, polling every ~0.2 ms.
template <typename Pred>
bool WaitFor(Pred Done, double Ms) {
    const auto T0 = Clock::now();
    for (;;) {
        if (Done()) return true;
        if (MsSince(T0) > Ms) return Done();
        SleepMs(0.2);
    }
}

// How a child ended, in words ("exit 0", "signal 9 (Killed)").
inline std::string Describe(int Status) {
    if (WIFEXITED(Status)) return "exit " + std::to_string(WEXITSTATUS(Status));
    if (WIFSIGNALED(Status))
        return "signal " + std::to_string(WTERMSIG(Status)) + " (" + ::strsignal(WTERMSIG(Status)) + ")";
    if (WIFSTOPPED(Status)) return "stopped by signal " + std::to_string(WSTOPSIG(Status));
    return "status " + std::to_string(Status);
}

// A zeroed block shared with every child forked after it was made.
template <typename T>
class SharedArea {
public:
    SharedArea() {
        void* P = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (P == MAP_FAILED) throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
        FObject = new (P) T();
    }
    ~SharedArea() {
        FObject->~T();
        ::munmap(FObject, sizeof(T));
    }
    SharedArea(const SharedArea&) = delete;
    SharedArea& operator=(const SharedArea&) = delete;
    T* operator->() const { return FObject; }
    T& operator*() const { return *FObject; }

private:
    T* FObject;
};

// A segment name unique to this process (pid) and to each guard it makes,
// unlinked when the guard goes.
class SegmentGuard {
public:
    explicit SegmentGuard(const std::string& What) {
        static int Counter = 0;
        FName = "rbproc-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter) + "-" + What;
        (void)ringbuffer::TkoSharedRingBuffer::Unlink(FName);  // a stale one of a dead earlier process
    }
    ~SegmentGuard() {
        try {
            (void)ringbuffer::TkoSharedRingBuffer::Unlink(FName);
        } catch (...) {
        }
    }
    SegmentGuard(const SegmentGuard&) = delete;
    SegmentGuard& operator=(const SegmentGuard&) = delete;
    const std::string& Name() const { return FName; }

private:
    std::string FName;
};

// In a child: a mount namespace of its own, private (nothing mounted in it
// reaches the test's), with an empty tmpfs of the given options (e.g.
// "size=1m") over Target. False where the kernel refuses (not root, no
// namespaces).
inline bool PrivateTmpfs(const char* Target, const char* Options) {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", Target, "tmpfs", 0, Options) == 0;
}

// Hard time limit of every child, in seconds: far above any test's run, so it
// only ends children that a crashed or hung test left behind.
inline constexpr unsigned ChildHardLimitSeconds = 120;

// The first steps of every child: die with the parent, and by itself after
// the hard limit. Exits at once if the parent is already gone.
inline void BecomeChild(pid_t Parent, unsigned HardLimitSeconds) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != Parent) ::_exit(ExitNoParent);  // the parent died before prctl
    ::alarm(HardLimitSeconds);
}

// The children of one test. Spawn forks; the child runs Body, which must end
// with _exit (if it returns, the child exits with its result; if it throws,
// with ExitThrew).
class ChildSet {
public:
    ChildSet() = default;
    ChildSet(const ChildSet&) = delete;
    ChildSet& operator=(const ChildSet&) = delete;
    ~ChildSet() { EndAll(); }

    pid_t Spawn(const std::function<int()>& Body, unsigned HardLimitSeconds = ChildHardLimitSeconds) {
        const pid_t Parent = ::getpid();
        std::fflush(nullptr);  // nothing buffered is written twice
        const pid_t Pid = ::fork();
        if (Pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (Pid == 0) {
            BecomeChild(Parent, HardLimitSeconds);
            int Code = ExitThrew;
            try {
                Code = Body();
            } catch (...) {
            }
            ::_exit(Code);
        }
        FLive.push_back(Pid);
        return Pid;
    }

    // Reaps Pid if it has ended (or waits up to Ms for it). Returns true and
    // its status once reaped.
    bool Reap(pid_t Pid, int& Status, double Ms = 0) {
        const bool Done = WaitFor(
            [&] {
                const pid_t R = ::waitpid(Pid, &Status, WNOHANG);
                return R == Pid;
            },
            Ms);
        if (Done) Forget(Pid);
        return Done;
    }

    // SIGKILLs Pid (stopped or not) and reaps it; returns its status.
    int Kill(pid_t Pid) {
        ::kill(Pid, SIGKILL);
        int Status = 0;
        while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
        }
        Forget(Pid);
        return Status;
    }

    // Waits up to Ms for Pid to report a stop (SIGSTOP, raise(SIGSTOP)).
    // False if it did not stop in time, or if it ended instead (then reaped,
    // and Ended says how).
    bool WaitStopped(pid_t Pid, double Ms, std::string* Ended = nullptr) {
        bool Gone = false;
        const bool Stopped = WaitFor(
            [&] {
                int Status = 0;
                const pid_t R = ::waitpid(Pid, &Status, WNOHANG | WUNTRACED);
                if (R == Pid && (WIFEXITED(Status) || WIFSIGNALED(Status))) {
                    Gone = true;
                    Forget(Pid);
                    if (Ended != nullptr) *Ended = Describe(Status);
                    return true;
                }
                return R == Pid && WIFSTOPPED(Status);
            },
            Ms);
        return Stopped && !Gone;
    }

    // Ends every child still here: SIGKILL, then reap.
    void EndAll() {
        while (!FLive.empty()) (void)Kill(FLive.back());
    }

    const std::vector<pid_t>& Live() const { return FLive; }

private:
    void Forget(pid_t Pid) {
        for (auto It = FLive.begin(); It != FLive.end(); ++It)
            if (*It == Pid) {
                FLive.erase(It);
                return;
            }
    }
    std::vector<pid_t> FLive;
};

// The parent's own time limit: SIGALRM's default action ends the test
// process, which ctest reports as a failure; its children follow by their
// death signal. One line on stderr says what the limit was.
class Watchdog {
public:
    explicit Watchdog(unsigned Seconds) { ::alarm(Seconds); }
    ~Watchdog() { ::alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

}  // namespace rbtest::proc
