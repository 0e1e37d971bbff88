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
//  * a path that is not a regular file (a device, a pipe), opened once: a
//    pipe that no reader has open yet is waited for, until one opens it or
//    a signal has been caught (platform/Interrupt.h; also one caught before
//    the call: a program that is ending waits for no reader);
//  * the file that standard output or standard error writes to (the same
//    device and inode): Text goes through that descriptor, after what the
//    program wrote there;
//  * a file with more than one name (hard links), which keeps them all;
//  * a file whose owner or group a new file could not be given.
// Returns the reason when anything failed, leaving no temporary file behind;
// empty on success.
std::string ReplaceFile(const std::string& Path, const std::string& Text);

// Whether ReplaceFile could write Path, asked before the work whose result it
// will write. Leaves no trace: nothing is created that stays, and a path that
// is not a regular file (a pipe, a device) is not opened, since its reader
// would see that. Symbolic links are followed as ReplaceFile follows them.
// Returns the reason when not; empty when it could.
std::string CheckWritable(const std::string& Path);

}  // namespace platform
