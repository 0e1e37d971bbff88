#pragma once
// The waiting calls' loop over any queue, and the compact layout's looks.
// Internal to the library. The words, the steps of a sleeper and a waker and
// why no wake-up is lost: Wake.h.

#include <chrono>
#include <cstdint>

#include "RingBuffer/PausePoints.h"
#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/RingProtocol.h"
#include "RingBuffer/Wake.h"
#include "platform/Futex.h"

namespace ringbuffer::protocol {

// The compact layout's looks, without taking a side and without writing.
// Each reads first the side whose position only bounds the answer and then
// the side that the waker commits (see Wake.h):
//  * empty: WritePos first, then ReadPos. Equal positions mean that the
//    readers reached the WritePos read first, or went a whole lap further:
//    either way every value published up to that reading has been taken.
//  * full: ReadPos first, then WritePos. The slot after WritePos being
//    ReadPos means that the writers filled the ring up to the ReadPos read
//    first, or went laps further: either way all the room up to that reading
//    has been used.
// Seq_cst loads: after the sleeper's registration in the seq_cst order
// (Wake.h).
template <typename Ring>
inline bool CompactLooksEmpty(const Ring& R) noexcept {
    const uint32_t W = LowOf(R.H->Write.load(std::memory_order_seq_cst));
    return LowOf(R.H->Read.load(std::memory_order_seq_cst)) == W;
}

template <typename Ring>
inline bool CompactLooksFull(const Ring& R) noexcept {
    const uint32_t Rd = LowOf(R.H->Read.load(std::memory_order_seq_cst));
    return Next(R, LowOf(R.H->Write.load(std::memory_order_seq_cst))) == Rd;
}

// After the call that does not wait: a commit of the write side (a result
// above 0) wakes sleeping readers, one of the read side sleeping writers.
inline int32_t Inserted(int32_t Result, TWakeWords& Words, bool Shared) noexcept {
    if (Result > 0) {
        RB_PAUSE(PausePoint::InsertCommittedNotWoken);
        wake::AfterCommit(Words.Readers, Shared);
    }
    return Result;
}
inline int32_t Removed(int32_t Result, TWakeWords& Words, bool Shared) noexcept {
    if (Result > 0) wake::AfterCommit(Words.Writers, Shared);
    return Result;
}

// A sleeper's place in a direction's Sleepers word (Wake.h, steps 1 and the
// leaving); Wait.cpp.
class TSleeper {
public:
    TSleeper(TWakeDirection& D) noexcept : FD(D) {}
    ~TSleeper() { Leave(); }
    TSleeper(const TSleeper&) = delete;
    TSleeper& operator=(const TSleeper&) = delete;

    // Step 1: counted (once) in the era that stands, the deadline raised to
    // now + Slice + Margin at least; seq_cst.
    void Register() noexcept;
    // Takes the count back, if its era still stands.
    void Leave() noexcept;

private:
    TWakeDirection& FD;
    uint32_t FEra = 0;
    bool FCounted = false;
};

// The length of a sleep: Wake.h's slice, or the test build's.
std::chrono::nanoseconds WaitSlice() noexcept;

// A wait's deadline on the steady clock, Timeout (> 0) from now; the
// clock's end for a time-out beyond it.
std::chrono::steady_clock::time_point WaitDeadline(std::chrono::nanoseconds Timeout) noexcept;

// How long a waiting call spins, looking, before it sleeps: a few timed waits
// for a held side (SpinTimeout), about what a call and its retry cost under
// load.
inline constexpr uint32_t SpinLooks = 4;

// The waiting call: Try is the call that does not wait (its result is this
// call's when nonzero, Corrupt included); CanGoOn a look without a side
// that says whether Try may do something now, whose loads of the sides'
// words are seq_cst (Wake.h). Direction D is the one whose
// commits end this wait; Words holds the generation of WakeAll.
template <typename TryFn, typename LookFn>
int32_t WaitFor(TWakeWords& Words, TWakeDirection& D, bool Shared, std::chrono::nanoseconds Timeout, TryFn&& Try,
                LookFn&& CanGoOn) noexcept {
    int32_t R = Try();
    if (R != 0 || Timeout.count() <= 0) return R;
    // Acquire: pairs with WakeAll's add; a later WakeAll changes it.
    const uint32_t Generation = Words.GenerationWord().load(std::memory_order_acquire);
    const auto Ended = [&Words, Generation] {
        return Words.GenerationWord().load(std::memory_order_seq_cst) != Generation;
    };
    const auto Deadline = WaitDeadline(Timeout);

    // Spin, looking only: the sides' lines stay with the callers that move
    // them until there is something to do.
    const uint64_t SpinTicks = static_cast<uint64_t>(SpinLooks) * SpinTimeout.load(std::memory_order_relaxed);
    const uint64_t SpinStart = WaitCounter();
    do {
        if (Ended()) return 0;
        if (CanGoOn()) {
            R = Try();
            if (R != 0) return R;
        }
        lockfree::SpinPause();
    } while (WaitCounter() - SpinStart < SpinTicks);

    TSleeper Sleeper(D);
    for (;;) {
        RB_PAUSE(PausePoint::WaitWillRegister);
        Sleeper.Register();                                                   // 1
        const uint32_t Epoch = D.EpochWord().load(std::memory_order_seq_cst);  // 2
        if (Ended()) return 0;
        if (SecondLook() && CanGoOn()) {  // 3
            R = Try();
            if (R != 0) return R;
            continue;  // another caller was first: register and look again
        }
        const auto Now = std::chrono::steady_clock::now();
        if (Now >= Deadline) return Try();
        const auto Left = std::chrono::duration_cast<std::chrono::nanoseconds>(Deadline - Now);
        const auto Slice = WaitSlice();
        RB_PAUSE(PausePoint::WaitWillSleep);
        platform::futex::Wait(&D.Epoch.Word, Epoch, Left < Slice ? Left : Slice, Shared);  // 4
        if (Ended()) return 0;
        if (!SecondLook() && CanGoOn()) {
            // Without the look of 3, the only look is after a sleep.
            R = Try();
            if (R != 0) return R;
        }
    }
}

}  // namespace ringbuffer::protocol
