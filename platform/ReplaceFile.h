#pragma once
// Writing a whole file so that a half-written one never stands under its name.

#include <string>

namespace platform {

// Writes Text to Path: into a new file beside it, which then takes its name
// (an existing file is replaced in one step; a symbolic link is followed). A
// path that is not a regular file (a device, a pipe) is written in place.
// Returns the reason when anything failed, leaving no temporary file behind;
// empty on success.
std::string ReplaceFile(const std::string& Path, const std::string& Text);

}  // namespace platform
