/*
 * Reads and sets thread affinity through the scheduler calls, with each CPU number used as a bit
 * position in a cpu_set_t.
 */
#include "platform/Affinity.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace platform {

std::vector<int> AllowedCpus() {
    std::vector<int> Cpus;
    cpu_set_t Set;
    CPU_ZERO(&Set);
    // Pid 0 means the calling thread; on failure the list is empty.
    if (sched_getaffinity(0, sizeof Set, &Set) != 0) return Cpus;
    for (int C = 0; C < CPU_SETSIZE; ++C)
        if (CPU_ISSET(C, &Set)) Cpus.push_back(C);
    return Cpus;
}

std::string PinCurrentThread(int Cpu) {
    if (Cpu < 0 || Cpu >= CPU_SETSIZE) return "no CPU " + std::to_string(Cpu);
    cpu_set_t Set;
    CPU_ZERO(&Set);
    CPU_SET(Cpu, &Set);
    // The error number is the return value, not errno.
    const int Error = pthread_setaffinity_np(pthread_self(), sizeof Set, &Set);
    return Error == 0 ? std::string() : "cannot pin to CPU " + std::to_string(Cpu) + ": " + std::strerror(Error);
}

int CurrentCpu() noexcept { return sched_getcpu(); }

}  // namespace platform
