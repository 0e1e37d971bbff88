#include "platform/Terminal.h"

#include <windows.h>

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

}  // namespace platform
