#include "platform/Display.h"

namespace platform {

// Every interactive Windows session has a desktop to show windows on.
std::string MissingDisplay() { return {}; }

}  // namespace platform
