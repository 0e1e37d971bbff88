#pragma once
// Named shared-memory segments, as the shared queue needs them: make one of a
// given size, attach to one, remove a name. One file per platform
// (SharedMemory_posix.cpp: shm_open and mmap; SharedMemory_win32.cpp: a named
// file mapping). Part of the library; no exceptions: each call returns what
// went wrong in words, for the caller to put into its own error.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::shm {

struct TSegment {
    void* Address = nullptr;  // the whole segment, mapped read-write and shared
    size_t Bytes = 0;         // as mapped: the segment's size (Windows: rounded up to pages)
    intptr_t Native = -1;     // a handle kept open with the mapping (Windows); -1 where none
};

enum class TStatus {
    Ok,
    Exists,    // Create: the name is taken
    Missing,   // Open, Unlink: no segment of that name
    Empty,     // Open: the segment has no size yet (its creator is setting it up)
    Failed,    // anything else; Reason says what
};

// Creates the segment Name (a valid name, without any prefix) of Bytes zero
// bytes with the permission bits given, exactly (no umask), and maps it. On
// failure after the name was made, removes it again.
TStatus Create(const std::string& Name, size_t Bytes, unsigned Permissions, TSegment& Out, std::string& Reason);
// Attaches to the segment Name and maps all of it.
TStatus Open(const std::string& Name, TSegment& Out, std::string& Reason);
// Unmaps and closes; the segment stays.
void Close(TSegment& Segment) noexcept;
// Removes the name.
TStatus Unlink(const std::string& Name, std::string& Reason);

// An identifier of the calling process's PID namespace (Linux); 0 where the
// system has none or it cannot be read.
uint64_t PidNamespace() noexcept;

// Sleeps about a millisecond (Open's wait for a creator).
void PauseBriefly() noexcept;

}  // namespace platform::shm
