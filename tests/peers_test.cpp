// Every queue adapter, ours included, against the same exactly-once run: W
// writers insert values tagged with the writer in the high bits
// (peers/ValueCheck.h), R readers check that every value arrives exactly once
// and that each reader sees each writer's values in increasing order. The order check fails only for queues
// that declare they keep writer order; for the others the count of values out
// of order is printed and recorded as a test property.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "PeerTestSupport.h"
#include "PlantedFaults.h"
#include "peers/Peers.h"
#include "peers/ValueCheck.h"

namespace {

using rbtest::Fault;
using rbtest::FaultyQueue;

struct RunReport {
    int64_t Received = 0;
    int64_t Lost = 0;        // values that never arrived
    int64_t Duplicated = 0;  // arrivals beyond the first of a value
    int64_t OutOfOrder = 0;  // arrivals at a reader after a later value of the same writer
    int64_t Invented = 0;    // values no writer inserted
    bool TimedOut = false;
    std::string Details;  // the first few faults, one per line
};

// W writers insert Encode(w, 1..N); R readers remove until every writer has
// finished and the queue is empty. Both yield on full or empty. Each reader
// checks what it receives with a peers::TReaderCheck (order, values no writer
// sent); beside that, a table of every value counts its arrivals over all
// readers, so that Lost and Duplicated are exact for any mix of faults.
// Bounded in time: after two minutes everybody stops and the report says so.
template <typename Queue>
RunReport RunExactlyOnce(Queue& Q, int Writers, int Readers, int32_t N) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const peers::TValueCode Code = *peers::TValueCode::For(Writers, N);
    std::atomic<int> Started{0}, WritersDone{0};
    std::atomic<bool> Go{false}, TimedOut{false};
    // Seen[w][seq]: how often the value arrived, over all readers.
    std::vector<std::unique_ptr<std::atomic<uint8_t>[]>> Seen(Writers);
    for (auto& Row : Seen) Row.reset(new std::atomic<uint8_t>[N + 1]());
    std::vector<peers::TReaderCheck> Checks(Readers, peers::TReaderCheck(Code, Writers, N));

    std::vector<std::thread> Threads;
    for (int W = 0; W < Writers; ++W)
        Threads.emplace_back([&, W] {
            Started.fetch_add(1);
            while (!Go.load()) std::this_thread::yield();
            for (int32_t Seq = 1; Seq <= N; ++Seq)
                for (uint64_t Turn = 0; Q.Insert(Code.Encode(W, Seq)) == 0; ++Turn) {
                    if (TimedOut.load()) return;
                    if ((Turn & 1023) == 1023 && std::chrono::steady_clock::now() > Deadline) {
                        TimedOut.store(true);
                        return;
                    }
                    std::this_thread::yield();
                }
            WritersDone.fetch_add(1);
        });
    for (int R = 0; R < Readers; ++R)
        Threads.emplace_back([&, R] {
            peers::TReaderCheck& Check = Checks[R];
            Started.fetch_add(1);
            while (!Go.load()) std::this_thread::yield();
            for (uint64_t Turn = 0;; ++Turn) {
                int32_t V = 0;
                if (Q.Remove(V) != 0) {
                    Check.Receive(V);
                    const uint32_t W = Code.WriterOf(V), Seq = Code.SeqOf(V);
                    if (W < static_cast<uint32_t>(Writers) && Seq >= 1 && Seq <= static_cast<uint32_t>(N))
                        Seen[W][Seq].fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                if (WritersDone.load() == Writers && Q.Empty()) break;
                if (TimedOut.load()) break;
                if ((Turn & 1023) == 1023 && std::chrono::steady_clock::now() > Deadline) {
                    TimedOut.store(true);
                    break;
                }
                std::this_thread::yield();
            }
        });
    while (Started.load() < Writers + Readers) std::this_thread::yield();
    Go.store(true);
    for (auto& T : Threads) T.join();

    RunReport Report;
    Report.TimedOut = TimedOut.load();
    std::vector<const peers::TReaderCheck*> All;
    for (const auto& C : Checks) All.push_back(&C);
    const peers::TCheckReport Checked = peers::Combine(Writers, N, All);
    Report.Received = Checked.Received;
    Report.OutOfOrder = Checked.OutOfOrder;
    Report.Invented = Checked.Invented;
    for (const auto& Line : Checked.Details) Report.Details += Line + "\n";
    int Noted = 0;
    for (int W = 0; W < Writers; ++W)
        for (int32_t Seq = 1; Seq <= N; ++Seq) {
            const int Times = Seen[W][Seq].load();
            if (Times == 1) continue;
            if (Times == 0)
                ++Report.Lost;
            else
                Report.Duplicated += Times - 1;
            if (Noted++ < 5)
                Report.Details += "writer " + std::to_string(W + 1) + " value " + std::to_string(Seq) + " arrived " +
                                  std::to_string(Times) + " times\n";
        }
    return Report;
}

// ---- every peer, the same run ----------------------------------------------

struct Shape {
    int Writers, Readers;
    int32_t Length;
    int32_t Links;  // values per writer at scale 1
};

// One thread fills a fresh queue until it reports full, drains it, and does
// it again once the ring has wrapped.
struct FillReport {
    int64_t Taken[2] = {0, 0};  // values accepted before the first full, per round
    bool EmptyWhenNew = false, EmptyWhenFull = true, EmptyWhenDrained = false;
    std::string OrderFaults;  // values that came back out of insertion order
};

struct PeerCase {
    std::string Name;
    bool KeepsWriterOrder;
    peers::Fit (*FitFor)(int32_t Length, int Writers);
    RunReport (*Run)(const Shape&, int32_t N);
    FillReport (*Fill)(int32_t Length, int64_t Cap);
    FillReport (*FillInBatches)(int32_t Length, int64_t Cap);
    const char* Bulk;  // peers::BulkName
};

void PrintTo(const Shape& S, std::ostream* Os) {
    *Os << S.Writers << " writers, " << S.Readers << " readers, length " << S.Length;
}
void PrintTo(const PeerCase& C, std::ostream* Os) { *Os << C.Name; }

template <typename Q>
RunReport RunPeer(const Shape& S, int32_t N) {
    auto Queue = peers::Make<Q>(S.Length, S.Writers);
    return RunExactlyOnce(*Queue, S.Writers, S.Readers, N);
}

// Cap bounds each fill, so a queue that never reports full still ends.
template <typename Q>
FillReport FillPeer(int32_t Length, int64_t Cap) {
    auto Queue = peers::Make<Q>(Length, 1);
    FillReport Report;
    Report.EmptyWhenNew = Queue->Empty();
    int32_t Next = 1, Expected = 1;
    for (int Round = 0; Round < 2; ++Round) {
        while (Report.Taken[Round] < Cap && Queue->Insert(Next) != 0) {
            ++Next;
            ++Report.Taken[Round];
        }
        Report.EmptyWhenFull = Report.EmptyWhenFull && Queue->Empty();
        int32_t V = 0;
        while (Queue->Remove(V) != 0) {
            if (V != Expected && Report.OrderFaults.size() < 200)
                Report.OrderFaults += std::to_string(V) + " where " + std::to_string(Expected) + " was due; ";
            Expected = V + 1;
        }
        if (Expected != Next) Report.OrderFaults += "drained up to " + std::to_string(Expected - 1) + " of " +
                                                    std::to_string(Next - 1) + "; ";
        Report.EmptyWhenDrained = Queue->Empty();
    }
    return Report;
}

// The same in batches (peers::InsertMany, peers::RemoveMany): one batch of
// Cap values, which inserts what fits, then batches of 7 out until one finds
// the queue empty; twice.
template <typename Q>
FillReport FillPeerInBatches(int32_t Length, int64_t Cap) {
    auto Queue = peers::Make<Q>(Length, 1);
    FillReport Report;
    Report.EmptyWhenNew = Queue->Empty();
    std::vector<int32_t> In(static_cast<size_t>(Cap)), Out(7);
    int32_t Next = 1, Expected = 1;
    for (int Round = 0; Round < 2; ++Round) {
        for (auto& V : In) V = Next++;
        const int32_t Taken = peers::InsertMany(*Queue, In.data(), static_cast<int32_t>(Cap));
        Report.Taken[Round] = Taken;
        Next = In[0] + Taken;  // the values not taken are offered again next round
        Report.EmptyWhenFull = Report.EmptyWhenFull && Queue->Empty();
        for (int32_t Got; (Got = peers::RemoveMany(*Queue, Out.data(), 7)) > 0;)
            for (int32_t I = 0; I < Got; ++I) {
                if (Out[I] != Expected && Report.OrderFaults.size() < 200)
                    Report.OrderFaults += std::to_string(Out[I]) + " where " + std::to_string(Expected) + " was due; ";
                Expected = Out[I] + 1;
            }
        if (Expected != Next) Report.OrderFaults += "drained up to " + std::to_string(Expected - 1) + " of " +
                                                    std::to_string(Next - 1) + "; ";
        Report.EmptyWhenDrained = Queue->Empty();
    }
    return Report;
}

std::vector<PeerCase> AllPeers() {
    std::vector<PeerCase> Cases;
    peers::ForEach([&](auto Tag) {
        using Q = typename decltype(Tag)::type;
        if constexpr (rbtest::CheckedHere<Q>)
            Cases.push_back({Q::Name, Q::KeepsWriterOrder, &Q::FitFor, &RunPeer<Q>, &FillPeer<Q>,
                             &FillPeerInBatches<Q>, peers::BulkName<Q>()});
    });
    return Cases;
}

class PeerRun : public ::testing::TestWithParam<std::tuple<PeerCase, Shape>> {};

TEST_P(PeerRun, EveryValueArrivesOnceAndInWriterOrder) {
    const auto& [Peer, S] = GetParam();
    const peers::Fit F = Peer.FitFor(S.Length, S.Writers);
    if (!F.Runs()) GTEST_SKIP() << Peer.Name << " refuses length " << S.Length << ": " << F.Note;
    const int32_t N = S.Links * RB_STRESS_SCALE;
    ASSERT_TRUE(peers::TValueCode::For(S.Writers, N));

    const RunReport R = Peer.Run(S, N);

    ASSERT_FALSE(R.TimedOut) << "run did not finish in time\n" << R.Details;
    EXPECT_EQ(R.Lost, 0) << R.Details;
    EXPECT_EQ(R.Duplicated, 0) << R.Details;
    EXPECT_EQ(R.Invented, 0) << R.Details;
    EXPECT_EQ(R.Received, int64_t{S.Writers} * N);
    RecordProperty("out_of_order", std::to_string(R.OutOfOrder));
    if (Peer.KeepsWriterOrder) {
        EXPECT_EQ(R.OutOfOrder, 0) << R.Details;
    } else if (R.OutOfOrder > 0) {
        std::cout << "[   NOTE   ] " << Peer.Name << " (does not keep writer order): " << R.OutOfOrder
                  << " values out of writer order\n"
                  << R.Details;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerRun,
    ::testing::Combine(::testing::ValuesIn(AllPeers()),
                       ::testing::Values(Shape{1, 1, 1, 1000}, Shape{2, 2, 2, 1000}, Shape{4, 1, 1000, 2000},
                                         Shape{3, 3, 16, 2000}, Shape{8, 8, 64, 500})),
    [](const auto& Info) {
        const PeerCase& Peer = std::get<0>(Info.param);
        const Shape& S = std::get<1>(Info.param);
        std::ostringstream Os;
        Os << rbtest::Identifier(Peer.Name) << "_" << S.Writers << "w" << S.Readers << "r_len" << S.Length;
        return Os.str();
    });

// What FitFor claims is what the queue does: exactly Holds values before full
// (at most Holds where it is not strictly bounded), FIFO for one thread, and
// an Empty that follows the contents.
class PeerFill : public ::testing::TestWithParam<std::tuple<PeerCase, int32_t>> {};

TEST_P(PeerFill, TakesWhatItsFitSaysThenGivesItBackInOrder) {
    const auto& [Peer, Length] = GetParam();
    const peers::Fit F = Peer.FitFor(Length, 1);
    if (!F.Runs()) GTEST_SKIP() << Peer.Name << " refuses length " << Length << ": " << F.Note;
    EXPECT_EQ(F.What == peers::Fit::Exact, F.Holds == Length) << F.Note;
    EXPECT_EQ(F.What == peers::Fit::Exact, F.Note.empty()) << F.Note;

    const FillReport R = Peer.Fill(Length, F.Holds + 64);

    for (int Round = 0; Round < 2; ++Round) {
        if (F.What == peers::Fit::NotStrict) {
            EXPECT_GE(R.Taken[Round], 1) << "round " << Round;
            EXPECT_LE(R.Taken[Round], F.Holds) << "round " << Round;
        } else {
            EXPECT_EQ(R.Taken[Round], F.Holds) << "round " << Round;
        }
    }
    EXPECT_EQ(R.OrderFaults, "");
    EXPECT_TRUE(R.EmptyWhenNew);
    EXPECT_FALSE(R.EmptyWhenFull);
    EXPECT_TRUE(R.EmptyWhenDrained);
}

// The same in batches: a batch longer than the queue inserts what fits (for
// moodycamel, whose bulk call puts in all or nothing, too), and batches take
// the values out in order. Ours and moodycamel make batches with their own
// calls, the others with a loop over their single calls.
TEST_P(PeerFill, TakesWhatFitsOfABatchThenGivesItBackInOrder) {
    const auto& [Peer, Length] = GetParam();
    const peers::Fit F = Peer.FitFor(Length, 1);
    if (!F.Runs()) GTEST_SKIP() << Peer.Name << " refuses length " << Length << ": " << F.Note;
    const std::string Name = Peer.Name;
    EXPECT_STREQ(Peer.Bulk, Name == "ours" || Name == "ours-split" || Name == "moodycamel" ? "own" : "loop");

    const FillReport R = Peer.FillInBatches(Length, F.Holds + 64);

    for (int Round = 0; Round < 2; ++Round) {
        if (F.What == peers::Fit::NotStrict) {
            EXPECT_GE(R.Taken[Round], 1) << "round " << Round;
            EXPECT_LE(R.Taken[Round], F.Holds) << "round " << Round;
        } else {
            EXPECT_EQ(R.Taken[Round], F.Holds) << "round " << Round;
        }
    }
    EXPECT_EQ(R.OrderFaults, "");
    EXPECT_TRUE(R.EmptyWhenNew);
    EXPECT_FALSE(R.EmptyWhenFull);
    EXPECT_TRUE(R.EmptyWhenDrained);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerFill,
                         ::testing::Combine(::testing::ValuesIn(AllPeers()), ::testing::Values(1, 2, 3, 64, 1000)),
                         [](const auto& Info) {
                             return rbtest::Identifier(std::get<0>(Info.param).Name) + "_len" +
                                    std::to_string(std::get<1>(Info.param));
                         });

// ---- the checker can fail ---------------------------------------------------

struct FaultCase {
    const char* Name;
    Fault What;
    int Writers, Readers;
    int64_t Lost, Duplicated, OutOfOrder;  // what the checker must report
};
// Shown by the test runner in place of the case's bytes.
void PrintTo(const FaultCase& C, std::ostream* Os) { *Os << C.Name; }

class PlantedFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PlantedFault, IsReportedByTheChecker) {
    const FaultCase& C = GetParam();
    const int32_t N = 1000;
    // Halfway through: the value's writer still has later values to insert.
    FaultyQueue Q(16, C.What, int64_t{C.Writers} * N / 2, *peers::TValueCode::For(C.Writers, N));

    const RunReport R = RunExactlyOnce(Q, C.Writers, C.Readers, N);

    ASSERT_FALSE(R.TimedOut);
    EXPECT_EQ(R.Lost, C.Lost) << R.Details;
    EXPECT_EQ(R.Duplicated, C.Duplicated) << R.Details;
    EXPECT_EQ(R.OutOfOrder, C.OutOfOrder) << R.Details;
    EXPECT_EQ(R.Invented, 0) << R.Details;
    EXPECT_NE(R.Details, "");
}

// The swapped pair must reach one reader to be out of order for it, hence one
// reader in that case.
INSTANTIATE_TEST_SUITE_P(Faults, PlantedFault,
                         ::testing::Values(FaultCase{"Drop", Fault::Drop, 3, 2, 1, 0, 0},
                                           FaultCase{"Duplicate", Fault::Duplicate, 3, 2, 0, 1, 0},
                                           FaultCase{"Swap", Fault::SwapWithNextOfSameWriter, 3, 1, 0, 0, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
