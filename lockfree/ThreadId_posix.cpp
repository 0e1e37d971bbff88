#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "lockfree/LockFreePrimitives.h"

namespace lockfree {

constinit thread_local uint32_t CachedThreadId = 0;

namespace {

// Runs in a child made by fork(), on its one thread: the id cached there is
// the parent's thread's, so it is forgotten and fetched anew on first use.
void ForgetThreadIdInChild() noexcept { CachedThreadId = 0; }

constinit std::atomic<bool> HandlerRegistered{false};

// Registers the handler once. No lock and no guard is held while it does: a
// fork() on another thread at that moment copies nothing half-done.
void RegisterForkHandler() noexcept {
    bool Expected = false;
    if (HandlerRegistered.compare_exchange_strong(Expected, true))
        (void)::pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild);
}

// When the library loads, before any thread of the program can cache an id.
const bool RegisteredAtLoad = (RegisterForkHandler(), true);

}  // namespace

uint32_t FetchThreadId() noexcept {
    // Only for an id fetched by another library's static constructor before
    // this file's own ran. A child made by a raw clone() without fork()'s
    // handlers is not covered.
    if (!HandlerRegistered.load(std::memory_order_relaxed)) RegisterForkHandler();
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

}  // namespace lockfree
