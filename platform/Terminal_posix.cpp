#include "platform/Terminal.h"

#include <unistd.h>

namespace platform {

// Every terminal that POSIX systems run today takes "\r" and "ESC[K".
bool StandardErrorShowsProgress() noexcept { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
