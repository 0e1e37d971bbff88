#include "platform/Terminal.h"

#include <windows.h>

#include <cerrno>

namespace platform {

// A console handle has a console mode; a file or pipe has none. The console
// interprets "ESC[K" only with virtual terminal processing on (Windows 10 and
// later); an older console refuses the mode and gets no progress line.
bool StandardErrorShowsProgress() noexcept {
    const HANDLE Error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD Mode = 0;
    if (Error == INVALID_HANDLE_VALUE || Error == nullptr || !::GetConsoleMode(Error, &Mode)) return false;
    if (Mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return ::SetConsoleMode(Error, Mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int OutputError() noexcept {
    const int Error = errno;
    const DWORD System = ::GetLastError();
    const HANDLE Out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const bool Pipe = Out != INVALID_HANDLE_VALUE && Out != nullptr && ::GetFileType(Out) == FILE_TYPE_PIPE;
    // Error 0: the stream's error flag was found set after errno had moved on.
    if (Pipe && (System == ERROR_BROKEN_PIPE || System == ERROR_NO_DATA || Error == EINVAL || Error == EPIPE ||
                 Error == 0))
        return EPIPE;
    return Error;
}

}  // namespace platform
