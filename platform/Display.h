#pragma once
// Whether a window can be shown at all, asked before the window system is
// started (which would end the process when it finds nothing to connect to).

#include <string>

namespace platform {

// Empty when a window system may be there; otherwise why there is none.
std::string MissingDisplay();

}  // namespace platform
