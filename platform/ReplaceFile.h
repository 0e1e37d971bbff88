#pragma once
// Writing a whole file so that a half-written one never stands under its name.

#include <string>

namespace platform {

// Writes Text to Path: into a new file beside it, which then takes its name
// (an existing file is replaced in one step), so that a half-written file
// never stands under the name. Symbolic links are followed, also one whose
// file does not exist yet. The replacement keeps the old file's owner and
// permissions; a new file gets the permissions that any new file gets (umask).
// Written in place instead, without that protection:
//  * a path that is not a regular file (a device, a pipe);
//  * the file that standard output or standard error writes to (the same
//    device and inode): Text goes through that descriptor, after what the
//    program wrote there;
//  * a file with more than one name (hard links), which keeps them all;
//  * a file whose owner or group a new file could not be given.
// Returns the reason when anything failed, leaving no temporary file behind;
// empty on success.
std::string ReplaceFile(const std::string& Path, const std::string& Text);

}  // namespace platform
