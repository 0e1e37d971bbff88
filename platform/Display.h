#pragma once
// Whether a window can be shown at all, asked before the window system is
// started (which would end the process when it finds nothing to connect to).

#include <string>

namespace platform {

// Empty when a window system may be there for the platform plug-in that Qt
// will load; otherwise why there is none. Argc and Argv are the program's
// command line, whose Qt options count: "-platform NAME" (or "--platform"),
// which wins over QT_QPA_PLATFORM, and "-display NAME" for X11. Only the X11
// and Wayland plug-ins (and Qt's default, one of them) need a display named in
// the environment; any other (offscreen, minimal, vnc, eglfs, ...) reports
// its own failure when it starts.
std::string MissingDisplay(int Argc, const char* const* Argv);

}  // namespace platform
