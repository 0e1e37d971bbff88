#include "platform/Display.h"

#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

bool Unset(const char* Name) {
    const char* Value = std::getenv(Name);
    return Value == nullptr || *Value == '\0';
}

// Whether a platform plug-in of Qt needs DISPLAY or WAYLAND_DISPLAY: its name
// before any ":options"; empty is Qt's default.
bool NeedsDisplay(std::string_view Plugin) {
    const std::string_view Name = Plugin.substr(0, Plugin.find(':'));
    return Name.empty() || Name == "xcb" || Name.starts_with("wayland");
}

// A list of plug-ins separated by ";" is tried in turn: a display is needed
// only when every one of them needs one.
bool AllNeedDisplay(std::string_view Plugins) {
    for (;;) {
        const size_t End = Plugins.find(';');
        if (!NeedsDisplay(Plugins.substr(0, End))) return false;
        if (End == std::string_view::npos) return true;
        Plugins.remove_prefix(End + 1);
    }
}

}  // namespace

std::string MissingDisplay(int Argc, const char* const* Argv) {
    const char* Platform = std::getenv("QT_QPA_PLATFORM");
    std::string_view Plugins = Platform != nullptr ? Platform : "";
    for (int I = 1; I < Argc; ++I) {
        std::string_view Arg = Argv[I];
        if (Arg.starts_with("--")) Arg.remove_prefix(1);  // Qt takes both forms
        if (Arg == "-platform" && I + 1 < Argc) Plugins = Argv[++I];
        else if (Arg == "-display" && I + 1 < Argc && *Argv[I + 1] != '\0') return {};
    }
    if (AllNeedDisplay(Plugins) && Unset("DISPLAY") && Unset("WAYLAND_DISPLAY"))
        return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return {};
}

}  // namespace platform
