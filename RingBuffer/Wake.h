#pragma once
// The words that the waiting calls (RemoveWait, InsertWait, RemoveManyWait,
// InsertManyWait, WakeAll) sleep on, and the rule by which every commit wakes
// them. Each queue has one TWakeWords: a member of TkoRingBuffer and
// TkoSplitRingBuffer (the ring's block keeps its layout), and a part of the
// segment for TkoSharedRingBuffer (SharedRingBuffer.h, segment layout 3).
//
// Two directions, each with two words:
//  * Readers: readers that wait for a value; woken after a commit of the
//    write side (Insert, InsertMany and their waiting forms).
//  * Writers: writers that wait for room; woken after a commit of the read
//    side.
//  Epoch     a 32-bit counter, the word a sleeper sleeps on (futex(2),
//            WaitOnAddress; platform/Futex.h). A waker adds 1 and wakes all.
//  Sleepers  a 64-bit word (Deadline: 32 | Era: 12 | Count: 20):
//              Count     sleepers known in this era;
//              Deadline  a coarse monotonic time in ms (platform::futex::
//                        MonotonicMs, modulo 2^32) until which they count;
//              Era       how many times a waker found the deadline passed
//                        and cleared the word (modulo 2^12).
//            Count 0 means nobody: the whole word is then (0, Era, 0).
// and one for both:
//  Generation  counts WakeAll calls. Every wait reads it at its start and
//            returns 0 once it differs.
// Each word lies on a line of its own (WakeLine bytes): the commits only ever
// read Sleepers, and nobody writes it while nobody waits, so the line stays
// shared in every cache and the calls that exist pay one load that hits.
//
// A sleeper (the wait loop in WaitProtocol.h), after a short spin that only
// looks at the positions:
//   1. register: a seq_cst compare-and-swap of Sleepers that counts it (once
//      per wait, in the era it last saw) and raises Deadline to at least
//      now + Slice + Margin;
//   2. read Epoch (seq_cst);
//   3. look at the queue again, without taking a side (seq_cst loads of the
//      positions); if it can go on, try;
//   4. sleep on Epoch while it holds the value read in 2, for at most one
//      Slice (and no longer than the wait's own time-out);
//   then again from 1, until the time-out, a result or a WakeAll. On leaving
//   it takes its count back (a compare-and-swap), if its era still stands.
// A waker, after its commit (AfterCommit):
//   one seq_cst load of Sleepers. Count 0: done (the only cost while nobody
//   waits: no store, no system call). Deadline ahead: add 1 to Epoch and
//   wake all. Deadline passed: every sleeper counted there has failed to
//   renew it for longer than Margin, so it is dead, stopped, or late; clear
//   the word to (0, Era + 1, 0) by a compare-and-swap from the value read,
//   and (once, by the waker whose swap succeeded) add 1 to Epoch and wake
//   all, for a late sleeper that may be between its look and its sleep.
//
// No lost wake-up. Take a sleeper that registers (1: a seq_cst read-modify-
// write R of Sleepers) and then looks (3: seq_cst loads), and a waker whose
// commit C (a seq_cst read-modify-write of its side's word) is followed by
// its seq_cst load L of Sleepers. All of these are in the one total order S
// of seq_cst operations, each thread's in its program order:
//  * L after R: L reads R's write or a later one, and every later write keeps
//    the sleeper counted (registrations, other sleepers leaving) unless a
//    waker cleared the word, which it does only once the deadline that R
//    set has passed: the sleeper is then late (see the last paragraph). So
//    the waker adds 1 to Epoch after its commit. If the sleeper's read of
//    Epoch (2) came before that add, its sleep (4) sees the value changed or
//    is woken by the wake that follows the add (futex: the comparison and
//    the queueing are one step against a wake). If it came after, it read
//    the add (seq_cst), which follows the commit, so the look (3) sees the
//    commit.
//  * L before R: then C precedes the look's loads in S (C, L, R, the look),
//    and a seq_cst load sees the last write before it in S or a later one
//    (C++20 [atomics.order]): it sees C. The look finds the value (or sees
//    that another reader took it) and does not sleep for it.
// The looks are written to conclude "empty" (or "full") only from a reading
// of the side that the waker commits made in the look, compared so that
// "empty" means that every value published up to that reading was taken
// (WaitProtocol.h, SplitProtocol.h). The compact layout's commits are
// seq_cst compare-and-swaps; the split layout's 16-byte swap is a full
// barrier on both processors (lockfree::CompareAndSwap128), which orders it
// before the later seq_cst load as a seq_cst swap would be, and a seq_cst
// load (x86 `mov` after a locked instruction; aarch64 `ldar`) is not
// served before the sleeper's seq_cst swap of Sleepers.
// The one way to miss a wake is the clearing case above when the sleeper was
// delayed between 1 and 4 by more than Margin (preempted, stopped): then the
// wake it missed costs it at most one Slice, after which it looks again.
// model/wait.pml checks this in SPIN (model/README.md, "The waiting calls"),
// with the mutants that drop the look of 3 or move 2 or the waker's load.
//
// Killed and stopped processes. Nothing here is held: no word makes anyone
// wait for its writer.
//  * A waker killed (or stopped) between its commit and its wake: the value
//    is in the queue, and every sleeper looks again after at most one Slice.
//  * A sleeper killed or stopped while counted: it no longer renews the
//    deadline, so within Slice + Margin of its last renewal (plus the coarse
//    clock's tick) the first waker clears the word, pays one wake, and later
//    commits pay nothing. Live sleepers that share the word renew it, so the
//    dead one's count lasts only while someone really waits.
//  * A sleeper that comes back after its era was cleared (it was stopped, or
//    late) is no longer counted: it registers anew and never takes back a
//    count that is not its own (its era no longer stands). After 4,096 clears
//    an era repeats; a sleeper stopped through all of them may take back
//    another's count, which costs that other at most one Slice.
//  * Anyone who can write the segment can write these words: garbage there
//    costs wake calls or Slice-long sleeps, never memory outside the mapping
//    and never a value.
//
// The clock is the system's monotonic clock, which all processes of a
// machine share, except across Linux time namespaces: processes that share a
// segment must share the time namespace too, as they share the PID one;
// otherwise deadlines may look passed or far ahead (the same bounded costs).

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ringbuffer {

inline constexpr uint32_t WakeLine = 128;

struct alignas(WakeLine) TWakeLine64 {
    uint64_t Word;
};
struct alignas(WakeLine) TWakeLine32 {
    uint32_t Word;
};

struct TWakeDirection {
    TWakeLine64 Sleepers;
    TWakeLine32 Epoch;

    std::atomic_ref<uint64_t> SleepersWord() noexcept { return std::atomic_ref<uint64_t>(Sleepers.Word); }
    std::atomic_ref<uint32_t> EpochWord() noexcept { return std::atomic_ref<uint32_t>(Epoch.Word); }
};

// All zero is the state of a new queue: nobody waits, epoch and generation 0.
struct TWakeWords {
    TWakeDirection Readers;  // waiting for a value
    TWakeDirection Writers;  // waiting for room
    TWakeLine32 Generation;  // WakeAll calls

    std::atomic_ref<uint32_t> GenerationWord() noexcept { return std::atomic_ref<uint32_t>(Generation.Word); }
};
static_assert(sizeof(TWakeWords) == 5 * WakeLine, "each wake word on a line of its own");
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free && std::atomic_ref<uint32_t>::is_always_lock_free,
              "the wake words are shared between processes");

namespace wake {

// The parts of Sleepers.
constexpr uint32_t CountOf(uint64_t W) noexcept { return static_cast<uint32_t>(W & 0xFFFFFu); }
constexpr uint32_t EraOf(uint64_t W) noexcept { return static_cast<uint32_t>((W >> 20) & 0xFFFu); }
constexpr uint32_t DeadlineOf(uint64_t W) noexcept { return static_cast<uint32_t>(W >> 32); }
constexpr uint64_t SleepersWord(uint32_t Deadline, uint32_t Era, uint32_t Count) noexcept {
    return (static_cast<uint64_t>(Deadline) << 32) | (static_cast<uint64_t>(Era & 0xFFFu) << 20) | (Count & 0xFFFFFu);
}

// How long a sleeper sleeps at most before it looks again, between threads
// and between processes alike; and how long past that its registration
// stands. A dead sleeper's cost ends within Slice + Margin.
inline constexpr uint32_t SliceMs = 10;
inline constexpr uint32_t MarginMs = 100;

// The rest of AfterCommit, when Seen counts sleepers (Wait.cpp).
void WakeSleepers(TWakeDirection& D, uint64_t Seen, bool Shared) noexcept;

// After a commit that may end waits of direction D. Seq_cst: kept behind the
// commit's write (see the argument above).
inline void AfterCommit(TWakeDirection& D, bool Shared) noexcept {
    const uint64_t W = D.SleepersWord().load(std::memory_order_seq_cst);
    if (__builtin_expect(CountOf(W) != 0, 0)) WakeSleepers(D, W, Shared);
}

// WakeAll: a new generation, then both directions woken.
void WakeAll(TWakeWords& Words, bool Shared) noexcept;

// A waiting call's time-out from any duration: rounded up to whole
// nanoseconds (a wait never ends early for the rounding), held to what
// nanoseconds can say, and a NaN as zero (try once).
template <class Rep, class Period>
constexpr std::chrono::nanoseconds WaitTimeout(std::chrono::duration<Rep, Period> Timeout) noexcept {
    using Exact = std::chrono::duration<long double, std::nano>;
    const Exact T = Timeout;
    if (!(T == T)) return std::chrono::nanoseconds(0);
    if (T >= Exact(static_cast<long double>(std::chrono::nanoseconds::max().count())))
        return std::chrono::nanoseconds::max();
    if (T <= Exact(static_cast<long double>(std::chrono::nanoseconds::min().count())))
        return std::chrono::nanoseconds::min();
    auto N = std::chrono::duration_cast<std::chrono::nanoseconds>(T);
    if (Exact(N) < T) ++N;
    return N;
}

// The waiting calls for any std::chrono duration, on a queue class Q that
// declares them for std::chrono::nanoseconds: each rounds its time-out by
// WaitTimeout and calls Q's own. Q names these with using-declarations, as
// its own declarations hide them; a nanoseconds time-out then takes Q's own
// call directly.
template <class Q>
class TAnyDurationWaits {
public:
    template <class Rep, class Period>
    int32_t RemoveWait(int32_t& Value, std::chrono::duration<Rep, Period> Timeout) noexcept {
        return Self().RemoveWait(Value, WaitTimeout(Timeout));
    }
    template <class Rep, class Period>
    int32_t InsertWait(int32_t Value, std::chrono::duration<Rep, Period> Timeout) noexcept {
        return Self().InsertWait(Value, WaitTimeout(Timeout));
    }
    template <class Rep, class Period>
    int32_t RemoveManyWait(int32_t* Values, int32_t Max, std::chrono::duration<Rep, Period> Timeout) noexcept {
        return Self().RemoveManyWait(Values, Max, WaitTimeout(Timeout));
    }
    template <class Rep, class Period>
    int32_t InsertManyWait(const int32_t* Values, int32_t N, std::chrono::duration<Rep, Period> Timeout) noexcept {
        return Self().InsertManyWait(Values, N, WaitTimeout(Timeout));
    }

private:
    Q& Self() noexcept { return static_cast<Q&>(*this); }
};

}  // namespace wake

}  // namespace ringbuffer
