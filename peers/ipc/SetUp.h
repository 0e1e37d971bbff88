#pragma once
// Setting up a queue of peers/ipc/ from a controller that forks writer and
// reader processes (rbbench --processes, rbsoak --processes); POSIX only.
//
//  * TJanitor: a process forked before the queue is made that removes it
//    once the controller ends, however that comes (SIGKILL included): it
//    waits for its pipe to close. It removes only the names it is armed for:
//    the controller arms a name before it makes it (a controller killed while
//    its queue is being made leaves nothing either) and disarms it when the
//    making fails (a name that could not be made may be another's).
//  * CreateApart<Q>: makes the queue in a child process and then opens it
//    here, so that a set-up that dies (boost's message queue writes into a
//    sparse segment, and a full /dev/shm ends it with SIGBUS) ends only that
//    child: the controller removes what it left and reports the queue's
//    failure.
//
// Both fork: the calling process must have no other thread.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "peers/ipc/IpcCommon.h"

namespace peers::ipc {

class TJanitor {
public:
    using TUnlink = void (*)(const std::string& Segment) noexcept;

    TJanitor() = default;
    TJanitor(const TJanitor&) = delete;
    TJanitor& operator=(const TJanitor&) = delete;
    ~TJanitor() { Finish(); }

    // Forks the janitor for the names given (at most 128), none armed yet.
    // Throws std::runtime_error when it cannot.
    void Start(TUnlink Unlink, std::vector<std::string> Names) {
        int Pipe[2];
        if (::pipe2(Pipe, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("cannot start the janitor: pipe: ") + std::strerror(errno));
        std::fflush(nullptr);
        const pid_t Pid = ::fork();
        if (Pid < 0) {
            const int E = errno;
            ::close(Pipe[0]);
            ::close(Pipe[1]);
            throw std::runtime_error(std::string("cannot start the janitor: fork: ") + std::strerror(E));
        }
        if (Pid == 0) {
            // An interrupt from the terminal reaches the whole process group;
            // the janitor ends only after the controller.
            ::signal(SIGINT, SIG_IGN);
            ::signal(SIGTERM, SIG_IGN);
            ::close(Pipe[1]);
            std::vector<bool> Armed(Names.size(), false);
            for (;;) {
                unsigned char Index;
                const ssize_t N = ::read(Pipe[0], &Index, 1);
                if (N < 0 && errno == EINTR) continue;
                if (N <= 0) break;
                if ((Index & 0x7f) < Armed.size()) Armed[Index & 0x7f] = (Index & 0x80) == 0;
            }
            for (size_t I = 0; I < Names.size(); ++I)
                if (Armed[I]) Unlink(Names[I]);
            ::_exit(0);
        }
        ::close(Pipe[0]);
        FPid = Pid;
        FFd = Pipe[1];
    }

    // Name Index (of Start's) is being made: remove it when the controller
    // ends; Disarm: it could not be made, leave it.
    void Arm(size_t Index) noexcept { Send(static_cast<unsigned char>(Index)); }
    void Disarm(size_t Index) noexcept { Send(static_cast<unsigned char>(Index | 0x80)); }

    // Closes the pipe, so that the janitor removes what it was armed for
    // (again, after an orderly end: harmless), and reaps it.
    void Finish() noexcept {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
        if (FPid > 0) {
            int Status;
            while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
            }
        }
        FPid = 0;
    }

    // The janitor's pid (0 when none); its pipe's end, which a child forked
    // later closes so as not to hold the janitor back.
    pid_t Pid() const noexcept { return FPid; }
    int Fd() const noexcept { return FFd; }
    // Reaped by someone else (a waitpid(-1) loop).
    void Forget() noexcept { FPid = 0; }

private:
    void Send(unsigned char Byte) noexcept {
        while (FFd >= 0 && ::write(FFd, &Byte, 1) < 0 && errno == EINTR) {
        }
    }

    pid_t FPid = 0;
    int FFd = -1;
};

// Makes Index's queue with Make, the janitor armed for it meanwhile.
template <class Fn>
auto MakeArmed(TJanitor& Janitor, size_t Index, Fn&& Make) {
    Janitor.Arm(Index);
    try {
        return Make();
    } catch (...) {
        Janitor.Disarm(Index);
        throw;
    }
}

// Makes Segment for the queue Q in a child process, then opens it here. A
// child that fails says why (the error, as Q's Create threw it); one that
// dies is named with its signal, and the name it was making is removed. Throws
// std::runtime_error in both cases.
template <class Q>
Q CreateApart(const std::string& Segment, int32_t Length) {
    int Pipe[2];
    if (::pipe2(Pipe, O_CLOEXEC) != 0)
        throw EIpcQueue(Q::Name, Segment, std::string("cannot set it up: pipe: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t Parent = ::getpid();
    const pid_t Pid = ::fork();
    if (Pid < 0) {
        const int E = errno;
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        throw EIpcQueue(Q::Name, Segment, std::string("cannot set it up: fork: ") + std::strerror(E));
    }
    if (Pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != Parent) ::_exit(3);
        ::close(Pipe[0]);
        std::string Error;
        try {
            (void)Q::Create(Segment, Length);
            ::_exit(0);
        } catch (const std::exception& E) {
            Error = E.what();
        } catch (...) {
            Error = "an unknown exception";
        }
        for (size_t Done = 0; Done < Error.size();) {
            const ssize_t N = ::write(Pipe[1], Error.data() + Done, Error.size() - Done);
            if (N < 0 && errno == EINTR) continue;
            if (N <= 0) break;
            Done += static_cast<size_t>(N);
        }
        ::_exit(1);
    }
    ::close(Pipe[1]);
    std::string Error;
    char Buffer[256];
    for (;;) {
        const ssize_t N = ::read(Pipe[0], Buffer, sizeof Buffer);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) break;
        Error.append(Buffer, static_cast<size_t>(N));
    }
    ::close(Pipe[0]);
    int Status = 0;
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(Status)) {
        Q::Unlink(Segment);
        const int Signal = WTERMSIG(Status);
        const char* Name = ::strsignal(Signal);
        throw EIpcQueue(Q::Name, Segment,
                        "its set-up was ended by signal " + std::to_string(Signal) +
                            (Name != nullptr ? std::string(" (") + Name + ")" : std::string()) +
                            (Signal == SIGBUS ? "; /dev/shm may be too small for it" : ""));
    }
    // Create cleaned up after itself: the name, if it exists, may be another's.
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
        if (Error.empty()) Error = "its set-up exited with code " + std::to_string(WEXITSTATUS(Status));
        throw std::runtime_error(Error);
    }
    return Q::Open(Segment);
}

}  // namespace peers::ipc
