#pragma once
// Test seams of the queue, present only in its test build (RB_PAUSE_POINTS);
// in the product they compile to nothing:
//  * named points inside Insert and Remove where a test can hold a thread, to
//    stall it for real in the middle of the protocol;
//  * the counter of the timed wait, which a test can replace by a clock it
//    moves itself, to check where a wait ends without timing anything;
//  * the split layout's look before taking the read side, which a test can
//    turn off to hold a reader on an empty queue with its side taken;
//  * the waiting calls (Wake.h, WaitProtocol.h): a count of the wakes that
//    commits made (each one a system call), the length of a sleeper's slice,
//    which a test can make long so that only a wake ends a sleep, and the
//    sleeper's look after it registered, which a test can turn off to watch
//    the wake-up that is then lost.

#include <atomic>
#include <cstdint>

#include "lockfree/LockFreePrimitives.h"

namespace ringbuffer {

enum class PausePoint {
    InsertTookSide,     // write side taken, nothing stamped yet
    InsertStamped,      // slot stamped, WriteTag not yet checked
    InsertChecked,      // WriteTag checked, value not yet written
    InsertWroteValue,   // value in the slot, not yet committed
    RemoveFoundEmpty,   // read side held, queue found empty, not yet released
    RemoveReadValue,    // value read, not yet committed
    InsertFoundFull,    // write side held, queue found full, not yet released
    RemoveLooked,       // split layout: the look read the read side, not yet the write side
    InsertCommittedNotWoken,  // an insert committed, its waking of sleeping readers not yet done
    WaitWillRegister,   // a waiting call looked (found nothing to do) and is about to register
    WaitWillSleep,      // a waiting call registered, looked, and is about to sleep
    // The same kind of point in two peer queues of this tree (peers/), for
    // programs that stall a writer inside their calls:
    PeerSlotClaimed,    // VyukovQueue: write position claimed, cell not yet published
    PeerLockHeld,       // MutexRing: Insert holds the lock
};

using PauseHookFn = void (*)(PausePoint);

using WaitCounterFn = uint64_t (*)() noexcept;

#ifdef RB_PAUSE_POINTS
extern std::atomic<PauseHookFn> PauseHook;
extern std::atomic<WaitCounterFn> WaitCounterHook;
// The counter that a timed wait reads: the hook's when one is set.
inline uint64_t WaitCounter() noexcept {
    if (auto Counter = WaitCounterHook.load(std::memory_order_acquire)) return Counter();
    return lockfree::ReadTimeStampCounter();
}
extern std::atomic<bool> LookBeforeTaking;
inline bool LookFirst() noexcept { return LookBeforeTaking.load(std::memory_order_relaxed); }
extern std::atomic<uint64_t> WakeCalls;
inline void CountWake() noexcept { WakeCalls.fetch_add(1, std::memory_order_relaxed); }
extern std::atomic<int64_t> WaitSliceNsHook;  // 0: the slice of Wake.h
extern std::atomic<bool> LookBeforeSleeping;
inline bool SecondLook() noexcept { return LookBeforeSleeping.load(std::memory_order_relaxed); }
#define RB_PAUSE(Point)                                                              \
    do {                                                                             \
        if (auto Hook = ::ringbuffer::PauseHook.load(std::memory_order_acquire)) Hook(Point); \
    } while (0)
#else
#define RB_PAUSE(Point) ((void)0)
constexpr bool LookFirst() noexcept { return true; }
inline void CountWake() noexcept {}
constexpr bool SecondLook() noexcept { return true; }
inline uint64_t WaitCounter() noexcept { return lockfree::ReadTimeStampCounter(); }
#endif

}  // namespace ringbuffer
