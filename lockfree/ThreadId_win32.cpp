#include <windows.h>

#include "lockfree/LockFreePrimitives.h"

namespace lockfree {

// Thread ids are multiples of 4 below 2^32, never 0, unique among living
// threads of the system. CurrentThreadId reads the same value from the thread
// environment block without this call.
uint32_t FetchThreadId() noexcept { return static_cast<uint32_t>(::GetCurrentThreadId()); }

}  // namespace lockfree
