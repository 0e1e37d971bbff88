// A worker process that sleeps on a queue between processes until work
// comes, instead of polling it: this program makes a segment, starts one
// worker process that waits for values with RemoveWait, sends it COUNT
// values a little apart, then a stop value. (A program that stops its
// workers from outside the queue sets its own stop flag and calls WakeAll,
// which ends every wait at once.)
//
//   wait_worker NAME COUNT
//
// The worker checks that it receives 1..COUNT in order and prints how much
// processor time it used while it waited. Exit code 0 on success, 1 when a
// check fails or the queue reports corruption, 2 on bad arguments or a
// segment that cannot be made. Linux (fork).
#include <RingBuffer/SharedRingBuffer.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

using ringbuffer::TkoSharedRingBuffer;
using namespace std::chrono_literals;

namespace {

// The value that tells the worker to stop; no sender sends it as work.
constexpr int32_t Stop = 0;

double CpuSeconds() {
    rusage U{};
    ::getrusage(RUSAGE_SELF, &U);
    return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
           static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

// The worker: waits for each value, in slices of a second, until Stop.
int Work(const std::string& Name, int32_t Count) {
    TkoSharedRingBuffer Queue = TkoSharedRingBuffer::Open(Name);
    int32_t Expected = 1;
    for (;;) {
        int32_t Value = 0;
        const int32_t Result = Queue.RemoveWait(Value, 1s);
        if (Result < 0) return 1;   // corrupt
        if (Result == 0) continue;  // a second without work (or WakeAll): wait again
        if (Value == Stop) break;
        if (Value != Expected) {
            std::fprintf(stderr, "worker: got %d, expected %d\n", Value, Expected);
            return 1;
        }
        ++Expected;
    }
    if (Expected != Count + 1) {
        std::fprintf(stderr, "worker: stopped after %d of %d values\n", Expected - 1, Count);
        return 1;
    }
    std::printf("worker: %d values in order; %.3f s of processor time\n", Count, CpuSeconds());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    long Count = 0;
    if (argc != 3 || (Count = std::strtol(argv[2], nullptr, 10)) < 1 || Count > 1'000'000) {
        std::fprintf(stderr, "usage: wait_worker NAME COUNT (1..1000000)\n");
        return 2;
    }
    const std::string Name = argv[1];
    try {
        TkoSharedRingBuffer Queue = TkoSharedRingBuffer::Create(Name, 64);
        const pid_t Worker = ::fork();
        if (Worker < 0) {
            TkoSharedRingBuffer::Unlink(Name);
            return 2;
        }
        if (Worker == 0) {
            int Code = 1;
            try {
                Code = Work(Name, static_cast<int32_t>(Count));
            } catch (const std::exception& E) {
                std::fprintf(stderr, "worker: %s\n", E.what());
            }
            std::fflush(stdout);
            ::_exit(Code);
        }
        // The sender: one value every 100 microseconds, waiting while full.
        int Status = 0;
        for (int32_t Value = 1; Value <= Count; ++Value) {
            if (Queue.InsertWait(Value, 10s) <= 0) {
                std::fprintf(stderr, "sender: the queue stayed full or is corrupt\n");
                ::kill(Worker, SIGKILL);  // it would wait for the rest for ever
                Status = 1;
                break;
            }
            std::this_thread::sleep_for(100us);
        }
        if (Status == 0) (void)Queue.InsertWait(Stop, 10s);
        int WorkerStatus = 0;
        ::waitpid(Worker, &WorkerStatus, 0);
        TkoSharedRingBuffer::Unlink(Name);
        if (!WIFEXITED(WorkerStatus) || WEXITSTATUS(WorkerStatus) != 0) Status = 1;
        return Status;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 2;
    }
}
