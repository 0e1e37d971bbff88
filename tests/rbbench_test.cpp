// rbbench's harness: the window's run controller and thread bodies over every
// queue of peers/ with --verify; planted faults that --verify must
// report; --freeze with a planted stop; the JSON file; the --compare table;
// the stall monitor's judgement.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <new>
#include <fstream>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PeerTestSupport.h"
#include "PlantedFaults.h"
#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SplitRingBuffer.h"
#include "cli/Bench.h"
#include "cli/report/Format.h"
#include "cli/run/Run.h"
#include "cli/measure/freeze/StallMonitor.h"
#include "peers/Peers.h"
#include "peers/Waiting.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Interrupt.h"
#include "platform/Text.h"
#include "testbench/TestState.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>
#undef PostMessage
#else
#include <filesystem>
#endif

namespace {

// The threads of this process, as the system counts them.
size_t ThreadCount() {
    size_t N = 0;
#if defined(_WIN32)
    const HANDLE Snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (Snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 E{};
    E.dwSize = sizeof E;
    const DWORD Self = ::GetCurrentProcessId();
    for (BOOL More = ::Thread32First(Snapshot, &E); More; More = ::Thread32Next(Snapshot, &E))
        N += E.th32OwnerProcessID == Self;
    ::CloseHandle(Snapshot);
#else
    std::error_code Error;
    for (std::filesystem::directory_iterator It("/proc/self/task", Error), End; !Error && It != End; It.increment(Error))
        ++N;
#endif
    return N;
}

using rbbench::TRunPlan;
using rbbench::TRunRecord;

class HarnessTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ringbuffer::SpinTimeout.load() == 0) ringbuffer::StartupRingBufferModule();
        platform::QueryPerformanceFrequency(testbench::Frequency);
    }

    static TRunPlan Plan(int32_t W, int32_t R, int32_t Length, int32_t N, bool Verify = true) {
        TRunPlan P;
        P.Settings = testbench::TRunSettings{W, R, Length, N};
        P.Verify = Verify;
        return P;
    }
};

// Whether Text is Pattern, where each '#' in Pattern stands for one or more
// digits.
bool Matches(const std::string& Text, const std::string& Pattern) {
    size_t T = 0;
    for (const char P : Pattern) {
        if (P != '#') {
            if (T >= Text.size() || Text[T] != P) return false;
            ++T;
            continue;
        }
        // A number: digits, grouped or not ("21,601").
        const auto Digit = [&](size_t I) { return I < Text.size() && Text[I] >= '0' && Text[I] <= '9'; };
        const size_t Start = T;
        while (Digit(T) || (T > Start && (Text[T] == ',' || Text[T] == '.') && Digit(T + 1))) ++T;
        if (T == Start) return false;
    }
    return T == Text.size();
}

std::vector<std::string> Words(const std::string& Line) {
    std::vector<std::string> W;
    std::istringstream In(Line);
    for (std::string S; In >> S;) W.push_back(S);
    return W;
}

// The figures of a finished run that every run must show, whatever the queue.
void ExpectWholeRun(const TRunRecord& R, int32_t W, int32_t Readers, int32_t N) {
    const int64_t Total = int64_t{W} * N;
    EXPECT_EQ(R.TotalWritten, Total);
    EXPECT_EQ(R.TotalRead, Total);
    ASSERT_EQ(R.Writers.size(), static_cast<size_t>(W));
    ASSERT_EQ(R.Readers.size(), static_cast<size_t>(Readers));
    int64_t Read = 0;
    for (int32_t I = 0; I < W; ++I) {
        EXPECT_EQ(R.Writers[I].Number, I + 1);
        EXPECT_EQ(R.Writers[I].MsgCount, N);
    }
    for (int32_t I = 0; I < Readers; ++I) {
        EXPECT_EQ(R.Readers[I].Number, I + 1);
        Read += R.Readers[I].MsgCount;
    }
    EXPECT_EQ(Read, Total);
    ASSERT_FALSE(R.Log.empty());
    EXPECT_EQ(R.Log[1].rfind("Starting test number: ", 0), 0u);
    EXPECT_NE(std::find(R.Log.begin(), R.Log.end(), "Test stoped!"), R.Log.end());
}

// ---- every peer through the harness -----------------------------------------

struct Shape {
    int32_t Writers, Readers, Length;
};

struct PeerCase {
    std::string Name;
    peers::Fit (*FitFor)(int32_t Length, int Writers);
    TRunRecord (*Run)(const TRunPlan&);
};

void PrintTo(const PeerCase& C, std::ostream* Os) { *Os << C.Name; }
void PrintTo(const Shape& S, std::ostream* Os) {
    *Os << S.Writers << " writers, " << S.Readers << " readers, length " << S.Length;
}

template <class Q>
TRunRecord RunPeer(const TRunPlan& P) {
    return rbbench::RunQueue<Q>(P, rbbench::DefaultMaker<Q>(), nullptr);
}

std::vector<PeerCase> CheckedPeers() {
    std::vector<PeerCase> Cases;
    peers::ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        if constexpr (rbtest::CheckedHere<Q>) Cases.push_back({Q::Name, &Q::FitFor, &RunPeer<Q>});
    });
    return Cases;
}

class EveryPeer : public HarnessTest, public testing::WithParamInterface<std::tuple<PeerCase, Shape>> {};

TEST_P(EveryPeer, MovesEveryValueExactlyOnceThroughTheHarness) {
    const auto& [Peer, S] = GetParam();
    const peers::Fit F = Peer.FitFor(S.Length, S.Writers);
    if (!F.Runs()) GTEST_SKIP() << Peer.Name << " refuses length " << S.Length << ": " << F.Note;
    const int32_t N = 100 * RB_STRESS_SCALE;

    const TRunRecord R = Peer.Run(Plan(S.Writers, S.Readers, S.Length, N));

    EXPECT_EQ(R.Queue, Peer.Name);
    ExpectWholeRun(R, S.Writers, S.Readers, N);
    ASSERT_TRUE(R.Check);
    EXPECT_EQ(R.Check->Received, int64_t{S.Writers} * N);
    EXPECT_TRUE(R.Check->ExactlyOnce()) << testing::PrintToString(R.Check->Details);
    if (R.KeepsWriterOrder) {
        EXPECT_EQ(R.Check->OutOfOrder, 0) << testing::PrintToString(R.Check->Details);
    }
    EXPECT_FALSE(R.Failed());
}

INSTANTIATE_TEST_SUITE_P(Peers, EveryPeer,
                         testing::Combine(testing::ValuesIn(CheckedPeers()),
                                          testing::Values(Shape{1, 1, 1}, Shape{2, 2, 2}, Shape{4, 1, 1000},
                                                          Shape{3, 3, 16}, Shape{8, 8, 64})),
                         [](const auto& Info) {
                             const Shape& S = std::get<1>(Info.param);
                             return rbtest::Identifier(std::get<0>(Info.param).Name) + "_" + std::to_string(S.Writers) + "w" +
                                    std::to_string(S.Readers) + "r_len" + std::to_string(S.Length);
                         });

// Batches (--batch): writers offer their values in calls of Batch, readers
// take up to Batch a call; every value still arrives exactly once and in its
// writer's order, over ours (InsertMany), moodycamel (its bulk calls) and a
// queue without batch calls (the mutex ring: single calls in a loop). The
// shapes: a batch shorter than the queue, one longer (a batch inserts what
// fits, and the rest follows), one longer than the values per writer.
struct BatchShape {
    int32_t Writers, Readers, Length, Batch;
};
void PrintTo(const BatchShape& S, std::ostream* Os) {
    *Os << S.Writers << " writers, " << S.Readers << " readers, length " << S.Length << ", batch " << S.Batch;
}

std::vector<PeerCase> BatchedPeers() {
    std::vector<PeerCase> Cases;
    for (const auto& C : CheckedPeers())
        if (C.Name == "ours" || C.Name == "moodycamel" || C.Name == "mutex") Cases.push_back(C);
    return Cases;
}

class BatchedPeer : public HarnessTest, public testing::WithParamInterface<std::tuple<PeerCase, BatchShape>> {};

TEST_P(BatchedPeer, MovesEveryValueExactlyOnceInWriterOrder) {
    const auto& [Peer, S] = GetParam();
    const int32_t N = S.Batch > 100 ? 1000 : 100 * RB_STRESS_SCALE;
    TRunPlan P = Plan(S.Writers, S.Readers, S.Length, N);
    P.Settings.Batch = S.Batch;

    const TRunRecord R = Peer.Run(P);

    ExpectWholeRun(R, S.Writers, S.Readers, N);
    EXPECT_EQ(R.Batch, S.Batch);
    ASSERT_TRUE(R.Check);
    EXPECT_EQ(R.Check->Received, int64_t{S.Writers} * N);
    EXPECT_TRUE(R.Check->ExactlyOnce()) << testing::PrintToString(R.Check->Details);
    EXPECT_EQ(R.Check->OutOfOrder, 0) << testing::PrintToString(R.Check->Details);
    EXPECT_FALSE(R.Failed());
    EXPECT_NE(std::find(R.Log.begin(), R.Log.end(), "Batches of up to " + platform::FormatCount(S.Batch) +
                                                        " values per call;"),
              R.Log.end());
}

INSTANTIATE_TEST_SUITE_P(Peers, BatchedPeer,
                         testing::Combine(testing::ValuesIn(BatchedPeers()),
                                          testing::Values(BatchShape{2, 2, 16, 8}, BatchShape{4, 1, 1000, 32},
                                                          BatchShape{3, 2, 5, 32}, BatchShape{1, 1, 64, 3000})),
                         [](const auto& Info) {
                             const BatchShape& S = std::get<1>(Info.param);
                             return rbtest::Identifier(std::get<0>(Info.param).Name) + "_" + std::to_string(S.Writers) + "w" +
                                    std::to_string(S.Readers) + "r_len" + std::to_string(S.Length) + "_batch" +
                                    std::to_string(S.Batch);
                         });

// --wait: readers, and writers when the queue is full, make the queue's
// waiting calls (peers/Waiting.h); every queue that has them moves every
// value exactly once and in its writer's order, each removal went through a
// waiting call, and the counts of the calls hold together. Short queues make
// writers wait for room; more readers than values at a time make readers
// sleep; the last writer's wake ends the readers that wait.
std::vector<PeerCase> WaitingPeers() {
    std::vector<PeerCase> Cases;
    peers::ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        if constexpr (peers::CanWait<Q> && rbtest::CheckedHere<Q>)
            Cases.push_back({Q::Name, &Q::FitFor, &RunPeer<peers::Waiting<Q>>});
    });
    return Cases;
}

class WaitingPeer : public HarnessTest, public testing::WithParamInterface<std::tuple<PeerCase, Shape>> {};

TEST_P(WaitingPeer, MovesEveryValueExactlyOnceInWriterOrder) {
    const auto& [Peer, S] = GetParam();
    const peers::Fit F = Peer.FitFor(S.Length, S.Writers);
    if (!F.Runs()) GTEST_SKIP() << Peer.Name << " refuses length " << S.Length << ": " << F.Note;
    const int32_t N = 100 * RB_STRESS_SCALE;
    TRunPlan P = Plan(S.Writers, S.Readers, S.Length, N);
    P.Wait = true;

    const TRunRecord R = Peer.Run(P);

    EXPECT_EQ(R.Queue, Peer.Name);
    EXPECT_TRUE(R.Wait);
    ExpectWholeRun(R, S.Writers, S.Readers, N);
    ASSERT_TRUE(R.Check);
    EXPECT_TRUE(R.Check->ExactlyOnce()) << testing::PrintToString(R.Check->Details);
    EXPECT_EQ(R.Check->OutOfOrder, 0) << testing::PrintToString(R.Check->Details);
    int64_t ReaderCalls = 0;
    for (const auto& T : R.Readers) {
        ReaderCalls += T.WaitCalls;
        EXPECT_LE(T.WaitSlept, T.WaitMissed);
        EXPECT_LE(T.WaitMissed, T.WaitCalls);
        EXPECT_GE(T.CpuSeconds, 0);
    }
    // Every value came out of a waiting call; the calls that came back empty
    // (the end, a bound passed) besides.
    EXPECT_GE(ReaderCalls, R.TotalRead);
    int64_t WriterCalls = 0;
    for (const auto& T : R.Writers) WriterCalls += T.WaitCalls;
    EXPECT_GE(WriterCalls, R.TotalWritten);
}

INSTANTIATE_TEST_SUITE_P(Peers, WaitingPeer,
                         testing::Combine(testing::ValuesIn(WaitingPeers()),
                                          testing::Values(Shape{1, 1, 1}, Shape{4, 1, 2}, Shape{2, 3, 16},
                                                          Shape{3, 3, 1000})),
                         [](const auto& Info) {
                             const Shape& S = std::get<1>(Info.param);
                             return rbtest::Identifier(std::get<0>(Info.param).Name) + "_" + std::to_string(S.Writers) + "w" +
                                    std::to_string(S.Readers) + "r_len" + std::to_string(S.Length);
                         });

// --wait --compare: the queues without a blocking call say so and do not
// run; the others' runs carry the processor time and the waits in the JSON
// and the table. --idle-seconds: the readers wait on an empty queue first,
// and their processor time over it is reported.
TEST_F(HarnessTest, WaitingCompareReportsProcessorTimeAndWaits) {
    const std::string Path = testing::TempDir() + "rbbench_test_wait.json";
    std::ostringstream Out, Err;
    ASSERT_EQ(rbbench::BenchMain({"--compare", "--wait", "--writers", "2", "--readers", "1", "--length", "16",
                                  "--links", "2000", "--verify", "--settle", "0", "--idle-seconds", "0.2", "--json",
                                  Path},
                                 Out, Err),
              0)
        << Err.str() << Out.str();
    std::ifstream File(Path);
    const nlohmann::json J = nlohmann::json::parse(File);
    std::remove(Path.c_str());
    EXPECT_EQ(J["options"]["wait"], true);
    EXPECT_EQ(J["options"]["idle_seconds"], 0.2);
    std::set<std::string> Ran;
    for (const auto& Run : J["runs"]) {
        Ran.insert(Run["queue"]);
        EXPECT_EQ(Run["wait"], true);
        const auto& C = Run["cpu"];
        const double Readers = C["readers_seconds"], Writers = C["writers_seconds"];
        EXPECT_GE(Readers, 0);
        EXPECT_GE(Writers, 0);
        // The figures are made of the same seconds.
        EXPECT_NEAR(C["seconds_per_million_values"].get<double>(),
                    (Readers + Writers) / (Run["total_read"].get<double>() / 1e6), 1e-9);
        EXPECT_NEAR(C["readers_share"].get<double>(), Readers / Run["seconds"].get<double>(), 1e-9);
        double ThreadSum = 0;
        for (const auto& T : Run["readers"]) ThreadSum += T["cpu_seconds"].get<double>();
        EXPECT_NEAR(ThreadSum, Readers, 1e-9);
        // The idle wait is part of the run.
        EXPECT_GE(Run["seconds"].get<double>(), 0.2);
        const auto& W = C["waits"];
        ASSERT_TRUE(W.is_object()) << Run["queue"];
        EXPECT_GE(W["reader_calls"].get<int64_t>(), Run["total_read"].get<int64_t>());
        EXPECT_LE(W["reader_slept"].get<int64_t>(), W["reader_missed"].get<int64_t>());
        // An idle reader waited on an empty queue: some of its calls slept.
        EXPECT_GT(W["reader_slept"].get<int64_t>(), 0) << Run["queue"];
        EXPECT_EQ(Run["verify"]["passed"], true);
    }
    peers::ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        EXPECT_EQ(Ran.count(Q::Name), peers::CanWait<Q> ? 1u : 0u) << Q::Name;
    });
    EXPECT_NE(Out.str().find("cannot run this setting: no blocking call (--wait)"), std::string::npos) << Out.str();
    EXPECT_NE(Out.str().find("rd slept"), std::string::npos) << Out.str();
}

// A run without --wait polls: its readers make no waiting call, and their
// processor time is still measured.
TEST_F(HarnessTest, APollingRunMakesNoWaitingCall) {
    TRunPlan P = Plan(1, 1, 16, 1000);
    P.IdleSeconds = 0.1;
    const TRunRecord R = rbbench::RunNamed("ours", P, nullptr);
    ASSERT_EQ(R.Readers.size(), 1u);
    EXPECT_EQ(R.Readers[0].WaitCalls, 0);
    // It polled through the idle wait: it spent processor time.
    EXPECT_GT(R.Readers[0].CpuSeconds, 0);
}

// An unverified run of ours through the harness is the window's run: the
// same log and the same figures, with the plain values 1..N.
TEST_F(HarnessTest, AnUnverifiedRunHasNoCheck) {
    const TRunRecord R = rbbench::RunNamed("ours", Plan(2, 2, 8, 500, false), nullptr);
    ExpectWholeRun(R, 2, 2, 500);
    EXPECT_FALSE(R.Check);
    EXPECT_FALSE(R.Failed());
    EXPECT_TRUE(rbbench::CheckLines(R).empty());
}

// ---- planted faults ---------------------------------------------------------

struct FaultCase {
    const char* Name;
    rbtest::Fault What;
    int32_t Writers, Readers;
    int64_t Lost, Duplicated, OutOfOrder;
    const char* Summary;  // the first line --verify prints
    const char* Detail;   // the line that names the fault; '#' stands for digits
};
// Shown by the test runner in place of the case's bytes.
void PrintTo(const FaultCase& C, std::ostream* Os) { *Os << C.Name; }

// Each case also with batches of 8 (the faulty queue has no batch calls: a
// loop over its single calls), which --verify checks per value as well.
class PlantedFault : public HarnessTest, public testing::WithParamInterface<std::tuple<FaultCase, int32_t>> {};

TEST_P(PlantedFault, FailsTheRunWithTheRightReport) {
    const auto& [C, Batch] = GetParam();
    const int32_t N = 1000;
    // Halfway through: the value's writer still has later values to insert.
    const int64_t At = int64_t{C.Writers} * N / 2;
    const auto Code = *peers::TValueCode::For(C.Writers, N);
    const rbbench::TQueueMaker<rbtest::FaultyQueue> Maker = [&](int32_t Length, int32_t) {
        return std::make_unique<rbtest::FaultyQueue>(Length, C.What, At, Code);
    };
    TRunPlan P = Plan(C.Writers, C.Readers, 16, N);
    P.Settings.Batch = Batch;

    const TRunRecord R = rbbench::RunQueue<rbtest::FaultyQueue>(P, Maker, nullptr);

    ASSERT_TRUE(R.Check);
    EXPECT_EQ(R.Check->Lost, C.Lost);
    EXPECT_EQ(R.Check->Duplicated, C.Duplicated);
    EXPECT_EQ(R.Check->OutOfOrder, C.OutOfOrder);
    EXPECT_EQ(R.Check->Invented, 0);
    EXPECT_TRUE(R.Failed());
    const auto Lines = rbbench::CheckLines(R);
    ASSERT_GE(Lines.size(), 2u);
    EXPECT_EQ(Lines[0], C.Summary);
    EXPECT_TRUE(Matches(Lines[1], C.Detail)) << Lines[1];
}

// With one writer the planted value is known: the At-th insert is value 500.
INSTANTIATE_TEST_SUITE_P(
    Faults, PlantedFault,
    testing::Combine(testing::Values(
        FaultCase{"DropOneWriter", rbtest::Fault::Drop, 1, 1, 1, 0, 0,
                  "Verify FAILED: 1 lost, 0 duplicated, 0 out of order, 0 invented;", "  writer 1: value 500 lost"},
        FaultCase{"DuplicateOneWriter", rbtest::Fault::Duplicate, 1, 2, 0, 1, 0,
                  "Verify FAILED: 0 lost, 1 duplicated, 0 out of order, 0 invented;",
                  "  writer 1: value 500 arrived twice"},
        FaultCase{"SwapOneWriter", rbtest::Fault::SwapWithNextOfSameWriter, 1, 1, 0, 0, 1,
                  "Verify FAILED: 0 lost, 0 duplicated, 1 out of order, 0 invented;",
                  "  reader 1: writer 1 value 500 after 501"},
        FaultCase{"Drop", rbtest::Fault::Drop, 3, 2, 1, 0, 0,
                  "Verify FAILED: 1 lost, 0 duplicated, 0 out of order, 0 invented;", "  writer #: value # lost"},
        FaultCase{"Duplicate", rbtest::Fault::Duplicate, 3, 2, 0, 1, 0,
                  "Verify FAILED: 0 lost, 1 duplicated, 0 out of order, 0 invented;",
                  "  writer #: value # arrived twice"},
        // The swapped pair must reach one reader to be out of order for it.
        FaultCase{"Swap", rbtest::Fault::SwapWithNextOfSameWriter, 3, 1, 0, 0, 1,
                  "Verify FAILED: 0 lost, 0 duplicated, 1 out of order, 0 invented;",
                  "  reader 1: writer # value # after #"}),
                     testing::Values(1, 8)),
    [](const auto& Info) {
        const int32_t Batch = std::get<1>(Info.param);
        return rbtest::Identifier(std::get<0>(Info.param).Name) + (Batch > 1 ? "_batch" + std::to_string(Batch) : "");
    });

// ---- --json -----------------------------------------------------------------

TEST_F(HarnessTest, JsonHoldsEveryRunsCounts) {
    const std::string Path = testing::TempDir() + "rbbench_test_run.json";
    std::ostringstream Out, Err;
    ASSERT_EQ(rbbench::BenchMain({"--writers", "3", "--readers", "2", "--length", "16", "--links", "700", "--repeat",
                                  "2", "--verify", "--settle", "0", "--json", Path},
                                 Out, Err),
              0)
        << Err.str();
    EXPECT_EQ(Err.str(), "");
    EXPECT_NE(Out.str().find("Over 2 runs:\nCommon bandwith: median "), std::string::npos) << Out.str();

    std::ifstream File(Path);
    const nlohmann::json J = nlohmann::json::parse(File);  // throws when it does not parse
    EXPECT_EQ(J["schema"], "rbbench/2");
    // The counter and the queue's calibrated wait, in the header line and the JSON.
    EXPECT_TRUE(Matches(Out.str().substr(0, Out.str().find(" ns);")), "SpinTimeout # ticks (#"))
        << Out.str().substr(0, 200);
    EXPECT_FALSE(J["machine"]["vendor"].get<std::string>().empty());
    EXPECT_GT(J["counter"]["ticks_per_ns"].get<double>(), 0);
    EXPECT_GE(J["counter"]["step_ticks"].get<int64_t>(), 1);
    EXPECT_EQ(J["spin_timeout"]["ticks"].get<uint32_t>(), ringbuffer::SpinTimeout.load());
    EXPECT_DOUBLE_EQ(J["spin_timeout"]["ns"].get<double>(),
                     J["spin_timeout"]["ticks"].get<double>() / J["counter"]["ticks_per_ns"].get<double>());
    EXPECT_EQ(J["finished"], true);
    EXPECT_EQ(J["unfinished_because"], nlohmann::json::array());
    EXPECT_GE(J["machine"]["cores"].get<int>(), 1);
    EXPECT_FALSE(J["machine"]["processor"].get<std::string>().empty());
    EXPECT_FALSE(J["build"]["compiler"].get<std::string>().empty());
    EXPECT_EQ(J["options"]["writers"], 3);
    EXPECT_EQ(J["options"]["readers"], 2);
    EXPECT_EQ(J["options"]["length"], 16);
    EXPECT_EQ(J["options"]["links"], 700);
    EXPECT_EQ(J["options"]["queue"], "ours");
    EXPECT_EQ(J["options"]["verify"], true);
    EXPECT_EQ(J["options"]["settle_ms"], 0);
    EXPECT_TRUE(J["options"]["freeze"].is_null());
    ASSERT_EQ(J["queues"].size(), 1u);
    EXPECT_EQ(J["queues"][0]["name"], "ours");
    EXPECT_EQ(J["queues"][0]["fit"], "exact");
    ASSERT_EQ(J["runs"].size(), 2u);
    for (const auto& Run : J["runs"]) {
        EXPECT_EQ(Run["queue"], "ours");
        EXPECT_EQ(Run["total_written"], 2100);
        EXPECT_EQ(Run["total_read"], 2100);
        ASSERT_EQ(Run["writers"].size(), 3u);
        ASSERT_EQ(Run["readers"].size(), 2u);
        int64_t Read = 0;
        double ReadersBandwidth = 0;
        for (const auto& W : Run["writers"]) {
            EXPECT_EQ(W["count"], 700);
            EXPECT_GE(W["full_count"].get<int64_t>(), 0);
            EXPECT_GE(W["bandwidth"].get<double>(), 0);
        }
        for (const auto& R : Run["readers"]) {
            Read += R["count"].get<int64_t>();
            EXPECT_GE(R["empty_count"].get<int64_t>(), 0);
            ReadersBandwidth += R["bandwidth"].get<double>();
        }
        EXPECT_EQ(Read, 2100);
        EXPECT_DOUBLE_EQ(Run["readers_bandwidth"].get<double>(), ReadersBandwidth);
        EXPECT_GT(Run["common_bandwidth"].get<double>(), 0);
        EXPECT_EQ(Run["verify"]["passed"], true);
        EXPECT_EQ(Run["verify"]["received"], 2100);
        EXPECT_EQ(Run["verify"]["lost"], 0);
        EXPECT_TRUE(Run["freeze"].is_null());
        // A writer whose last value was read before it reported has its
        // lines after "Test stoped!", as in the window.
        const std::vector<std::string> Log = Run["log"];
        const auto Stop = std::find(Log.begin(), Log.end(), "Test stoped!");
        ASSERT_NE(Stop, Log.end());
        for (auto Line = std::next(Stop); Line != Log.end(); ++Line)
            EXPECT_TRUE(Line->rfind("Writer number ", 0) == 0 || Line->rfind("All writers sent ", 0) == 0) << *Line;
    }
    ASSERT_EQ(J["summary"].size(), 1u);
    EXPECT_EQ(J["summary"][0]["runs"], 2);
    EXPECT_EQ(J["summary"][0]["ratio_to_ours"], 1.0);
    EXPECT_EQ(J["passed"], true);
}

// ---- --latency, --pin, --pingpong, --sweep, --busy in the JSON ---------------

nlohmann::json RunToJson(const std::vector<std::string>& Args, const std::string& Name, std::string* Output = nullptr) {
    const std::string Path = testing::TempDir() + Name;
    std::vector<std::string> All = Args;
    All.insert(All.end(), {"--json", Path});
    std::ostringstream Out, Err;
    EXPECT_EQ(rbbench::BenchMain(All, Out, Err), 0) << Err.str();
    EXPECT_EQ(Err.str(), "");
    if (Output != nullptr) *Output = Out.str();
    std::ifstream File(Path);
    return nlohmann::json::parse(File);
}

// A histogram's parts agree: the buckets add up to the count, the percentiles
// rise and lie between min and max.
void ExpectHistogram(const nlohmann::json& H, int64_t Count) {
    EXPECT_EQ(H["count"], Count);
    int64_t Sum = 0;
    for (const auto& B : H["buckets"]) {
        EXPECT_LE(B[0].get<double>(), B[1].get<double>());
        Sum += B[2].get<int64_t>();
    }
    EXPECT_EQ(Sum, Count);
    double Last = H["min_ns"].get<double>();
    for (const char* P : {"50", "90", "99", "99.9", "99.99", "99.999"}) {
        const double V = H["percentiles_ns"][P].get<double>();
        EXPECT_GE(V, Last) << P;
        Last = V;
    }
    EXPECT_LE(Last, H["max_ns"].get<double>());
}

TEST_F(HarnessTest, LatencyAndPlacementGoIntoTheJson) {
    std::string Output;
    const auto J = RunToJson({"--writers", "3", "--readers", "2", "--length", "8", "--links", "3000", "--latency",
                              "--pin", "spread", "--repeat", "2"},
                             "rbbench_test_latency.json", &Output);
    EXPECT_EQ(J["options"]["pin"], "spread");
    EXPECT_EQ(J["options"]["latency"], true);
    const std::vector<int> Allowed = J["machine"]["allowed_cpus"];
    ASSERT_FALSE(Allowed.empty());
    ASSERT_EQ(J["runs"].size(), 2u);
    for (const auto& Run : J["runs"]) {
        EXPECT_EQ(Run["pin"], "spread");
        EXPECT_EQ(Run["length"], 8);
        // spread: writers, then readers, round-robin over the allowed CPUs.
        size_t Next = 0;
        for (const char* Side : {"writers", "readers"})
            for (const auto& T : Run[Side]) {
                EXPECT_EQ(T["pinned"], true);
                EXPECT_EQ(T["cpu"], Allowed[Next++ % Allowed.size()]);
            }
        const auto& L = Run["latency"];
        EXPECT_GT(L["ticks_per_ns"].get<double>(), 0);
        EXPECT_EQ(L["age_sample_every"], 1);
        ExpectHistogram(L["insert"]["moved"], 9000);
        ExpectHistogram(L["remove"]["moved"], 9000);
        ExpectHistogram(L["age"], 9000);  // every value's age
        // A full or empty call per counted wait; none frozen without --freeze.
        int64_t Full = 0, Empty = 0;
        for (const auto& W : Run["writers"]) Full += W["full_count"].get<int64_t>();
        for (const auto& R : Run["readers"]) Empty += R["empty_count"].get<int64_t>();
        ExpectHistogram(L["insert"]["full"], Full);
        // The reader's last empty call ends its loop without being counted.
        const int64_t EmptyCalls = L["remove"]["empty"]["count"];
        EXPECT_GE(EmptyCalls, Empty);
        EXPECT_LE(EmptyCalls, Empty + 2);
        EXPECT_EQ(L["insert"]["frozen"]["count"], 0);
        EXPECT_EQ(L["remove"]["frozen"]["count"], 0);
    }
    // The summary merges the runs.
    ExpectHistogram(J["summary"][0]["latency"]["insert"]["moved"], 18000);
    ExpectHistogram(J["summary"][0]["latency"]["age"], 18000);
    EXPECT_TRUE(J["pingpong"].is_null());
    EXPECT_TRUE(J["sweep"].is_null());
    EXPECT_NE(Output.find("ours         insert                18,000"), std::string::npos) << Output;
    EXPECT_NE(Output.find("ours         value age             18,000"), std::string::npos) << Output;
    // The probe's own cost, once per run: in each run's JSON and under the table.
    for (const auto& Run : J["runs"]) EXPECT_GT(Run["latency"]["probe_floor_ns"].get<double>(), 0);
    EXPECT_NE(Output.find("\nProbe floor: an empty call timed the same way took "), std::string::npos) << Output;
}

// --latency with batches: the insert and remove histograms count calls (one
// writer, a queue that never fills: 400 values in 50 calls of 8; a reader's
// call takes 1 to 8), the age histogram counts values, each aged from its
// own stamp (no age longer than the run).
TEST_F(HarnessTest, LatencyWithBatchesTimesCallsAndAgesValues) {
    std::string Output;
    const auto J = RunToJson({"--writers", "1", "--links", "400", "--batch", "8", "--latency", "--settle", "0"},
                             "rbbench_test_batch_latency.json", &Output);
    EXPECT_EQ(J["options"]["batch"], 8);
    ASSERT_EQ(J["runs"].size(), 1u);
    const auto& Run = J["runs"][0];
    EXPECT_EQ(Run["batch"], 8);
    EXPECT_EQ(Run["bulk"], "own");
    const auto& L = Run["latency"];
    ExpectHistogram(L["insert"]["moved"], 50);
    EXPECT_EQ(L["insert"]["full"]["count"], 0);
    const int64_t Removes = L["remove"]["moved"]["count"];
    EXPECT_GE(Removes, 50);
    EXPECT_LE(Removes, 400);
    ExpectHistogram(L["age"], 400);
    EXPECT_LE(L["age"]["max_ns"].get<double>(), Run["seconds"].get<double>() * 1e9);
    EXPECT_NE(Output.find("\nBatches of up to 8: insert and remove time whole calls, each of up to that many "
                          "values; value age is each value's own"),
              std::string::npos)
        << Output;
}

// --rate with batches: a batch goes when its last value is due, and each
// value's lateness is against its own send time. At 1,000 values a second
// in batches of 10, a batch's first value goes 9 ms late, its last on time:
// half the values are 4 ms late or more, the latest 9 ms or more; the load
// achieved is still the one offered, never above it.
TEST_F(HarnessTest, AnOfferedLoadInBatchesSendsABatchWhenItsLastValueIsDue) {
    const auto J = RunToJson({"--writers", "1", "--links", "100", "--batch", "10", "--rate", "1k", "--settle", "0"},
                             "rbbench_test_batch_rate.json");
    const auto& Rate = J["runs"][0]["offered_load"];
    ASSERT_TRUE(Rate.is_object()) << J["runs"][0].dump();
    ExpectHistogram(Rate["age_scheduled"], 100);
    ExpectHistogram(J["runs"][0]["latency"]["insert"]["moved"], 10);
    const auto& Late = Rate["writers"][0]["late"];
    ExpectHistogram(Late, 100);
    EXPECT_GE(Late["percentiles_ns"]["50"].get<double>(), 4e6) << Late.dump();
    EXPECT_GE(Late["max_ns"].get<double>(), 9e6) << Late.dump();
    EXPECT_LT(Rate["achieved_share"].get<double>(), 1.01);
}

// --sweep batch=...: a cell per batch size, each with its own runs.
TEST_F(HarnessTest, SweepOverBatchesKeepsACellPerBatch) {
    std::string Output;
    const auto J = RunToJson({"--writers", "2", "--links", "300", "--sweep", "batch=1,8", "--repeat", "2", "--verify",
                              "--settle", "0"},
                             "rbbench_test_batch_sweep.json", &Output);
    EXPECT_EQ(J["options"]["sweep"]["batch"], nlohmann::json({1, 8}));
    ASSERT_EQ(J["sweep"].size(), 2u);
    ASSERT_EQ(J["runs"].size(), 4u);
    for (size_t I = 0; I < 2; ++I) {
        const int Batch = I == 0 ? 1 : 8;
        EXPECT_EQ(J["sweep"][I]["batch"], Batch);
        EXPECT_EQ(J["sweep"][I]["runs"], 2);
        for (size_t K : {2 * I, 2 * I + 1}) {
            EXPECT_EQ(J["runs"][K]["batch"], Batch);
            EXPECT_EQ(J["runs"][K]["total_read"], 600);
            EXPECT_EQ(J["runs"][K]["verify"]["passed"], true);
        }
    }
    EXPECT_NE(Output.find("Sweep 1 of 2: 2 writers, 1 reader, length 1,000\n"), std::string::npos) << Output;
    EXPECT_NE(Output.find("Sweep 2 of 2: 2 writers, 1 reader, length 1,000, batch 8\n"), std::string::npos) << Output;
}

// A queue without batch calls of its own says so before its runs.
TEST_F(HarnessTest, AQueueWithoutBatchCallsSaysItLoops) {
    std::string Output;
    const auto J = RunToJson({"--queue", "mutex", "--links", "300", "--batch", "8", "--verify", "--settle", "0"},
                             "rbbench_test_batch_loop.json", &Output);
    EXPECT_NE(Output.find("\nmutex: no batch calls of its own; --batch loops over its single Insert and Remove\n"),
              std::string::npos)
        << Output;
    EXPECT_EQ(J["queues"][0]["bulk"], "loop");
    EXPECT_EQ(J["runs"][0]["bulk"], "loop");
    EXPECT_EQ(J["runs"][0]["verify"]["passed"], true);
    RunToJson({"--queue", "mutex", "--links", "300", "--settle", "0"}, "rbbench_test_batch_none.json", &Output);
    EXPECT_EQ(Output.find("no batch calls"), std::string::npos) << Output;
}

// Without --latency the runs carry no histograms and the threads no pin.
TEST_F(HarnessTest, NoLatencyNoHistograms) {
    const auto J = RunToJson({"--writers", "2", "--links", "500"}, "rbbench_test_nolatency.json");
    EXPECT_EQ(J["options"]["pin"], "none");
    EXPECT_TRUE(J["runs"][0]["latency"].is_null());
    EXPECT_TRUE(J["summary"][0]["latency"].is_null());
    EXPECT_EQ(J["runs"][0]["writers"][0]["pinned"], false);
}

// Under freezes, a call during which its own thread was frozen is filed
// apart: some calls are (a freeze that finds a thread outside its calls,
// in its yield, files none, so a few runs at most), never more than freezes
// delivered, and each value's one successful call is filed as moved or as
// frozen.
TEST_F(HarnessTest, FrozenCallsAreKeptApart) {
    int64_t Frozen = 0;
    for (int Attempt = 1; Attempt <= 4 && Frozen == 0; ++Attempt) {
        const auto J = RunToJson({"--writers", "2", "--readers", "2", "--links", "100000", "--latency", "--freeze",
                                  "1000,1", "--length", "4"},
                                 "rbbench_test_frozen.json");
        const auto& Run = J["runs"][0];
        Frozen = Run["latency"]["insert"]["frozen"]["count"].get<int64_t>() +
                 Run["latency"]["remove"]["frozen"]["count"].get<int64_t>();
        EXPECT_LE(Frozen, Run["freeze"]["delivered"].get<int64_t>());
        for (const char* Call : {"insert", "remove"}) {
            const int64_t Moved = Run["latency"][Call]["moved"]["count"];
            EXPECT_LE(Moved, 200000) << Call;
            EXPECT_GE(Moved + Run["latency"][Call]["frozen"]["count"].get<int64_t>(), 200000) << Call;
        }
        EXPECT_EQ(Run["latency"]["age"]["count"], 200000);
        std::cout << "[ figures  ] run " << Attempt << ": " << Run["freeze"]["delivered"] << " freezes, " << Frozen
                  << " frozen calls\n";
    }
#if defined(_WIN32)
    // A suspension from another thread stops the target where the system
    // chooses; under Wine none was seen to land inside a timed call (they land
    // in the yields between calls), so the filing cannot be shown here.
    if (Frozen == 0) GTEST_SKIP() << "no suspension landed inside a timed call";
#endif
    EXPECT_GT(Frozen, 0);
}

// An offered load on the real clock: every value aged from its schedule and
// (no freezes) from its Insert, each writer's lateness per value, the
// achieved load never above the offered, and the shortfall line exactly when
// the JSON says short (whether a loaded machine keeps 4,000 values a second
// is not this test's to say: the arithmetic is tested on a scripted clock in
// rbbench_measure_test); one no machine can keep (a value a nanosecond per
// writer): the shortfall is reported, in a line and in the JSON.
TEST_F(HarnessTest, AnOfferedLoadIsAgedFromItsScheduleAndAShortfallIsReported) {
    std::string Output;
    auto J = RunToJson({"--writers", "2", "--links", "8000", "--rate", "4k", "--length", "64"},
                       "rbbench_test_rate.json", &Output);
    EXPECT_EQ(J["options"]["rate"], 4000.0);
    EXPECT_EQ(J["options"]["latency"], true);
    const auto& Rate = J["runs"][0]["offered_load"];
    ASSERT_TRUE(Rate.is_object()) << J["runs"][0].dump();
    EXPECT_EQ(Rate["offered_per_writer"], 4000.0);
    ExpectHistogram(Rate["age_scheduled"], 16000);
    ExpectHistogram(Rate["not_frozen"]["age_insert"], 16000);
    EXPECT_EQ(Rate["not_frozen"]["values_frozen_in_insert"], 0);
    ASSERT_EQ(Rate["writers"].size(), 2u);
    for (const auto& W : Rate["writers"]) {
        ExpectHistogram(W["late"], 8000);
        EXPECT_EQ(W["sent"], 8000);
    }
    const double Share = Rate["achieved_share"].get<double>();
    EXPECT_GT(Share, 0);
    EXPECT_LT(Share, 1.01) << "no value goes out before its send time";
    EXPECT_EQ(Rate["short"], Share < 0.9);
    EXPECT_NE(Output.find("Offered load: 2 writers at 4,000 values/s each, 8,000 values/s in all; achieved "),
              std::string::npos)
        << Output;
    EXPECT_EQ(Output.find("\nShort of the offered load") != std::string::npos, Share < 0.9) << Output;
    EXPECT_FALSE(J["summary"][0]["offered_load"].is_null());

    J = RunToJson({"--writers", "2", "--links", "20000", "--rate", "1000M"}, "rbbench_test_rate_short.json", &Output);
    EXPECT_EQ(J["runs"][0]["offered_load"]["short"], true);
    EXPECT_LT(J["runs"][0]["offered_load"]["achieved_share"].get<double>(), 0.9);
    EXPECT_NE(Output.find("\nShort of the offered load: the writers sent at "), std::string::npos) << Output;
}

// --freeze-who writers: only writers are frozen; every aged value is either
// one whose writer was frozen in its Insert or one of the others.
TEST_F(HarnessTest, FreezeWhoWritersFreezesNoReader) {
    const auto J = RunToJson({"--writers", "2", "--links", "4000", "--rate", "20k", "--freeze", "500,1",
                              "--freeze-who", "writers"},
                             "rbbench_test_freeze_who.json");
    const auto& Run = J["runs"][0];
    EXPECT_EQ(J["options"]["freeze_who"], "writers");
    EXPECT_EQ(Run["freeze"]["reader_freezes"], 0);
    EXPECT_GT(Run["freeze"]["writer_freezes"].get<int64_t>(), 0);
    EXPECT_EQ(Run["latency"]["remove"]["frozen"]["count"], 0);
    const auto& Rate = Run["offered_load"];
    EXPECT_EQ(Rate["not_frozen"]["values_frozen_in_insert"].get<int64_t>() +
                  Rate["not_frozen"]["age_insert"]["count"].get<int64_t>(),
              Rate["age_scheduled"]["count"].get<int64_t>());
    std::cout << "[ figures  ] " << Run["freeze"]["writer_freezes"] << " writer freezes, "
              << Rate["not_frozen"]["values_frozen_in_insert"] << " values frozen in their Insert\n";
}

// --sweep rate=...: a cell per offered load, each with its own figures.
TEST_F(HarnessTest, SweepOverRatesKeepsACellPerRate) {
    const auto J = RunToJson({"--writers", "1", "--links", "300", "--sweep", "rate=3k,6k"}, "rbbench_test_rate_sweep.json");
    ASSERT_EQ(J["sweep"].size(), 2u);
    EXPECT_EQ(J["options"]["sweep"]["rate"], nlohmann::json({3000.0, 6000.0}));
    for (size_t I = 0; I < 2; ++I) {
        const double Offered = I == 0 ? 3000.0 : 6000.0;
        EXPECT_EQ(J["sweep"][I]["rate"], Offered);
        EXPECT_EQ(J["sweep"][I]["runs"], 1);
        EXPECT_EQ(J["sweep"][I]["offered_load"]["offered_per_writer"], Offered);
        EXPECT_EQ(J["runs"][I]["offered_load"]["offered_per_writer"], Offered);
    }
}

TEST_F(HarnessTest, PingPongGoesIntoTheJson) {
    std::string Output;
    const auto J = RunToJson({"--pingpong", "2000", "--repeat", "2", "--length", "4"}, "rbbench_test_pingpong.json",
                             &Output);
    EXPECT_EQ(J["options"]["pingpong"], 2000);
    EXPECT_TRUE(J["runs"].empty());
    const auto& P = J["pingpong"];
    EXPECT_EQ(P["round_trips"], 2000);
    EXPECT_EQ(P["length"], 4);
    ASSERT_EQ(P["runs"].size(), 2u);
    for (const auto& R : P["runs"]) {
        EXPECT_EQ(R["queue"], "ours");
        EXPECT_GT(R["ns_per_round_trip"].get<double>(), 0);
        EXPECT_EQ(R["wrong"], 0);
        EXPECT_EQ(R["cpus"].size(), 2u);
    }
    ASSERT_EQ(P["summary"].size(), 1u);
    EXPECT_EQ(P["summary"][0]["runs"], 2);
    EXPECT_LE(P["summary"][0]["ns_per_round_trip"]["min"].get<double>(),
              P["summary"][0]["ns_per_round_trip"]["median"].get<double>());
    EXPECT_NE(Output.find("Round 2 of 2, ours: "), std::string::npos) << Output;
    EXPECT_NE(Output.find("Ping-pong: 2,000 round trips of one value"), std::string::npos) << Output;
}

TEST_F(HarnessTest, SweepRunsTheGridIntoOneJson) {
    std::string Output;
    const auto J = RunToJson({"--sweep", "writers=1,3", "readers=1,2", "--links", "400", "--repeat", "2", "--busy", "1",
                              "--verify"},
                             "rbbench_test_sweep.json", &Output);
    EXPECT_EQ(J["options"]["busy"], 1);
    EXPECT_EQ(J["options"]["sweep"]["writers"], nlohmann::json({1, 3}));
    EXPECT_EQ(J["options"]["sweep"]["readers"], nlohmann::json({1, 2}));
    EXPECT_EQ(J["options"]["sweep"]["length"], nlohmann::json({1000}));
    ASSERT_EQ(J["runs"].size(), 8u);
    ASSERT_EQ(J["sweep"].size(), 4u);
    size_t K = 0;
    for (int W : {1, 3})
        for (int R : {1, 2}) {
            const auto& C = J["sweep"][K];
            EXPECT_EQ(C["writers"], W);
            EXPECT_EQ(C["readers"], R);
            EXPECT_EQ(C["queue"], "ours");
            EXPECT_EQ(C["runs"], 2);
            for (size_t I : {2 * K, 2 * K + 1}) {
                EXPECT_EQ(J["runs"][I]["writers"].size(), static_cast<size_t>(W));
                EXPECT_EQ(J["runs"][I]["readers"].size(), static_cast<size_t>(R));
                EXPECT_EQ(J["runs"][I]["total_read"], 400 * W);
                EXPECT_EQ(J["runs"][I]["verify"]["passed"], true);
            }
            ++K;
        }
    EXPECT_NE(Output.find("1 busy thread runs beside the runs"), std::string::npos);
    EXPECT_NE(Output.find("Sweep 4 of 4: 3 writers, 2 readers, length 1,000"), std::string::npos) << Output;
}

// Under --sweep every setting keeps its own figures: each cell's histograms
// hold that setting's calls alone, and each cell says what the queue made of
// that setting (vyukov refuses length 1 and runs length 16). No summary merges
// the settings.
TEST_F(HarnessTest, SweepKeepsEachSettingsFiguresAndFit) {
#ifdef RB_TSAN
    GTEST_SKIP() << "runs moodycamel, Boost.Lockfree and oneTBB (see PeerTestSupport.h)";
#endif
    const auto J = RunToJson({"--compare", "--sweep", "length=1,16", "writers=1,2", "--readers", "1", "--links", "300",
                              "--latency"},
                             "rbbench_test_sweep_cells.json");
    EXPECT_EQ(J["schema"], "rbbench/2");
    EXPECT_TRUE(J["summary"].is_null());
    for (const auto& Q : J["queues"]) EXPECT_TRUE(Q["fit"].is_null()) << Q;
    std::map<std::string, nlohmann::json> Cells;
    for (const auto& C : J["sweep"])
        Cells[C["queue"].get<std::string>() + " " + std::to_string(C["writers"].get<int>()) + "w len" +
              std::to_string(C["length"].get<int>())] = C;
    EXPECT_EQ(Cells["vyukov 2w len1"]["fit"], "refused");
    EXPECT_EQ(Cells["vyukov 2w len1"]["runs"], 0);
    EXPECT_TRUE(Cells["vyukov 2w len1"]["common_bandwidth"].is_null());
    EXPECT_EQ(Cells["vyukov 2w len16"]["fit"], "exact");
    EXPECT_EQ(Cells["vyukov 2w len16"]["holds"], 16);
    EXPECT_EQ(Cells["atomic_queue 1w len1"]["fit"], "changed");
    for (int W : {1, 2})
        for (int L : {1, 16}) {
            const auto& C = Cells["ours " + std::to_string(W) + "w len" + std::to_string(L)];
            EXPECT_EQ(C["fit"], "exact");
            EXPECT_EQ(C["runs"], 1);
            ExpectHistogram(C["latency"]["insert"]["moved"], 300 * W);
            ExpectHistogram(C["latency"]["age"], 300 * W);
        }
}

// ---- --compare ----------------------------------------------------------------

// Every queue, interleaved: a round runs each queue once; a queue that cannot
// do the setting is named in the table with its reason and never runs.
TEST_F(HarnessTest, CompareRunsEveryQueueInTurnAndSaysWhichCannotRun) {
#ifdef RB_TSAN
    GTEST_SKIP() << "runs moodycamel, Boost.Lockfree and oneTBB (see PeerTestSupport.h)";
#endif
    const std::string Path = testing::TempDir() + "rbbench_test_compare.json";
    std::ostringstream Out, Err;
    ASSERT_EQ(rbbench::BenchMain({"--compare", "--length", "1", "--writers", "2", "--readers", "2", "--links", "300",
                                  "--repeat", "2", "--verify", "--json", Path},
                                 Out, Err),
              0)
        << Err.str() << Out.str();
    const std::string Text = Out.str();
    std::vector<std::string> Ran;
    std::istringstream Lines(Text);
    for (std::string Line; std::getline(Lines, Line);) {
        const auto W = Words(Line);
        if (W.empty()) continue;
        if (W[0] == "Round") {
            // Round k of 2, NAME: Common bandwith X msg/s; verify ok[ (...)];
            ASSERT_GE(W.size(), 11u) << Line;
            EXPECT_EQ(W[5] + " " + W[6], "Common bandwith") << Line;
            EXPECT_TRUE(Matches(W[7], "#") || Matches(W[7], "#,#") || Matches(W[7], "#,#,#")) << Line;
            EXPECT_EQ(W[9] + " " + W[10].substr(0, 2), "verify ok") << Line;
            Ran.push_back(W[1] + " " + W[4].substr(0, W[4].size() - 1));
        } else if (W[0] == "ours") {
            // ours MEDIAN MIN - MAX 1.00x lost dup order
            EXPECT_EQ(W.size(), 9u) << Line;
            EXPECT_EQ(W[3], "-") << Line;
            EXPECT_EQ(W[5], "1.00x") << Line;
            EXPECT_EQ(std::vector<std::string>(W.begin() + 6, W.end()), std::vector<std::string>({"0", "0", "0"}))
                << Line;
        }
    }
    // Every queue of this build but vyukov; oneTBB's is not built for Windows,
    // the split layout not for 32-bit x86.
    std::vector<std::string> Runnable = {"ours", "ours-split", "atomic_queue", "boost", "tbb", "moodycamel", "mutex"};
    if (!RB_PEER_TBB) std::erase(Runnable, "tbb");
    if (!RB_HAS_SPLIT_LAYOUT) std::erase(Runnable, "ours-split");
    std::vector<std::string> Expected;
    for (const char* Round : {"1 ", "2 "})
        for (const auto& Name : Runnable) Expected.push_back(Round + Name);
    EXPECT_EQ(Ran, Expected) << Text;
    EXPECT_NE(Text.find("\nvyukov       cannot run this setting: needs length >= 2"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\natomic_queue: holds up to 64"), std::string::npos) << Text;

    std::ifstream File(Path);
    const nlohmann::json J = nlohmann::json::parse(File);
    EXPECT_EQ(J["runs"].size(), 2 * Runnable.size());
    EXPECT_EQ(J["queues"].size(), Runnable.size() + 1);
    const size_t Vyukov = RB_HAS_SPLIT_LAYOUT ? 2 : 1;
    EXPECT_EQ(J["queues"][Vyukov]["name"], "vyukov");
    EXPECT_EQ(J["queues"][Vyukov]["fit"], "refused");
    EXPECT_EQ(J["summary"].size(), Runnable.size());
}

// --compare with batches: the table says which queues batch with calls of
// their own and which loop over their single calls; the JSON likewise.
TEST_F(HarnessTest, CompareInBatchesSaysWhichQueuesLoop) {
#ifdef RB_TSAN
    GTEST_SKIP() << "runs moodycamel, Boost.Lockfree and oneTBB (see PeerTestSupport.h)";
#endif
    std::string Output;
    const auto J = RunToJson({"--compare", "--links", "300", "--batch", "8", "--verify", "--settle", "0"},
                             "rbbench_test_batch_compare.json", &Output);
    std::map<std::string, std::string> Bulk;
    std::istringstream Lines(Output.substr(Output.find("\nqueue ")));
    for (std::string Line; std::getline(Lines, Line);) {
        const auto W = Words(Line);
        // NAME MEDIAN MIN - MAX RATIO BULK lost dup order
        if (W.size() == 10 && W[3] == "-") Bulk[W[0]] = W[6];
    }
    std::map<std::string, std::string> Expected;
    for (const auto& Name : peers::Names())
        Expected[Name] = Name == "ours" || Name == "ours-split" || Name == "moodycamel" ? "own" : "loop";
    EXPECT_EQ(Bulk, Expected) << Output;
    EXPECT_NE(Output.find("queue         M values/s       min - max  vs ours  bulk    lost"), std::string::npos)
        << Output;
    EXPECT_NE(Output.find("\nbulk: own: the queue's own calls for 8 values"), std::string::npos) << Output;
    EXPECT_NE(Output.find(", batches of 8, verified\n"), std::string::npos) << Output;
    for (const auto& Q : J["queues"]) EXPECT_EQ(Q["bulk"], Expected[Q["name"].get<std::string>()]) << Q;
    for (const auto& Run : J["runs"]) {
        EXPECT_EQ(Run["batch"], 8);
        EXPECT_EQ(Run["verify"]["passed"], true) << Run["queue"];
    }
}

// ---- interrupts and failed runs ----------------------------------------------

// A stop asked for while the run goes ends the writers' loops early: the run
// ends with what they sent, every value of that read, and is marked.
TEST_F(HarnessTest, AStoppedRunEndsEarlyWithWhatWasSent) {
    TRunPlan P = Plan(2, 1, 64, 50'000'000, false);
    P.StopRequested = [] { return true; };
    const TRunRecord R = rbbench::RunNamed("ours", P, nullptr);
    EXPECT_TRUE(R.Interrupted);
    EXPECT_LT(R.TotalWritten, int64_t{2} * 50'000'000);
    EXPECT_EQ(R.TotalRead, R.TotalWritten);
}

// A stop request also ends the waits for send times: at 10 values a second
// the writers would otherwise sleep through 1,024 values (a hundred seconds)
// before they next ask.
// A stop ends the writers' sends, not only their waits: with fewer values
// than the writers' stop poll as with more, the rest is not sent at once.
TEST_F(HarnessTest, AStoppedRunAtAnOfferedLoadEndsEarly) {
    for (const int32_t Links : {1'000, 100'000}) {
        TRunPlan P = Plan(2, 1, 64, Links, false);
        P.Latency = true;
        P.Rate = 10;
        P.StopRequested = [] { return true; };
        const TRunRecord R = rbbench::RunNamed("ours", P, nullptr);
        EXPECT_TRUE(R.Interrupted) << Links << " links";
        EXPECT_LE(R.TotalWritten, 2 * 2) << "at most one value per writer after the stop, " << Links << " links";
        EXPECT_EQ(R.TotalRead, R.TotalWritten);
    }
}

// Clears the recorded signal when a test ends.
struct TInterruptReset {
    ~TInterruptReset() { platform::SetInterrupt(0); }
};

// A signal during the third of four runs (a long one, so that it stops before
// its writers are done): that run stops, the JSON holds the two that finished
// and says interrupted, the exit code is 128 + the signal.
TEST_F(HarnessTest, AnInterruptKeepsTheFinishedRuns) {
    for (const int Signal : {SIGINT, SIGTERM}) {
        TInterruptReset Reset;
        const std::string Path = testing::TempDir() + "rbbench_test_interrupt.json";
        std::ostringstream Out, Err;
        const auto Hook = [Signal](TRunPlan& P, const std::string&, int Round) {
            if (Round != 3) return;
            P.Settings.LinksPerWriter = 50'000'000;
            P.BeforeCreateThread = [Signal](bool, int32_t) { platform::SetInterrupt(Signal); };
        };
        EXPECT_EQ(rbbench::BenchMain({"--writers", "2", "--links", "3000", "--repeat", "4", "--verify", "--json", Path},
                                     Out, Err, false, Hook),
                  128 + Signal);
        EXPECT_EQ(Err.str(), "rbbench: interrupted after 2 finished runs\n");
        EXPECT_NE(Out.str().find("Over 2 runs:"), std::string::npos) << Out.str();
        // The third run's log, printed as it went, is marked as cut short.
        const size_t Third = Out.str().find("Starting test number: ");
        EXPECT_NE(Out.str().find("\nInterrupted: the lines above cover part of this run; it is left out of the "
                                 "figures and the JSON.\n",
                                 Third),
                  std::string::npos)
            << Out.str();
        std::ifstream File(Path);
        const nlohmann::json J = nlohmann::json::parse(File);
        EXPECT_EQ(J["interrupted"], true);
        EXPECT_EQ(J["finished"], false);
        EXPECT_EQ(J["unfinished_because"], nlohmann::json({"signal"}));
        ASSERT_EQ(J["runs"].size(), 2u);
        EXPECT_EQ(J["runs"][1]["round"], 2);
        EXPECT_EQ(J["passed"], true);
    }
}

// A signal in the second of three runs: the figures are over the one run
// that finished, and say so in the singular.
TEST_F(HarnessTest, FiguresOverOneFinishedRunSayRun) {
    TInterruptReset Reset;
    std::ostringstream Out, Err;
    const auto Hook = [](TRunPlan& P, const std::string&, int Round) {
        if (Round != 2) return;
        P.Settings.LinksPerWriter = 50'000'000;
        P.BeforeCreateThread = [](bool, int32_t) { platform::SetInterrupt(SIGINT); };
    };
    EXPECT_EQ(rbbench::BenchMain({"--writers", "2", "--links", "3000", "--repeat", "3"}, Out, Err, false, Hook), 130);
    EXPECT_NE(Out.str().find("\nOver 1 run:\nCommon bandwith: median "), std::string::npos) << Out.str();
}

// One value per writer: the head of --compare counts it in the singular.
TEST_F(HarnessTest, CompareHeadSaysOneLinkPerWriter) {
#ifdef RB_TSAN
    GTEST_SKIP() << "runs moodycamel, Boost.Lockfree and oneTBB (see PeerTestSupport.h)";
#endif
    std::ostringstream Out, Err;
    ASSERT_EQ(rbbench::BenchMain({"--compare", "--writers", "1", "--readers", "1", "--links", "1", "--settle", "0"},
                                 Out, Err),
              0)
        << Err.str();
    EXPECT_NE(Out.str().find(": 1 writer, 1 reader, length 1,000, 1 link per writer\n"), std::string::npos)
        << Out.str();
}

// A signal during a ping-pong run stops that run (a run of 20 million round
// trips lasts seconds; the signal comes once its two threads are there): it
// is left out, no further run starts, the JSON says why the plan did not
// finish.
TEST_F(HarnessTest, AnInterruptStopsThePingPongRun) {
    TInterruptReset Reset;
    const std::string Path = testing::TempDir() + "rbbench_test_pingpong_interrupt.json";
    std::ostringstream Out, Err;
    std::atomic<bool> Returned{false};
    // Then: this thread's and the others' so far; the signal's own and the
    // run's two come on top.
    const size_t Before = ThreadCount();
    std::thread Signal([&Returned, Before] {
        while (ThreadCount() < Before + 1 + 2 && !Returned.load()) std::this_thread::yield();
        platform::SetInterrupt(SIGINT);
    });
    const int Code = rbbench::BenchMain({"--pingpong", "20000000", "--repeat", "3", "--json", Path}, Out, Err);
    Returned.store(true);
    Signal.join();
    EXPECT_EQ(Code, 130);
    EXPECT_NE(Out.str().find("Round 1 of 3, ours: interrupted; left out of the figures and the JSON\n"),
              std::string::npos)
        << Out.str();
    EXPECT_EQ(Out.str().find("Round 2 of 3"), std::string::npos) << Out.str();
    // No run finished: no table, not a head without rows.
    EXPECT_EQ(Out.str().find("ns/round trip"), std::string::npos) << Out.str();
    std::ifstream File(Path);
    const nlohmann::json J = nlohmann::json::parse(File);
    EXPECT_TRUE(J["pingpong"]["runs"].empty());
    EXPECT_EQ(J["interrupted"], true);
    EXPECT_EQ(J["finished"], false);
    EXPECT_EQ(J["unfinished_because"], nlohmann::json({"signal"}));
}

// Planted failures in two queues' set-up: one cannot get its memory, one
// cannot make its second writer. Each ends only that queue's run; the others
// run every round, the table gives the two rows their reasons, the JSON is
// written, the exit code is 1.
TEST_F(HarnessTest, AQueueThatCannotRunEndsOnlyItsOwnRuns) {
#ifdef RB_TSAN
    GTEST_SKIP() << "runs moodycamel, Boost.Lockfree and oneTBB (see PeerTestSupport.h)";
#endif
    const std::string Path = testing::TempDir() + "rbbench_test_failed_queue.json";
    std::ostringstream Out, Err;
    const auto Hook = [](TRunPlan& P, const std::string& Queue, int) {
        if (Queue == "vyukov") P.BeforeInitialize = [](int32_t) { throw std::bad_alloc(); };
        if (Queue == "mutex")
            P.BeforeCreateThread = [](bool Writer, int32_t Number) {
                if (Writer && Number == 2)
                    throw platform::Exception("Thread creation error: Resource temporarily unavailable");
            };
    };
    EXPECT_EQ(rbbench::BenchMain({"--compare", "--writers", "2", "--links", "500", "--repeat", "2", "--verify",
                                  "--json", Path},
                                 Out, Err, false, Hook),
              1);
    const std::string Text = Out.str();
    EXPECT_NE(Text.find("Round 1 of 2, vyukov: could not run: Out of memory\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\nvyukov       failed in round 1: Out of memory\n"), std::string::npos) << Text;
    EXPECT_NE(Text.find("\nmutex        failed in round 1: Thread creation error: Resource temporarily unavailable\n"),
              std::string::npos)
        << Text;
    EXPECT_NE(Text.find("Round 2 of 2, moodycamel: Common bandwith"), std::string::npos) << Text;
    EXPECT_EQ(Text.find("Round 2 of 2, vyukov"), std::string::npos) << Text;

    std::ifstream File(Path);
    const nlohmann::json J = nlohmann::json::parse(File);
    // Every queue of the build but the two, both rounds (oneTBB is not built everywhere).
    EXPECT_EQ(J["runs"].size(), 2 * (J["queues"].size() - 2));
    std::map<std::string, nlohmann::json> Failed;
    for (const auto& Q : J["queues"]) Failed[Q["name"]] = Q["failed"];
    EXPECT_EQ(Failed["vyukov"], "Out of memory");
    EXPECT_TRUE(Failed["ours"].is_null());
    EXPECT_TRUE(Failed["moodycamel"].is_null());
    EXPECT_EQ(Failed["mutex"], "Thread creation error: Resource temporarily unavailable");
    EXPECT_EQ(J["interrupted"], false);
    EXPECT_EQ(J["finished"], false);
    EXPECT_EQ(J["unfinished_because"], nlohmann::json({"failed queue"}));
}

// One queue, K runs: a run that cannot start ends the runs; those before it
// are kept.
TEST_F(HarnessTest, ARunThatCannotStartKeepsTheRunsBefore) {
    const std::string Path = testing::TempDir() + "rbbench_test_failed_run.json";
    std::ostringstream Out, Err;
    const auto Hook = [](TRunPlan& P, const std::string&, int Round) {
        if (Round == 2) P.BeforeInitialize = [](int32_t) { throw std::bad_alloc(); };
    };
    EXPECT_EQ(rbbench::BenchMain({"--writers", "2", "--links", "500", "--repeat", "3", "--json", Path}, Out, Err,
                                 false, Hook),
              1);
    EXPECT_EQ(Err.str(), "rbbench: ours: Out of memory\n");
    std::ifstream File(Path);
    const nlohmann::json J = nlohmann::json::parse(File);
    EXPECT_EQ(J["runs"].size(), 1u);
    EXPECT_EQ(J["queues"][0]["failed"], "Out of memory");
}

// ---- --freeze ------------------------------------------------------------------

// A queue that keeps its lock for a while after every operation: a freeze
// often finds a thread holding it, and then nothing moves until it thaws.
// The run must deliver freezes and count such stretches as stops.
TEST_F(HarnessTest, FreezeDeliversFreezesAndCountsAPlantedStop) {
    TRunPlan P = Plan(2, 2, 16, 4000);
    P.Freeze = rbbench::TFreezeSetting{200, 20};
    const rbbench::TQueueMaker<rbtest::LockHoldingQueue> Maker = [](int32_t Length, int32_t) {
        return std::make_unique<rbtest::LockHoldingQueue>(Length, std::chrono::microseconds(50));
    };
    // Each freeze finds the lock's holder with a chance of about one in four;
    // a few runs at most, so that an unlucky schedule does not fail the test.
    TRunRecord R;
    int Attempt = 1;
    for (;; ++Attempt) {
        P.FreezeSeed = static_cast<uint64_t>(Attempt);
        R = rbbench::RunQueue<rbtest::LockHoldingQueue>(P, Maker, nullptr);
        ASSERT_TRUE(R.Freeze);
        if (R.Freeze->Stops > 0 || Attempt == 4) break;
    }
    std::cout << "[ figures  ] run " << Attempt << ": " << R.Freeze->Delivered << " freezes, " << R.Freeze->Stops
              << " stops, longest " << R.Freeze->LongestStopMs << " ms\n";
    ExpectWholeRun(R, 2, 2, 4000);
    EXPECT_FALSE(R.Failed());
    EXPECT_GT(R.Freeze->Delivered, 0u);
    EXPECT_EQ(R.Freeze->Delivered, R.Freeze->WriterFreezes + R.Freeze->ReaderFreezes);
    EXPECT_GE(R.Freeze->Stops, 1);
    EXPECT_GT(R.Freeze->LongestStopMs, 10);
}

// Our queue under freezes, through the program: every value once and in
// order, freezes delivered, and the figures in the JSON file.
TEST_F(HarnessTest, OurQueueUnderFreezesMovesEveryValueOnce) {
    const std::string Path = testing::TempDir() + "rbbench_test_freeze.json";
    std::ostringstream Out, Err;
    // 600,000 values: long enough for tens of freezes at 1,000 a second also
    // in the optimised build.
    ASSERT_EQ(rbbench::BenchMain({"--writers", "3", "--readers", "2", "--length", "8", "--links", "200000", "--verify",
                                  "--freeze", "1000,2", "--json", Path},
                                 Out, Err),
              0)
        << Err.str() << Out.str();
    EXPECT_NE(Out.str().find("\nFreeze: "), std::string::npos) << Out.str();
    std::ifstream File(Path);
    const nlohmann::json J = nlohmann::json::parse(File);
    EXPECT_EQ(J["options"]["freeze"]["rate"], 1000.0);
    EXPECT_EQ(J["options"]["freeze"]["max_ms"], 2.0);
    const auto& Run = J["runs"][0];
    EXPECT_EQ(Run["verify"]["passed"], true);
    EXPECT_GT(Run["freeze"]["delivered"].get<uint64_t>(), 0u);
    EXPECT_EQ(Run["freeze"]["delivered"].get<uint64_t>(),
              Run["freeze"]["writer_freezes"].get<uint64_t>() + Run["freeze"]["reader_freezes"].get<uint64_t>());
    // How many stops a loaded machine adds is not ours to say; the JSON gives
    // the figures that the log line gave.
    const int64_t Stops = Run["freeze"]["stops"].get<int64_t>();
    const double Longest = Run["freeze"]["longest_stop_ms"].get<double>();
    const std::string Line = Out.str().substr(Out.str().find("\nFreeze: "));
    EXPECT_NE(Line.find("); " + rbbench::Grouped(Stops) + (Stops == 1 ? " stretch over " : " stretches over ")),
              std::string::npos)
        << Line;
    if (Stops > 0) {
        EXPECT_GT(Longest, 1.0) << "a stop lasts over half the longest freeze";
        EXPECT_NE(Line.find(" (longest " + rbbench::Fixed(Longest, 1) + " ms);"), std::string::npos) << Line;
    } else {
        EXPECT_EQ(Longest, 0.0);
    }
}

// ---- the stall monitor's judgement --------------------------------------------

// A sample: time (ms), values removed, writers and readers in their loops,
// freeze time sent so far to writers and to readers (us).
rbbench::TStallMonitor::TSample At(double Ms, int64_t Moved, int32_t W, int32_t R, uint64_t WriterUs = 0,
                                   uint64_t ReaderUs = 0) {
    rbbench::TStallMonitor::TSample S;
    S.Ms = Ms;
    S.Moved = Moved;
    S.WritersInLoop = W;
    S.ReadersInLoop = R;
    S.Freezes.WriterMicrosSent = WriterUs;
    S.Freezes.ReaderMicrosSent = ReaderUs;
    return S;
}

struct StallCase {
    const char* Name;
    std::vector<rbbench::TStallMonitor::TSample> Samples;
    int64_t Stops;
};
// Shown by the test runner in place of the case's bytes.
void PrintTo(const StallCase& C, std::ostream* Os) { *Os << C.Name; }

class StallJudgement : public testing::TestWithParam<StallCase> {};

TEST_P(StallJudgement, CountsOnlyStopsWithinAFreezeWhereAnotherThreadCouldHaveGoneOn) {
    // 4 writers, 2 readers; threshold 5 ms.
    const auto R = rbbench::TStallMonitor::Evaluate(GetParam().Samples, 4, 2, 5);
    EXPECT_EQ(R.Stops, GetParam().Stops);
    if (R.Stops > 0) {
        EXPECT_GT(R.LongestStopMs, 5);
    } else {
        EXPECT_EQ(R.LongestStopMs, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StallJudgement,
    testing::Values(
        // An 8 ms writer freeze sent between 0 and 1 ms; nothing removed from 1 to 9 ms.
        StallCase{"WriterFrozen",
                  {At(0, 5, 4, 2), At(1, 6, 4, 2, 8000), At(2, 6, 4, 2, 8000), At(9, 6, 4, 2, 8000), At(10, 7, 4, 2, 8000)},
                  1},
        // The same, but the frozen writer was the only one left.
        StallCase{"LastWriterFrozen",
                  {At(0, 5, 1, 2), At(1, 6, 1, 2, 8000), At(2, 6, 1, 2, 8000), At(9, 6, 1, 2, 8000), At(10, 7, 1, 2, 8000)},
                  0},
        StallCase{"ReaderFrozen",
                  {At(0, 5, 4, 2), At(1, 6, 4, 2, 0, 8000), At(9, 6, 4, 2, 0, 8000), At(10, 7, 4, 2, 0, 8000)}, 1},
        StallCase{"LastReaderFrozen",
                  {At(0, 5, 4, 1), At(1, 6, 4, 1, 0, 8000), At(9, 6, 4, 1, 0, 8000), At(10, 7, 4, 1, 0, 8000)}, 0},
        // Not longer than half the longest freeze.
        StallCase{"Short", {At(0, 5, 4, 2), At(1, 6, 4, 2, 8000), At(5.5, 6, 4, 2, 8000), At(6, 7, 4, 2, 8000)}, 0},
        // No freeze at all: the machine's own pauses do not count.
        StallCase{"NoFreeze", {At(0, 5, 4, 2), At(1, 6, 4, 2), At(9, 6, 4, 2), At(10, 7, 4, 2)}, 0},
        // A 3 ms freeze: the stretch goes on long after it.
        StallCase{"StretchOutlastsTheFreeze",
                  {At(0, 5, 4, 2), At(1, 6, 4, 2, 3000), At(9, 6, 4, 2, 3000), At(10, 7, 4, 2, 3000)}, 0},
        // A freeze sent long before the stretch.
        StallCase{"FreezeLongOver",
                  {At(0, 5, 4, 2), At(1, 6, 4, 2, 8000), At(20, 10, 4, 2, 8000), At(28, 10, 4, 2, 8000),
                   At(29, 11, 4, 2, 8000)},
                  0},
        // After the last reader has left its loop nothing is removed any more.
        StallCase{"RunOver", {At(0, 5, 4, 2), At(1, 6, 0, 0, 8000), At(9, 6, 0, 0, 8000), At(20, 6, 0, 0, 8000)}, 0},
        // Before the first value, while not every thread is in its loop.
        StallCase{"Starting", {At(0, 0, 1, 0), At(1, 0, 2, 1, 8000), At(9, 0, 3, 1, 8000), At(10, 1, 4, 2, 8000)}, 0},
        // Two freezes, two stops.
        StallCase{"Two",
                  {At(0, 5, 4, 2), At(1, 6, 4, 2, 8000), At(8, 6, 4, 2, 8000), At(9, 7, 4, 2, 8000),
                   At(10, 8, 4, 2, 8000, 9000), At(17, 8, 4, 2, 8000, 9000), At(18, 9, 4, 2, 8000, 9000)},
                  2}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
