#pragma once
// Whether the process's standard error is a terminal that can show a progress
// line: one that is rewritten in place with "\r" and cleared with "ESC[K".

namespace platform {

// True for a terminal that takes those two controls; false for a file, a pipe
// or a console that cannot be switched to them.
bool StandardErrorShowsProgress() noexcept;

}  // namespace platform
