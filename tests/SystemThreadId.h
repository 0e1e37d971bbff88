#pragma once
// The calling thread's id asked of the system itself, beside the queue's
// cached one: gettid on Linux, GetCurrentThreadId on Windows.

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
inline uint32_t SystemThreadId() { return static_cast<uint32_t>(::GetCurrentThreadId()); }
#else
#include <sys/syscall.h>
#include <unistd.h>
inline uint32_t SystemThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }
#endif
