#include "platform/Display.h"

namespace platform {

// Every interactive Windows session has a desktop to show windows on.
std::string MissingDisplay(int, const char* const*) { return {}; }

}  // namespace platform
