/*
 * Checks the lock-free building blocks one by one: compare-and-swap on 32, 64 and 128 bits, thread
 * ids, processor feature checks, the time stamp counter and the ring's slot count. Single-threaded
 * cases pin down both the returned result and what stands in memory after a swap or a refused
 * swap. The race tests then let threads, and on Linux also processes, contend for one word and
 * check that no success is lost and no half-written value is seen. Their workers wait on a shared
 * atomic so that they overlap, and totals are read once the workers have ended. The target
 * architecture decides which feature tests and 128-bit forms are compiled.
 */
#include "lockfree/LockFreePrimitives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "SystemThreadId.h"
#if defined(__linux__)
#include "ProcessTestSupport.h"
#endif

using namespace lockfree;

// Swapping 7 for 7 must report success although the word looks untouched, so a caller can't take
// an unchanged word as a sign of failure. The mismatch with 6 then leaves 7 standing, which the
// last swap relies on.
TEST(CompareAndSwap32, SwapsOnlyOnMatchAndEqualNewValueKeepsWord) {
    std::atomic<uint32_t> Word{7};
    EXPECT_TRUE(CompareAndSwap32(7, 7, Word));
    EXPECT_EQ(Word.load(), 7u);
    EXPECT_FALSE(CompareAndSwap32(6, 9, Word));
    EXPECT_EQ(Word.load(), 7u);
    EXPECT_TRUE(CompareAndSwap32(7, 9, Word));
    EXPECT_EQ(Word.load(), 9u);
}

// The pair under test holds (10, 20), and Swaps says whether these old halves should match it.
struct Cas64Case {
    uint32_t OldLow, OldHigh;
    bool Swaps;
};
// GoogleTest finds this overload by argument lookup and prints the case readably when a test
// fails.
void PrintTo(const Cas64Case& C, std::ostream* Os) {
    *Os << "old (" << C.OldLow << ", " << C.OldHigh << ")" << (C.Swaps ? " swaps" : " fails");
}

class CompareAndSwap64Halves : public ::testing::TestWithParam<Cas64Case> {};

// The new pair (11, 21) differs from the old one in both halves, so a swap that wrote just one of
// them would show up as (11, 20) or (10, 21).
TEST_P(CompareAndSwap64Halves, ComparesBothWordsAndWritesBothOrNeither) {
    const auto C = GetParam();
    Pair64 Pair{MakePair(10, 20)};
    EXPECT_EQ(CompareAndSwap64(C.OldLow, C.OldHigh, 11, 21, Pair), C.Swaps);
    EXPECT_EQ(Pair.load(), C.Swaps ? MakePair(11, 21) : MakePair(10, 20));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareAndSwap64Halves,
                         ::testing::Values(Cas64Case{10, 20, true},   // both match
                                           Cas64Case{10, 99, false},  // low only
                                           Cas64Case{99, 20, false},  // high only
                                           Cas64Case{99, 99, false}));

// Copies the raw bytes out instead of using the accessors, so it fixes the layout in memory and
// not just the arithmetic of packing. With the halves exchanged, Words[0] would read 0x55667788.
TEST(CompareAndSwap64, LowWordIsTheFirstFourBytes) {
    Pair64 Pair{0};
    ASSERT_TRUE(CompareAndSwap64(0, 0, 0x11223344u, 0x55667788u, Pair));
    uint64_t Raw = Pair.load();
    uint32_t Words[2];
    std::memcpy(Words, &Raw, 8);
    EXPECT_EQ(Words[0], 0x11223344u);
    EXPECT_EQ(Words[1], 0x55667788u);
}

// Many rounds of two threads racing from the same old value to different new
// ones: exactly one wins each round and the word holds the winner's value,
// both halves from the same thread.
TEST(CompareAndSwapRace, ExactlyOneWinnerPerRoundAndNoTornPair) {
    constexpr int Rounds = 2000;
    std::atomic<uint32_t> Word32{0};
    Pair64 Word64{0};
    // Starts below 0 so that both threads wait until round 0 has been set up.
    std::atomic<int> Round{-1};
    std::atomic<int> Ready{0};
    int Wins32[2] = {0, 0}, Wins64[2] = {0, 0};
    std::atomic<int> Finished{0};
    auto Body = [&](uint32_t Me) {
        for (int R = 0; R < Rounds; ++R) {
            while (Round.load() < R) std::this_thread::yield();
            // Bases lie 4 apart while a round writes only Base + 1 or Base + 2, so no round's
            // result can be mistaken for another's base. In round 3 the base is 12 and the threads
            // try to write 13 and 14.
            const uint32_t Base = static_cast<uint32_t>(R) * 4;
            if (CompareAndSwap32(Base, Base + 1 + Me, Word32)) ++Wins32[Me];
            // The high half carries the thread's number as 1000 or 1001, which lets the main
            // thread tell whether both halves came from the same writer.
            if (CompareAndSwap64(Base, Base, Base + 1 + Me, 1000 + Me, Word64)) ++Wins64[Me];
            // Counted only after both swaps, so a count of 2 means the words are settled for this
            // round.
            Ready.fetch_add(1);
        }
        Finished.fetch_add(1);
    };
    std::thread A(Body, 0u), B(Body, 1u);
    for (int R = 0; R < Rounds; ++R) {
        const uint32_t Base = static_cast<uint32_t>(R) * 4;
        Word32.store(Base);
        Word64.store(MakePair(Base, Base));
        Ready.store(0);
        // Must come last: it releases the threads, which need the fresh base in both words and a
        // Ready count of 0. Resetting Ready later could wipe out an arrival and leave the main
        // thread waiting for good.
        Round.store(R);
        while (Ready.load() < 2) std::this_thread::yield();
        const uint32_t W32 = Word32.load();
        const uint64_t W64 = Word64.load();
        ASSERT_TRUE(W32 == Base + 1 || W32 == Base + 2) << "round " << R;
        // Recovers the winner's number from the low half: with base 12, 14 gives 1. If nobody had
        // swapped, the unsigned subtraction would wrap to a huge number and fail the check for
        // less than 2.
        const uint32_t Winner = LowOf(W64) - Base - 1;
        ASSERT_LT(Winner, 2u) << "round " << R;
        ASSERT_EQ(HighOf(W64), 1000 + Winner) << "torn pair in round " << R;
    }
    A.join();
    B.join();
    // Each thread writes only its own element, so plain ints suffice once both threads are joined.
    // One win per round makes the sum equal to Rounds.
    EXPECT_EQ(Wins32[0] + Wins32[1], Rounds);
    EXPECT_EQ(Wins64[0] + Wins64[1], Rounds);
}

TEST(CompareAndSwapHigh, SwapsTheHighWordAndKeepsWhateverLowWordStands) {
    Pair64 Pair{MakePair(40, 3)};
    // The guess says low 24 while the pair holds 40. Only the high word 3 has to match, and
    // afterwards the guess carries the true low word, giving (40, 0).
    uint64_t Guess = MakePair(24, 3);  // stale low word: the swap still happens
    EXPECT_TRUE(CompareAndSwapHigh(Guess, 3, 0, Pair));
    EXPECT_EQ(Pair.load(), MakePair(40, 0));
    EXPECT_EQ(Guess, MakePair(40, 0));
    // Here the low word is right but the high word is 5 against a stored 0, so the swap must fail
    // and leave the pair alone.
    Guess = MakePair(40, 5);
    EXPECT_FALSE(CompareAndSwapHigh(Guess, 5, 7, Pair));
    EXPECT_EQ(Pair.load(), MakePair(40, 0));
}

TEST(CurrentThreadId, IsTheSystemIdAndDiffersBetweenLiveThreads) {
    const uint32_t Main = CurrentThreadId();
    EXPECT_EQ(Main, SystemThreadId());
    EXPECT_EQ(Main, CurrentThreadId());
    constexpr int N = 8;
    std::vector<uint32_t> Ids(N);
    std::atomic<int> Arrived{0};
    std::vector<std::thread> Threads;
    for (int I = 0; I < N; ++I)
        Threads.emplace_back([&, I] {
            Ids[I] = CurrentThreadId();
            EXPECT_EQ(Ids[I], SystemThreadId());
            // A system may give the id of an ended thread to a new one, so no thread may leave
            // before all have recorded theirs.
            Arrived.fetch_add(1);
            while (Arrived.load() < N) std::this_thread::yield();  // all alive at once
        });
    for (auto& T : Threads) T.join();
    std::set<uint32_t> Distinct(Ids.begin(), Ids.end());
    Distinct.insert(Main);
    // The main thread's id joins the set too, so 8 workers must give 9 different ids.
    EXPECT_EQ(Distinct.size(), static_cast<size_t>(N + 1));
}

#if defined(__x86_64__) || defined(__i386__)
// The mask with every bit but 26 set shows that no neighbouring flag is taken for SSE2. The last
// check does the same with this processor's real flags.
TEST(CpuHasSSE2, ReadsBit26OfEdx) {
    EXPECT_TRUE(CpuHasSSE2());  // every x86-64 processor has it
    EXPECT_TRUE(Sse2FlagSet(1u << 26));
    EXPECT_FALSE(Sse2FlagSet(~(1u << 26)));
    EXPECT_FALSE(Sse2FlagSet(CpuidFunction1Edx() & ~(1u << 26)));
}
#else
struct RefusalCase {
    unsigned long Hwcap, Needed;
    const char* Line;  // nullptr: fits
};
// The hex setting stays on the stream, so both masks are printed in hex.
void PrintTo(const RefusalCase& C, std::ostream* Os) {
    *Os << "hwcap " << std::hex << C.Hwcap << " needing " << C.Needed;
}

class CpuRefusalCases : public ::testing::TestWithParam<RefusalCase> {};

// A null result means the processor will do; otherwise the text of the message is compared, not
// its address. When both features are missing, LSE is the one reported.
TEST_P(CpuRefusalCases, RefusesWhatTheBuildNeedsAndTheProcessorLacks) {
    const auto C = GetParam();
    const char* Line = CpuRefusal(C.Hwcap, C.Needed);
    if (C.Line == nullptr)
        EXPECT_EQ(Line, nullptr);
    else
        EXPECT_STREQ(Line, C.Line);
}

constexpr const char* NoLse = "Error: CPU doesn't support the LSE atomics (ARMv8.1) this build uses";
constexpr const char* NoRcpc = "Error: CPU doesn't support LRCPC (ARMv8.3) this build uses";
INSTANTIATE_TEST_SUITE_P(
    Cases, CpuRefusalCases,
    ::testing::Values(RefusalCase{0, 0, nullptr},                                   // ARMv8.0 build, bare v8.0
                      RefusalCase{HwcapAtomics, HwcapAtomics, nullptr},             // v8.1 build, has LSE
                      RefusalCase{~HwcapAtomics, HwcapAtomics, NoLse},              // everything but LSE
                      RefusalCase{HwcapAtomics, HwcapAtomics | HwcapLrcpc, NoRcpc},
                      RefusalCase{0, HwcapAtomics | HwcapLrcpc, NoLse},             // the first missing
                      RefusalCase{HwcapUscat, HwcapAtomics, NoLse}));

TEST(CpuFitsQueue, ThisProcessorRunsThisBuild) {
    EXPECT_TRUE(CpuFitsQueue());
    EXPECT_EQ(CpuRefusal(CpuHwcaps(), BuildNeedsHwcaps), nullptr);
}
#endif

TEST(ReadTimeStampCounter, MovesForward) {
    const uint64_t A = ReadTimeStampCounter();
    const uint64_t B = ReadTimeStampCounter();
    // Equal readings are allowed. Subtracting unsigned and then reading the result as signed also
    // survives a wrap: from 2^64 - 1 to 1 the difference is 2.
    EXPECT_GE(static_cast<int64_t>(B - A), 0);
}

struct RingCountCase {
    uint32_t From, To;
    int32_t Size, Expected;
};
void PrintTo(const RingCountCase& C, std::ostream* Os) {
    *Os << "from " << C.From << " to " << C.To << " of size " << C.Size << " is " << C.Expected;
}

class RingCountCases : public ::testing::TestWithParam<RingCountCase> {};

// A ring of size 3 has 4 slots, one of them a gap that tells full from empty. From 40 to 24 is
// slot 2 to slot 0, so -2 modulo 4 gives 2.
TEST_P(RingCountCases, CountsSlotsForwardModuloSizePlusOne) {
    const auto C = GetParam();
    EXPECT_EQ(RingCount(C.From, C.To, C.Size), C.Expected);
}

// Positions are byte offsets: Slots[k] at 24 + 8k.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingCountCases,
    ::testing::Values(RingCountCase{24, 24, 3, 0},         // empty
                      RingCountCase{32, 24, 3, 3},         // Write at 0, Read at 1: full
                      RingCountCase{40, 24, 3, 2},         // Read at 2
                      RingCountCase{24, 48, 3, 3},         // Read at 0, Write at 3
                      RingCountCase{48, 40, 3, 3},         // gap just behind Read
                      RingCountCase{24, 32, 1, 1}, RingCountCase{32, 24, 1, 1},
                      RingCountCase{32, 32, 1, 0}));

#if defined(__x86_64__) || defined(__aarch64__)
// CompareAndSwap128, and on aarch64 each of its two forms on its own.
struct Cas128Form {
    const char* Name;
    bool (*Swap)(TQuad&, TQuad&, const TQuad&) noexcept;
    // Tested before Swap is called, because running an instruction the processor lacks would end
    // the whole test program.
    bool Available;
};
void PrintTo(const Cas128Form& F, std::ostream* Os) { *Os << F.Name; }

const Cas128Form Cas128Forms[] = {
    {"AsDispatched", CompareAndSwap128, true},
#if defined(__aarch64__)
    {"Exclusive", CompareAndSwap128Exclusive, true},
    {"Lse", CompareAndSwap128Lse, HasLseAtomics},
#endif
};

struct Cas128Case {
    TQuad Expected;
    bool Swaps;
};
void PrintTo(const Cas128Case& C, std::ostream* Os) {
    *Os << "expected (" << C.Expected.Lo << ", " << C.Expected.Hi << ")" << (C.Swaps ? " swaps" : " fails");
}

class CompareAndSwap128Cases : public ::testing::TestWithParam<std::tuple<Cas128Form, Cas128Case>> {};

TEST_P(CompareAndSwap128Cases, ComparesAllSixteenBytesAndHandsBackWhatItFound) {
    const auto [F, C] = GetParam();
    if (!F.Available) GTEST_SKIP() << "not on this processor";
    TQuad Quad{10, 20};
    TQuad Expected = C.Expected;
    EXPECT_EQ(F.Swap(Quad, Expected, TQuad{11, 21}), C.Swaps);
    EXPECT_EQ(Quad.Lo, C.Swaps ? 11u : 10u);
    EXPECT_EQ(Quad.Hi, C.Swaps ? 21u : 20u);
    // On success Expected is left as given (it is what was there); on
    // failure it is what was there.
    EXPECT_EQ(Expected.Lo, 10u);
    // One expectation serves both outcomes, since the quad held (10, 20) before the call either
    // way. A refused swap that left its wrong guess of 99 in place would fail here.
    EXPECT_EQ(Expected.Hi, 20u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareAndSwap128Cases,
                         ::testing::Combine(::testing::ValuesIn(Cas128Forms),
                                            ::testing::Values(Cas128Case{{10, 20}, true},    // both match
                                                              Cas128Case{{10, 99}, false},   // low only
                                                              Cas128Case{{99, 20}, false},   // high only
                                                              Cas128Case{{99, 99}, false})),
                         [](const auto& Info) {
                             const Cas128Case& C = std::get<1>(Info.param);
                             // The last parameter of Combine varies fastest, so the index modulo 4
                             // is the case's number within its form. It keeps the names of the
                             // three failing cases apart, and the 4 has to follow the number of
                             // cases listed.
                             return std::string(std::get<0>(Info.param).Name) + "_" +
                                    std::to_string(Info.index % 4) + (C.Swaps ? "_swaps" : "_fails");
                         });

class CompareAndSwap128Race : public ::testing::TestWithParam<Cas128Form> {};

// Three threads count one quad up together, each step a swap from the value
// it last saw: the low half counts, the high half is its complement. No
// step is lost (the count ends at the sum of the successes) and every failed
// swap hands back a quad whose halves belong together.
TEST_P(CompareAndSwap128Race, NoStepLostAndEveryFailedReadingIsOneUnit) {
    const Cas128Form F = GetParam();
    if (!F.Available) GTEST_SKIP() << "not on this processor";
    constexpr int Threads = 3;
    const int Steps = 2000 * RB_STRESS_SCALE;
    // The complement of 0 is all ones, so the quad obeys the rule Hi == ~Lo from the start.
    TQuad Quad{0, ~uint64_t{0}};
    std::atomic<int64_t> Torn{0};
    std::atomic<bool> Go{false};
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T)
        Workers.emplace_back([&] {
            while (!Go.load()) std::this_thread::yield();
            TQuad Seen{0, ~uint64_t{0}};
            for (int Done = 0; Done < Steps;) {
                // A failed swap refreshes Seen, so the loop needs no separate load. If one thread
                // has moved the quad from 0 to 1, another still expecting 0 fails, receives (1,
                // ~1) and tries for 2 next.
                if (F.Swap(Quad, Seen, TQuad{Seen.Lo + 1, ~(Seen.Lo + 1)})) {
                    ++Done;
                    // A successful swap leaves Seen at the old value, so the thread moves it on by
                    // hand; otherwise its next attempt would be bound to fail.
                    Seen = TQuad{Seen.Lo + 1, ~(Seen.Lo + 1)};
                } else if (Seen.Hi != ~Seen.Lo) {
                    Torn.fetch_add(1);
                }
            }
        });
    Go.store(true);
    for (auto& W : Workers) W.join();
    EXPECT_EQ(Torn.load(), 0);
    // Only successes count towards Steps, so at scale 1 the three threads must bring the count to
    // exactly 6000. Widening before the multiplication keeps the product in 64 bits.
    EXPECT_EQ(Quad.Lo, static_cast<uint64_t>(Threads) * Steps);
    EXPECT_EQ(Quad.Hi, ~Quad.Lo);
}

INSTANTIATE_TEST_SUITE_P(Forms, CompareAndSwap128Race, ::testing::ValuesIn(Cas128Forms),
                         [](const auto& Info) { return std::string(Info.param.Name); });

#if defined(__linux__)
// The same count between processes on one shared mapping: the swap must be
// one unit in memory, not only within a process (a sanitizer's runtime that
// carries a 16-byte atomic out under a lock of its own process loses steps
// here and nowhere else).
class CompareAndSwap128ProcessRace : public ::testing::TestWithParam<Cas128Form> {};

TEST_P(CompareAndSwap128ProcessRace, NoStepLostBetweenProcesses) {
    const Cas128Form F = GetParam();
    if (!F.Available) GTEST_SKIP() << "not on this processor";
    rbtest::proc::Watchdog Dog(120);
    constexpr int Children = 2;
    const int Steps = 20000 * RB_STRESS_SCALE;
    // Whatever the processes share or report has to live in this mapping, since a child's writes
    // to ordinary variables stay in that child.
    struct Shared {
        TQuad Quad{0, ~uint64_t{0}};
        std::atomic<int64_t> Torn{0};
        std::atomic<int> Ready{0};
    };
    rbtest::proc::SharedArea<Shared> S;
    rbtest::proc::ChildSet Set;
    std::vector<pid_t> Pids;
    for (int C = 0; C < Children; ++C)
        Pids.push_back(Set.Spawn([&] {
            S->Ready.fetch_add(1);
            // The children release each other, without a signal from the parent, so neither starts
            // counting before the other is running.
            while (S->Ready.load() < Children) {
            }
            TQuad Seen{0, ~uint64_t{0}};
            for (int Done = 0; Done < Steps;) {
                if (F.Swap(S->Quad, Seen, TQuad{Seen.Lo + 1, ~(Seen.Lo + 1)})) {
                    ++Done;
                    Seen = TQuad{Seen.Lo + 1, ~(Seen.Lo + 1)};
                } else if (Seen.Hi != ~Seen.Lo) {
                    // Tallied in shared memory for the parent to check, because an expectation
                    // failing inside a child would not be recorded in the parent's test result.
                    S->Torn.fetch_add(1);
                }
            }
            return rbtest::proc::ExitOk;
        }));
    for (const pid_t P : Pids) {
        int Status = 0;
        ASSERT_TRUE(Set.Reap(P, Status, 60'000)) << "child " << P << " did not end";
        // A child that crashed would also leave the count short, so its exit status is checked
        // first and names the cause.
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << rbtest::proc::Describe(Status);
    }
    EXPECT_EQ(S->Torn.load(), 0);
    // At scale 1 two children make 20000 steps each, so the count must end at 40000.
    EXPECT_EQ(S->Quad.Lo, static_cast<uint64_t>(Children) * Steps);
    EXPECT_EQ(S->Quad.Hi, ~S->Quad.Lo);
}

INSTANTIATE_TEST_SUITE_P(Forms, CompareAndSwap128ProcessRace, ::testing::ValuesIn(Cas128Forms),
                         [](const auto& Info) { return std::string(Info.param.Name); });
#endif
#endif
