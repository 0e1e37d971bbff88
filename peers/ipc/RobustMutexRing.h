#pragma once
// A ring of 32-bit values in a shared-memory segment
// (/dev/shm/robustmutex.<Segment>) under one pthread mutex that is
// process-shared and robust: what people write when they want a queue between
// processes that survives a process dying in the middle of a call.
//
// Robustness: when the holder dies (killed at any point), the next locker gets
// EOWNERDEAD, calls pthread_mutex_consistent and goes on. That is sound only
// because the ring is consistent at every instruction of a holder: a push
// writes the value into a free slot first and advances the write count last,
// in one store; a pop reads the value first and advances the read count last.
// A holder that dies before that store has changed nothing (a pop's value
// stays in the ring for the next reader); one that dies after it has done all
// of its call. The lock is the blocking pthread_mutex_lock, as people use it:
// a holder that is stopped (SIGSTOP, a debugger) or descheduled stops every
// other caller until it runs again.
//
// Waiting (PushWait, PopWait, WakeAll): two process-shared condition
// variables on the monotonic clock, NotEmpty and NotFull, as people add them
// to such a ring: a reader waits on NotEmpty while the ring is empty, a
// writer on NotFull while it is full; every push signals NotEmpty and every
// pop NotFull, after unlocking (a signal with no waiter costs no system
// call). WakeAll counts itself in the state and broadcasts both. A condition
// variable cannot be made robust: a waiter killed inside pthread_cond_wait
// stays counted in it, so a later signal may go to it and wake nobody, and
// whoever waits next sleeps until its time-out (the waits here are bounded).
//
// Against the segment's own memory: the length is kept in the handle and
// every slot index is taken modulo it, so no value found in the segment makes
// a call touch memory outside its mapping.
//
// Test seam: in a build with RB_PAUSE_POINTS (rb_ipc_peers_pausable), TryPush
// passes PausePoint::PeerLockHeld holding the lock, after it wrote the value
// and before it advances the write count.

#include <pthread.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "RingBuffer/RingBuffer.h"
#include "peers/ipc/IpcCommon.h"
#ifdef RB_PAUSE_POINTS
#include "RingBuffer/PausePoints.h"
#endif

namespace peers::ipc {

class RobustMutexRing {
public:
    static constexpr const char* Name = "robustmutex";
    static constexpr const char* Note =
        "ring under a process-shared robust pthread mutex (blocking lock): survives a holder killed "
        "(EOWNERDEAD, made consistent), not a holder stopped";

    static RobustMutexRing Create(const std::string& Segment, int32_t Length) {
        detail::CheckSegmentName(Name, Segment);
        if (Length < 1 || Length > ringbuffer::MaxLength)
            throw EIpcQueue(Name, Segment,
                            "length " + std::to_string(Length) + " is outside 1.." + std::to_string(ringbuffer::MaxLength));
        const std::string Sys = SystemName(Segment);
        detail::TMapping M = detail::CreateSegment(Name, Segment, Sys, BytesFor(Length));
        try {
            auto* S = new (static_cast<char*>(M.Address()) + StateOffset) TState{};
            pthread_mutexattr_t A;
            int E = ::pthread_mutexattr_init(&A);
            if (E == 0) {
                E = ::pthread_mutexattr_setpshared(&A, PTHREAD_PROCESS_SHARED);
                if (E == 0) E = ::pthread_mutexattr_setrobust(&A, PTHREAD_MUTEX_ROBUST);
                if (E == 0) E = ::pthread_mutex_init(&S->Mutex, &A);
                ::pthread_mutexattr_destroy(&A);
            }
            pthread_condattr_t C;
            if (E == 0 && (E = ::pthread_condattr_init(&C)) == 0) {
                E = ::pthread_condattr_setpshared(&C, PTHREAD_PROCESS_SHARED);
                if (E == 0) E = ::pthread_condattr_setclock(&C, CLOCK_MONOTONIC);
                if (E == 0) E = ::pthread_cond_init(&S->NotEmpty, &C);
                if (E == 0) E = ::pthread_cond_init(&S->NotFull, &C);
                ::pthread_condattr_destroy(&C);
            }
            if (E != 0) throw EIpcQueue(Name, Segment, std::string("cannot set up its mutex: ") + std::strerror(E));
            detail::Publish(M, Magic, Layout, Length);
        } catch (...) {
            detail::UnlinkSegment(Segment, Sys);
            throw;
        }
        return RobustMutexRing(std::move(M), Length);
    }

    static RobustMutexRing Open(const std::string& Segment) {
        detail::CheckSegmentName(Name, Segment);
        int64_t Length = 0;
        detail::TMapping M = detail::OpenSegment(Name, Segment, SystemName(Segment), Magic, Layout, 1,
                                                 ringbuffer::MaxLength, BytesFor, Length);
        return RobustMutexRing(std::move(M), static_cast<int32_t>(Length));
    }

    static void Unlink(const std::string& Segment) noexcept {
        if (!detail::ValidSegmentName(Segment)) return;
        detail::UnlinkSegment(Segment, SystemName(Segment));
    }

    RobustMutexRing(RobustMutexRing&& Other) noexcept
        : FMapping(std::move(Other.FMapping)),
          FState(std::exchange(Other.FState, nullptr)),
          FSlots(std::exchange(Other.FSlots, nullptr)),
          FLength(Other.FLength) {}
    RobustMutexRing& operator=(RobustMutexRing&& Other) noexcept {
        if (this != &Other) {
            FMapping = std::move(Other.FMapping);
            FState = std::exchange(Other.FState, nullptr);
            FSlots = std::exchange(Other.FSlots, nullptr);
            FLength = Other.FLength;
        }
        return *this;
    }
    RobustMutexRing(const RobustMutexRing&) = delete;
    RobustMutexRing& operator=(const RobustMutexRing&) = delete;
    ~RobustMutexRing() = default;  // the mapping unmaps; the mutex stays for the others

    // False when full, or when the mutex cannot be taken (ENOTRECOVERABLE).
    bool TryPush(int32_t V) noexcept { return Push(V, nullptr); }
    // False when empty, or when the mutex cannot be taken.
    bool TryPop(int32_t& V) noexcept { return Pop(V, nullptr); }

    // The same, waiting up to Timeout for room or a value; false also after
    // WakeAll.
    bool PushWait(int32_t V, std::chrono::nanoseconds Timeout) noexcept {
        const timespec Until = Deadline(Timeout);
        return Push(V, &Until);
    }
    bool PopWait(int32_t& V, std::chrono::nanoseconds Timeout) noexcept {
        const timespec Until = Deadline(Timeout);
        return Pop(V, &Until);
    }
    void WakeAll() noexcept {
        if (!Lock()) return;
        ++FState->Wakes;
        ::pthread_mutex_unlock(&FState->Mutex);
        ::pthread_cond_broadcast(&FState->NotEmpty);
        ::pthread_cond_broadcast(&FState->NotFull);
    }

    int32_t Capacity() const noexcept { return FLength; }

    // How often a locker found the holder dead and recovered the mutex, over
    // every process, since Create.
    uint64_t OwnerDeaths() noexcept {
        if (!Lock()) return 0;
        const uint64_t N = FState->OwnerDeaths;
        ::pthread_mutex_unlock(&FState->Mutex);
        return N;
    }

private:
    // Until: wait for room until then (monotonic clock); null: do not wait.
    bool Push(int32_t V, const timespec* Until) noexcept {
        if (!Lock()) return false;
        if (Until != nullptr && !WaitWhile(FState->NotFull, *Until, [&] {
                return FState->Write.load(std::memory_order_relaxed) - FState->Read.load(std::memory_order_relaxed) >=
                       static_cast<uint64_t>(FLength);
            }))
            return false;
        const uint64_t Read = FState->Read.load(std::memory_order_relaxed);
        const uint64_t Write = FState->Write.load(std::memory_order_relaxed);
        bool Pushed = false;
        if (Write - Read < static_cast<uint64_t>(FLength)) {
            FSlots[Write % static_cast<uint64_t>(FLength)] = V;
#ifdef RB_PAUSE_POINTS
            RB_PAUSE(ringbuffer::PausePoint::PeerLockHeld);
#endif
            // Last, and a release store so that neither the compiler nor the
            // processor moves the slot's write after it: a holder that dies
            // before this store has not pushed.
            FState->Write.store(Write + 1, std::memory_order_release);
            Pushed = true;
        }
        ::pthread_mutex_unlock(&FState->Mutex);
        if (Pushed) ::pthread_cond_signal(&FState->NotEmpty);
        return Pushed;
    }

    bool Pop(int32_t& V, const timespec* Until) noexcept {
        if (!Lock()) return false;
        if (Until != nullptr && !WaitWhile(FState->NotEmpty, *Until, [&] {
                return FState->Write.load(std::memory_order_relaxed) == FState->Read.load(std::memory_order_relaxed);
            }))
            return false;
        const uint64_t Read = FState->Read.load(std::memory_order_relaxed);
        const uint64_t Write = FState->Write.load(std::memory_order_relaxed);
        bool Popped = false;
        if (Write != Read) {
            V = FSlots[Read % static_cast<uint64_t>(FLength)];
            // Last, release: the slot's read comes first. A holder that dies
            // before this store leaves the value in the ring.
            FState->Read.store(Read + 1, std::memory_order_release);
            Popped = true;
        }
        ::pthread_mutex_unlock(&FState->Mutex);
        if (Popped) ::pthread_cond_signal(&FState->NotFull);
        return Popped;
    }

    // Holding the mutex: waits on Cond while Blocked() says so, until Until,
    // a WakeAll, or a mutex that cannot be taken again. True: go on (holding
    // the mutex; Blocked() may still hold, which the caller tells); false:
    // the mutex is not held any more.
    template <class Fn>
    bool WaitWhile(pthread_cond_t& Cond, const timespec& Until, Fn&& Blocked) noexcept {
        const uint64_t Wakes = FState->Wakes;
        while (Blocked() && FState->Wakes == Wakes) {
            const int E = ::pthread_cond_timedwait(&Cond, &FState->Mutex, &Until);
            if (E == EOWNERDEAD) {
                ::pthread_mutex_consistent(&FState->Mutex);
                ++FState->OwnerDeaths;
            } else if (E == ETIMEDOUT) {
                break;
            } else if (E != 0) {
                return false;  // ENOTRECOVERABLE: not held
            }
        }
        return true;
    }

    static timespec Deadline(std::chrono::nanoseconds Timeout) noexcept {
        timespec T{};
        ::clock_gettime(CLOCK_MONOTONIC, &T);
        const int64_t Ns = static_cast<int64_t>(T.tv_nsec) + Timeout.count() % 1'000'000'000;
        T.tv_sec += static_cast<time_t>(Timeout.count() / 1'000'000'000 + Ns / 1'000'000'000);
        T.tv_nsec = static_cast<long>(Ns % 1'000'000'000);
        return T;
    }

    // Behind the control block: the mutex, the counts and the condition
    // variables on their own lines (the counts are only touched under the
    // mutex), then the slots.
    struct TState {
        pthread_mutex_t Mutex;
        std::atomic<uint64_t> Read{0};   // values popped since Create
        std::atomic<uint64_t> Write{0};  // values pushed since Create
        uint64_t OwnerDeaths = 0;
        uint64_t Wakes = 0;  // WakeAll calls: a wait ends once it changed
        pthread_cond_t NotEmpty;
        pthread_cond_t NotFull;
    };
    static constexpr size_t StateBytes = (sizeof(TState) + 63) / 64 * 64;

    static constexpr char Magic[8] = "RbRobMx";
    static constexpr uint32_t Layout = 2;  // 2: the condition variables
    static constexpr size_t StateOffset = sizeof(detail::TControl);
    static constexpr size_t SlotsOffset = StateOffset + StateBytes;

    static uint64_t BytesFor(int64_t Length) noexcept { return SlotsOffset + static_cast<uint64_t>(Length) * 4; }
    static std::string SystemName(const std::string& Segment) { return "robustmutex." + Segment; }

    RobustMutexRing(detail::TMapping&& M, int32_t Length) noexcept
        : FMapping(std::move(M)),
          FState(reinterpret_cast<TState*>(static_cast<char*>(FMapping.Address()) + StateOffset)),
          FSlots(reinterpret_cast<int32_t*>(static_cast<char*>(FMapping.Address()) + SlotsOffset)),
          FLength(Length) {}

    // Takes the mutex. A dead holder's EOWNERDEAD is recovered on the spot:
    // the ring is consistent whatever instruction the holder died at.
    bool Lock() noexcept {
        const int E = ::pthread_mutex_lock(&FState->Mutex);
        if (E == 0) return true;
        if (E == EOWNERDEAD) {
            ::pthread_mutex_consistent(&FState->Mutex);
            ++FState->OwnerDeaths;
            return true;
        }
        return false;  // ENOTRECOVERABLE, or a mutex that is not one any more
    }

    detail::TMapping FMapping;
    TState* FState = nullptr;
    int32_t* FSlots = nullptr;
    int32_t FLength = 0;
};

}  // namespace peers::ipc
