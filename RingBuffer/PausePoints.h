#pragma once
// Named points inside Insert and Remove where a test can hold a thread, to
// stall it for real in the middle of the protocol. They exist only in the
// test build of the queue (RB_PAUSE_POINTS); in the product they compile to
// nothing.

#include <atomic>

namespace ringbuffer {

enum class PausePoint {
    InsertTookSide,     // write side taken, nothing stamped yet
    InsertStamped,      // slot stamped, WriteTag not yet checked
    InsertChecked,      // WriteTag checked, value not yet written
    InsertWroteValue,   // value in the slot, not yet committed
    RemoveReadValue,    // value read, not yet committed
};

using PauseHookFn = void (*)(PausePoint);

#ifdef RB_PAUSE_POINTS
extern std::atomic<PauseHookFn> PauseHook;
#define RB_PAUSE(Point)                                                              \
    do {                                                                             \
        if (auto Hook = ::ringbuffer::PauseHook.load(std::memory_order_acquire)) Hook(Point); \
    } while (0)
#else
#define RB_PAUSE(Point) ((void)0)
#endif

}  // namespace ringbuffer
