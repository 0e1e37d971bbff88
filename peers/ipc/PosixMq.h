#pragma once
// A POSIX message queue (mq_open, mq_send, mq_receive) of 4-byte messages, all
// of priority 0, so first in, first out. Non-blocking (O_NONBLOCK): a send to
// a full queue and a receive from an empty one fail with EAGAIN at once.
//
// The waiting calls (PushWait, PopWait) are mq_timedsend and mq_timedreceive
// on a second descriptor of the same queue opened without O_NONBLOCK; WakeAll
// sends WakeValue messages (as many as fit, up to 128), which PopWait takes
// and drops.
//
// Limits: the kernel keeps the messages; every value is a system call each
// way. Without privileges a queue holds at most /proc/sys/fs/mqueue/msg_max
// messages (10 by default); a process with CAP_SYS_RESOURCE could ask for
// more, but Create asks for at most msg_max in every case so that a run
// measures the same queue as root or not, and does not touch the system's
// settings. Capacity() says what Create got. The queue is
// /dev/mqueue/posixmq.<Segment> (where mqueue is mounted).

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "peers/Waiting.h"
#include "peers/ipc/IpcCommon.h"

namespace peers::ipc {

class PosixMq {
public:
    static constexpr const char* Name = "posixmq";
    static constexpr const char* Note =
        "POSIX message queue of 4-byte messages, one system call per value; length capped at "
        "/proc/sys/fs/mqueue/msg_max (10 by default): Capacity() is what it got";

    static PosixMq Create(const std::string& Segment, int32_t Length) {
        detail::CheckSegmentName(Name, Segment);
        if (Length < 1) throw EIpcQueue(Name, Segment, "length " + std::to_string(Length) + " is below 1");
        mq_attr A{};
        A.mq_maxmsg = std::min<long>(Length, SystemMaxMessages());
        A.mq_msgsize = sizeof(int32_t);
        const std::string Path = SystemPath(Segment);
        const mqd_t Q = ::mq_open(Path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NONBLOCK, 0600, &A);
        if (Q == static_cast<mqd_t>(-1)) {
            const int E = errno;
            if (E == EEXIST) throw EIpcQueue(Name, Segment, "a message queue of this name exists (" + Path + ")");
            throw EIpcQueue(Name, Segment, std::string("cannot create it: ") + std::strerror(E));
        }
        PosixMq Result(Q);
        try {
            Result.ReadAttributes(Segment);
            Result.OpenBlocking(Segment, Path);
        } catch (...) {
            ::mq_unlink(Path.c_str());
            throw;
        }
        return Result;
    }

    static PosixMq Open(const std::string& Segment) {
        detail::CheckSegmentName(Name, Segment);
        const mqd_t Q = ::mq_open(SystemPath(Segment).c_str(), O_RDWR | O_NONBLOCK);
        if (Q == static_cast<mqd_t>(-1)) {
            const int E = errno;
            if (E == ENOENT) throw EIpcQueue(Name, Segment, "no such message queue");
            throw EIpcQueue(Name, Segment, std::string("cannot open it: ") + std::strerror(E));
        }
        PosixMq Result(Q);
        Result.ReadAttributes(Segment);
        Result.OpenBlocking(Segment, SystemPath(Segment));
        return Result;
    }

    static void Unlink(const std::string& Segment) noexcept {
        if (!detail::ValidSegmentName(Segment)) return;
        ::mq_unlink(SystemPath(Segment).c_str());
    }

    PosixMq(PosixMq&& Other) noexcept
        : FQueue(std::exchange(Other.FQueue, static_cast<mqd_t>(-1))),
          FBlocking(std::exchange(Other.FBlocking, static_cast<mqd_t>(-1))),
          FCapacity(Other.FCapacity) {}
    PosixMq& operator=(PosixMq&& Other) noexcept {
        if (this != &Other) {
            Close();
            FQueue = std::exchange(Other.FQueue, static_cast<mqd_t>(-1));
            FBlocking = std::exchange(Other.FBlocking, static_cast<mqd_t>(-1));
            FCapacity = Other.FCapacity;
        }
        return *this;
    }
    PosixMq(const PosixMq&) = delete;
    PosixMq& operator=(const PosixMq&) = delete;
    ~PosixMq() { Close(); }

    bool TryPush(int32_t V) noexcept {
        for (;;) {
            if (::mq_send(FQueue, reinterpret_cast<const char*>(&V), sizeof V, 0) == 0) return true;
            if (errno != EINTR) return false;  // EAGAIN: full
        }
    }

    // A message of another size (another program's) is taken and dropped:
    // false, as if empty.
    bool TryPop(int32_t& V) noexcept {
        int32_t Got = 0;
        for (;;) {
            const ssize_t N = ::mq_receive(FQueue, reinterpret_cast<char*>(&Got), sizeof Got, nullptr);
            if (N == static_cast<ssize_t>(sizeof Got)) {
                V = Got;
                return true;
            }
            if (N < 0 && errno == EINTR) continue;
            return false;  // EAGAIN: empty
        }
    }

    int32_t Capacity() const noexcept { return FCapacity; }

    // mq_timedsend: false when the time-out passed (or a call failed).
    bool PushWait(int32_t V, std::chrono::nanoseconds Timeout) noexcept {
        const timespec Until = Deadline(Timeout);
        for (;;) {
            if (::mq_timedsend(FBlocking, reinterpret_cast<const char*>(&V), sizeof V, 0, &Until) == 0) return true;
            if (errno != EINTR) return false;  // ETIMEDOUT
        }
    }
    // mq_timedreceive: false when the time-out passed, or it took a
    // WakeValue (or a message of another size).
    bool PopWait(int32_t& V, std::chrono::nanoseconds Timeout) noexcept {
        const timespec Until = Deadline(Timeout);
        int32_t Got = 0;
        for (;;) {
            const ssize_t N = ::mq_timedreceive(FBlocking, reinterpret_cast<char*>(&Got), sizeof Got, nullptr, &Until);
            if (N == static_cast<ssize_t>(sizeof Got) && Got != WakeValue) {
                V = Got;
                return true;
            }
            if (N < 0 && errno == EINTR) continue;
            return false;
        }
    }
    // Wakes the receivers blocked in PopWait: WakeValue messages, as many as
    // fit, up to 128.
    void WakeAll() noexcept {
        for (int I = 0; I < 128 && TryPush(WakeValue); ++I) {
        }
    }

    // The most messages a queue may hold here: /proc/sys/fs/mqueue/msg_max, or
    // Linux's default 10 when that cannot be read.
    static int32_t SystemMaxMessages() noexcept {
        long Max = 10;
        if (std::FILE* F = std::fopen("/proc/sys/fs/mqueue/msg_max", "re")) {
            long V = 0;
            if (std::fscanf(F, "%ld", &V) == 1 && V >= 1) Max = V;
            std::fclose(F);
        }
        return static_cast<int32_t>(std::min<long>(Max, INT32_MAX));
    }

private:
    explicit PosixMq(mqd_t Q) noexcept : FQueue(Q) {}

    static std::string SystemPath(const std::string& Segment) { return "/posixmq." + Segment; }

    void OpenBlocking(const std::string& Segment, const std::string& Path) {
        FBlocking = ::mq_open(Path.c_str(), O_RDWR);
        if (FBlocking == static_cast<mqd_t>(-1))
            throw EIpcQueue(Name, Segment, std::string("cannot open it to wait: ") + std::strerror(errno));
    }

    // mq_timedsend and mq_timedreceive take a time on CLOCK_REALTIME.
    static timespec Deadline(std::chrono::nanoseconds Timeout) noexcept {
        timespec T{};
        ::clock_gettime(CLOCK_REALTIME, &T);
        const int64_t Ns = static_cast<int64_t>(T.tv_nsec) + Timeout.count() % 1'000'000'000;
        T.tv_sec += static_cast<time_t>(Timeout.count() / 1'000'000'000 + Ns / 1'000'000'000);
        T.tv_nsec = static_cast<long>(Ns % 1'000'000'000);
        return T;
    }

    // Refuses a queue whose messages are not 4 bytes (another program's).
    void ReadAttributes(const std::string& Segment) {
        mq_attr A{};
        if (::mq_getattr(FQueue, &A) != 0)
            throw EIpcQueue(Name, Segment, std::string("cannot read its attributes: ") + std::strerror(errno));
        if (A.mq_msgsize != static_cast<long>(sizeof(int32_t)))
            throw EIpcQueue(Name, Segment, "its messages are " + std::to_string(A.mq_msgsize) + " bytes, not 4");
        if (A.mq_maxmsg < 1 || A.mq_maxmsg > INT32_MAX)
            throw EIpcQueue(Name, Segment, "its length " + std::to_string(A.mq_maxmsg) + " is out of range");
        FCapacity = static_cast<int32_t>(A.mq_maxmsg);
    }

    void Close() noexcept {
        if (FQueue != static_cast<mqd_t>(-1)) ::mq_close(FQueue);
        if (FBlocking != static_cast<mqd_t>(-1)) ::mq_close(FBlocking);
        FQueue = FBlocking = static_cast<mqd_t>(-1);
    }

    mqd_t FQueue = static_cast<mqd_t>(-1);
    mqd_t FBlocking = static_cast<mqd_t>(-1);  // the same queue, blocking: for the waiting calls
    int32_t FCapacity = 0;
};

}  // namespace peers::ipc
