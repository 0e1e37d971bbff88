// The waking and the sleepers' registration of Wake.h.
#include <chrono>

#include "RingBuffer/PausePoints.h"
#include "RingBuffer/Wake.h"
#include "RingBuffer/WaitProtocol.h"
#include "platform/Futex.h"

namespace ringbuffer {

namespace {

// Whether Deadline lies at or before Now (coarse ms, modulo 2^32).
inline bool Passed(uint32_t Deadline, uint32_t Now) noexcept { return static_cast<int32_t>(Now - Deadline) >= 0; }

// The later of two deadlines.
inline uint32_t Later(uint32_t A, uint32_t B) noexcept { return static_cast<int32_t>(A - B) >= 0 ? A : B; }

// A new epoch, then every sleeper of D woken. Seq_cst: a sleeper that reads
// the new epoch sees the commit before it.
void Bump(TWakeDirection& D, bool Shared) noexcept {
    D.EpochWord().fetch_add(1, std::memory_order_seq_cst);
    CountWake();
    platform::futex::Wake(&D.Epoch.Word, Shared);
}

}  // namespace

namespace wake {

void WakeSleepers(TWakeDirection& D, uint64_t Seen, bool Shared) noexcept {
    const auto Word = D.SleepersWord();
    while (CountOf(Seen) != 0) {
        if (!Passed(DeadlineOf(Seen), platform::futex::MonotonicMs())) {
            Bump(D, Shared);
            return;
        }
        // Passed: whoever is counted is gone or late. A new era, nobody
        // counted; one wake for a late sleeper between its look and its sleep.
        if (Word.compare_exchange_strong(Seen, SleepersWord(0, EraOf(Seen) + 1, 0), std::memory_order_seq_cst,
                                         std::memory_order_seq_cst)) {
            Bump(D, Shared);
            return;
        }
        // Changed meanwhile: decide on the word as it stands.
    }
}

void WakeAll(TWakeWords& Words, bool Shared) noexcept {
    Words.GenerationWord().fetch_add(1, std::memory_order_seq_cst);
    Bump(Words.Readers, Shared);
    Bump(Words.Writers, Shared);
}

}  // namespace wake

namespace protocol {

void TSleeper::Register() noexcept {
    using namespace wake;
    const auto Word = FD.SleepersWord();
    uint64_t Seen = Word.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t Want = platform::futex::MonotonicMs() + SliceMs + MarginMs;
        // Cleared since we were counted: our count is gone with its era.
        const bool Counted = FCounted && EraOf(Seen) == FEra;
        const uint32_t Count = CountOf(Seen) + (Counted ? 0u : 1u);
        const uint32_t Deadline = CountOf(Seen) != 0 ? Later(DeadlineOf(Seen), Want) : Want;
        if (Word.compare_exchange_weak(Seen, SleepersWord(Deadline, EraOf(Seen), Count), std::memory_order_seq_cst,
                                       std::memory_order_relaxed)) {
            FEra = EraOf(Seen);
            FCounted = true;
            break;
        }
    }
    // Seq_cst, as the look's loads that follow: they see every commit before
    // this registration in the seq_cst order (Wake.h).
}

void TSleeper::Leave() noexcept {
    using namespace wake;
    if (!FCounted) return;
    FCounted = false;
    const auto Word = FD.SleepersWord();
    uint64_t Seen = Word.load(std::memory_order_relaxed);
    while (EraOf(Seen) == FEra && CountOf(Seen) != 0) {
        const uint32_t Count = CountOf(Seen) - 1;
        const uint64_t Next = Count == 0 ? SleepersWord(0, FEra, 0) : SleepersWord(DeadlineOf(Seen), FEra, Count);
        if (Word.compare_exchange_weak(Seen, Next, std::memory_order_seq_cst, std::memory_order_relaxed)) return;
    }
}

std::chrono::nanoseconds WaitSlice() noexcept {
#ifdef RB_PAUSE_POINTS
    if (const int64_t Ns = WaitSliceNsHook.load(std::memory_order_relaxed); Ns > 0) return std::chrono::nanoseconds(Ns);
#endif
    return std::chrono::milliseconds(wake::SliceMs);
}

std::chrono::steady_clock::time_point WaitDeadline(std::chrono::nanoseconds Timeout) noexcept {
    using Clock = std::chrono::steady_clock;
    const auto Now = Clock::now();
    if (Timeout >= Clock::time_point::max() - Now) return Clock::time_point::max();
    return Now + std::chrono::duration_cast<Clock::duration>(Timeout);
}

}  // namespace protocol

}  // namespace ringbuffer
