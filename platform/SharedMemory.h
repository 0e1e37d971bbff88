#pragma once
// Named shared-memory segments, as the shared queue needs them: make one of a
// given size, attach to one, remove a name. One file per platform
// (SharedMemory_posix.cpp: shm_open and mmap; SharedMemory_win32.cpp: a named
// file mapping). Part of the library; no exceptions: each call returns what
// went wrong in words, for the caller to put into its own error.

#include <atomic>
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

// What Open saw of the segment before it mapped it.
struct TFacts {
    uint64_t Bytes = 0;       // its size (Windows: the view's, rounded up to pages)
    bool OtherOwner = false;  // owned by a user other than the caller's effective one (POSIX; never on Windows)
    std::string Owner;        // that owner: "uid 65534 (nobody)"
};

// Creates the segment Name (a valid name, without any prefix) of Bytes zero
// bytes with the permission bits given, exactly (no umask), and maps it. The
// memory is reserved before Create returns (POSIX: posix_fallocate), so that
// no write into the mapping can fault for want of room; when there is none,
// Reason is "not enough room in /dev/shm for N bytes". On failure after the
// name was made, removes it again.
TStatus Create(const std::string& Name, size_t Bytes, unsigned Permissions, TSegment& Out, std::string& Reason);
// Attaches to the segment Name and maps all of it. Facts, when given, gets
// what was seen before the mapping: also when the status is Empty.
TStatus Open(const std::string& Name, TSegment& Out, std::string& Reason, TFacts* Facts = nullptr);
// Unmaps and closes; the segment stays.
void Close(TSegment& Segment) noexcept;
// Removes the name.
TStatus Unlink(const std::string& Name, std::string& Reason);

// An identifier of the calling process's PID namespace (Linux); 0 where the
// system has none or it cannot be read.
uint64_t PidNamespace() noexcept;
// The same, or false and why it cannot be read. Windows has no PID
// namespaces (thread ids are unique across the system): true and 0.
bool ReadPidNamespace(uint64_t& Id, std::string& Reason);
// The PID namespace of this process as last read: by NotePidNamespace (the
// shared queue's Create and Open), and anew in every child made by fork()
// (a handler registered when the library loads); 0 where it could not be
// read. A process moves to another PID namespace only as a child, so a
// handle compares the namespace it was made in with this one plain load.
extern std::atomic<uint64_t> CurrentPidNamespace;
void NotePidNamespace(uint64_t Id) noexcept;

// How much larger than asked a mapping may be: Windows rounds a view up to
// pages; a POSIX mapping is exactly the segment's size.
#if defined(_WIN32)
inline constexpr uint64_t MappingSlack = 65536;
#else
inline constexpr uint64_t MappingSlack = 0;
#endif

// Sleeps about a millisecond (Open's wait for a creator).
void PauseBriefly() noexcept;

}  // namespace platform::shm
