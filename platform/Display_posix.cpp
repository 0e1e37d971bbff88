#include "platform/Display.h"

#include <cstdlib>

namespace platform {

namespace {
bool Unset(const char* Name) {
    const char* Value = std::getenv(Name);
    return Value == nullptr || *Value == '\0';
}
}  // namespace

// X11 and Wayland name their display in the environment; QT_QPA_PLATFORM
// picks another platform plug-in (offscreen, for instance).
std::string MissingDisplay() {
    if (Unset("QT_QPA_PLATFORM") && Unset("DISPLAY") && Unset("WAYLAND_DISPLAY"))
        return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return {};
}

}  // namespace platform
