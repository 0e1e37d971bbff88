#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "lockfree/LockFreePrimitives.h"

namespace lockfree {

constinit thread_local uint32_t CachedThreadId = 0;

namespace {
// Runs in a child made by fork(), on its one thread: the id cached there is
// the parent's thread's, so it is forgotten and fetched anew on first use.
void ForgetThreadIdInChild() noexcept { CachedThreadId = 0; }
}  // namespace

uint32_t FetchThreadId() noexcept {
    // Registered before any id is cached, so no cached id outlives a fork().
    // A child made by a raw clone() without fork()'s handlers is not covered.
    static const bool Registered = ::pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild) == 0;
    (void)Registered;
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

}  // namespace lockfree
