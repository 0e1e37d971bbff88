#include <sys/syscall.h>
#include <unistd.h>

#include "lockfree/LockFreePrimitives.h"

namespace lockfree {

uint32_t FetchThreadId() noexcept { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

}  // namespace lockfree
