#pragma once
// Whether the process's standard error is a terminal that can show a progress
// line: one that is rewritten in place with "\r" and cleared with "ESC[K".

namespace platform {

// True for a terminal that takes those two controls; false for a file, a pipe
// or a console that cannot be switched to them.
bool StandardErrorShowsProgress() noexcept;

}  // namespace platform

namespace platform {

// Why a write to standard output failed, asked right after it: errno; on
// Windows a pipe whose reader has gone reads as EPIPE, as on POSIX systems
// (the C library there reports such a write as EINVAL, or leaves only the
// system's ERROR_BROKEN_PIPE or ERROR_NO_DATA, or nothing by the time the
// stream's error flag is seen).
int OutputError() noexcept;

}  // namespace platform
