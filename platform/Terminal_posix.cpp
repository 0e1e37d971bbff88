#include "platform/Terminal.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

// Every terminal that POSIX systems run today takes "\r" and "ESC[K".
bool StandardErrorShowsProgress() noexcept { return isatty(STDERR_FILENO) == 1; }

int OutputError() noexcept { return errno; }

}  // namespace platform
