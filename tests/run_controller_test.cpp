// Whole test runs through the run controller, without a window: the log, the
// totals, the end of the run, late results, the button, failures to start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "testbench/RunController.h"
#include "testbench/TestState.h"

using namespace testbench;
using namespace std::chrono_literals;

namespace {

// The window as the controller sees it: the log, and the button's changes
// recorded among the log lines as "<enabled>" / "<disabled>".
struct TRecordingView : IRunView {
    std::vector<std::string> Lines;
    std::vector<std::string> Events;
    bool StartEnabled = true;
    void Log(const std::string& S) override {
        Lines.push_back(S);
        Events.push_back(S);
    }
    void EnableStartTest(bool Enabled) override {
        StartEnabled = Enabled;
        Events.push_back(Enabled ? "<enabled>" : "<disabled>");
    }
    size_t IndexOf(const std::string& S) const {
        for (size_t I = 0; I < Lines.size(); ++I)
            if (Lines[I] == S) return I;
        return std::string::npos;
    }
};

class RunControllerTest : public testing::Test {
protected:
    platform::HWND Window = std::make_shared<platform::TMessageQueue>();
    TRecordingView View;
    TRunController Controller{View, Window};

    void SetUp() override {
        TestNumber = 0;
        Frequency = 1'000'000'000;
        if (ringbuffer::SpinTimeout.load() == 0) ringbuffer::StartupRingBufferModule();
    }

    // Takes the next posted message, waiting a bounded time.
    platform::TMessage Next() {
        platform::TMessage M;
        EXPECT_TRUE(Window->Wait(M, 120s)) << "no result arrived";
        return M;
    }

    // Handles results until the run has ended and every result is handled.
    void FinishRun() {
        while (Controller.Running()) Controller.Dispatch(Next());
        platform::TMessage M;
        while (Window->Peek(M)) Controller.Dispatch(M);
    }

    void Run(int32_t W, int32_t R, int32_t Length, int32_t N) {
        Controller.btnStartTestClick(TRunSettings{W, R, Length, N});
        FinishRun();
    }

    // Collects every result of a run, undelivered.
    std::vector<platform::TMessage> Collect(int Count) {
        std::vector<platform::TMessage> All;
        while (static_cast<int>(All.size()) < Count) All.push_back(Next());
        return All;
    }
};

// A thread's result line, taken apart: "<Kind><n><Verb><count> msg; Bandwith
// <rate> msg/s;<WaitName><count>;". False when Line has another shape.
struct TResultLine {
    const char* Kind;
    const char* Verb;
    const char* WaitName;
    bool Match(const std::string& Line, int& Number, int64_t& MsgCount) const {
        size_t At = 0;
        auto Literal = [&](const std::string& L) {
            if (Line.compare(At, L.size(), L) != 0) return false;
            At += L.size();
            return true;
        };
        auto Figure = [&](const char* Allowed, int64_t* Value) {
            std::string Digits;
            const size_t Start = At;
            for (; At < Line.size() && std::strchr(Allowed, Line[At]) != nullptr; ++At)
                if (Line[At] >= '0' && Line[At] <= '9') Digits += Line[At];
            if (Value != nullptr && !Digits.empty()) *Value = std::stoll(Digits);
            return At > Start;
        };
        int64_t N = 0;
        return Literal(Kind) && Figure("0123456789", &N) && Literal(Verb) && Figure("0123456789,", &MsgCount) &&
               Literal(" msg; Bandwith ") && Figure("0123456789,.E", nullptr) && Literal(" msg/s;") &&
               Literal(WaitName) && Figure("0123456789,", nullptr) && Literal(";") && At == Line.size() &&
               (Number = static_cast<int>(N), true);
    }
    bool Match(const std::string& Line) const {
        int N;
        int64_t C;
        return Match(Line, N, C);
    }
};
const TResultLine WriterLine{"Writer number ", " sent ", " Buffer full count: "};
const TResultLine ReaderLine{"Reader number ", " red ", " Buffer empty count: "};

TEST_F(RunControllerTest, AWholeRunLogsItsLinesInOrderAndFreesEverything) {
    Run(3, 2, 16, 5000);
    const auto& L = View.Lines;
    ASSERT_GE(L.size(), 6u + 5u + 4u);
    EXPECT_EQ(L[0], "");
    EXPECT_EQ(L[1], "Starting test number: 1");
    EXPECT_EQ(L[2], "Creating ring buffer 16 links depth...");
    EXPECT_EQ(L[3], "Creating 3 writers...");
    EXPECT_EQ(L[4], "Creating 2 readers...");
    EXPECT_EQ(L[5], "Starting test with 5,000 links per writer...");

    // Result lines: each thread once; the totals right after the last of each kind.
    std::vector<int> WritersSeen(4), ReadersSeen(3);
    int64_t Written = 0, Read = 0;
    int Writers = 0, Readers = 0;
    const size_t Stoped = View.IndexOf("Test stoped!");
    ASSERT_NE(Stoped, std::string::npos);
    for (size_t I = 6; I < L.size(); ++I) {
        int Number = 0;
        int64_t MsgCount = 0;
        if (WriterLine.Match(L[I], Number, MsgCount)) {
            ++WritersSeen.at(Number);
            Written += MsgCount;
            EXPECT_EQ(MsgCount, 5000);
            if (++Writers == 3) {
                EXPECT_EQ(L.at(I + 1), "All writers sent 15,000 msg;");
            }
        } else if (ReaderLine.Match(L[I], Number, MsgCount)) {
            ++ReadersSeen.at(Number);
            Read += MsgCount;
            if (++Readers == 2) {
                EXPECT_EQ(L.at(I + 1), "All readers red 15,000 msg;");
                const std::string& Common = L.at(I + 2);
                EXPECT_EQ(Common.rfind("Common bandwith: ", 0), 0u) << Common;
                EXPECT_EQ(Common.substr(Common.size() - 7), " msg/s;") << Common;
                EXPECT_EQ(I + 3, Stoped);
            }
        } else {
            EXPECT_TRUE(L[I] == "All writers sent 15,000 msg;" || I >= Stoped - 2) << L[I];
        }
    }
    EXPECT_EQ(WritersSeen, std::vector<int>({0, 1, 1, 1}));
    EXPECT_EQ(ReadersSeen, std::vector<int>({0, 1, 1}));
    EXPECT_EQ(Written, 15000);
    EXPECT_EQ(Read, 15000);
    EXPECT_EQ(Controller.TotalWritten(), 15000);
    EXPECT_EQ(Controller.TotalRead(), 15000);
    EXPECT_EQ(Controller.ThreadsHeld(), 0);
    EXPECT_EQ(TestBuffer.load(), nullptr);
    EXPECT_TRUE(View.StartEnabled);
    EXPECT_FALSE(Controller.Running());
}

TEST_F(RunControllerTest, StartTestIsDisabledFromTheStartToTheEndOfTheRun) {
    Run(1, 1, 10, 100);
    const auto& E = View.Events;
    std::vector<std::string> Around;
    for (size_t I = 0; I < E.size(); ++I)
        if (E[I][0] == '<') Around.insert(Around.end(), {E[I - 1], E[I], I + 1 < E.size() ? E[I + 1] : "(end)"});
    EXPECT_EQ(Around, std::vector<std::string>({"Starting test number: 1", "<disabled>",
                                                "Creating ring buffer 10 links depth...", "Test stoped!",
                                                "<enabled>", Around.size() > 5 ? Around[5] : "?"}));
}

// Numbering after "Clear Log" is the window's part: window_test clicks it.
TEST_F(RunControllerTest, RunsAreNumberedInTurnFromOne) {
    Run(1, 1, 4, 10);
    Run(1, 1, 4, 10);
    EXPECT_EQ(View.Lines[1], "Starting test number: 1");
    EXPECT_NE(View.IndexOf("Starting test number: 2"), std::string::npos);
    EXPECT_EQ(TestNumber, 2u);
}

// The pause before the start flag: once per run, after every thread has
// checked in and before the run's start reading; the window's 100 ms unless
// set otherwise.
TEST_F(RunControllerTest, SettlesOnceBeforeTheStartReading) {
    for (const int32_t Ms : {100, 0, 7}) {
        std::vector<std::string> Steps;
        if (Ms != 100) Controller.SettleMs = Ms;
        Controller.Settle = [&](int32_t Given) {
            Steps.push_back("settle " + std::to_string(Given) + " after " + std::to_string(StartedThreads.load()) +
                            " check-ins");
        };
        Controller.ReadClock = [&](int64_t& T) {
            T = static_cast<int64_t>(Steps.size());
            Steps.push_back("clock");
        };
        Run(2, 1, 4, 10);
        ASSERT_GE(Steps.size(), 2u);
        EXPECT_EQ(Steps[0], "settle " + std::to_string(Ms) + " after 3 check-ins");
        EXPECT_EQ(Steps[1], "clock");
        EXPECT_EQ(std::count(Steps.begin(), Steps.end(), Steps[0]), 1);
    }
}

// The figures of the log: each thread's rate from its own loop's times, the
// common rate as the values read over the run's own start and stop readings,
// all in floating point (no rate below 1 per tick is lost to integer
// division) and rounded to whole messages.
TEST_F(RunControllerTest, RatesComeFromTheirOwnTimesInFloatingPoint) {
    Frequency = 2'000'000'000;
    const int64_t RunClock[] = {1'000'000'000, 9'000'000'000};  // start, stop: 8e9 ticks
    int Readings = 0;
    Controller.ReadClock = [&](int64_t& T) { T = RunClock[std::min(Readings++, 1)]; };
    Controller.btnStartTestClick(TRunSettings{1, 1, 8, 1000});
    std::vector<platform::TMessage> Results = Collect(2);
    for (const auto& M : Results) {
        auto* R = reinterpret_cast<TThreadResult*>(M.LParam);
        ASSERT_EQ(R->MsgCount, 1000);
        if (M.Msg == WM_WRITER_DONE) {
            R->StartTime = 2'000'000'000, R->StopTime = 5'000'000'000, R->WaitCount = 12;  // 3e9 ticks
        } else {
            R->StartTime = 10'000'000'000, R->StopTime = 17'000'000'000, R->WaitCount = 7;  // 7e9 ticks
        }
    }
    for (const auto& M : Results) Controller.Dispatch(M);
    EXPECT_EQ(Readings, 2);
    // 1000 / 3e9 * 2e9 = 666.7; 1000 / 7e9 * 2e9 = 285.7; 1000 / 8e9 * 2e9 = 250
    EXPECT_NE(View.IndexOf("Writer number 1 sent 1,000 msg; Bandwith 667 msg/s; Buffer full count: 12;"),
              std::string::npos);
    EXPECT_NE(View.IndexOf("Reader number 1 red 1,000 msg; Bandwith 286 msg/s; Buffer empty count: 7;"),
              std::string::npos);
    EXPECT_NE(View.IndexOf("Common bandwith: 250 msg/s;"), std::string::npos);
}

// A queue that answers every Insert or Remove from a script (0: full or
// empty); the reader's script ends with the writers counted done.
struct ScriptedQueue {
    std::vector<int32_t> Answers;
    size_t Next = 0;
    int32_t Insert(int32_t) { return Answers.at(Next++); }
    int32_t Remove(int32_t& V) {
        V = static_cast<int32_t>(Next);
        if (Next + 1 == Answers.size()) WritersDone.store(1);
        return Answers.at(Next++);
    }
    int32_t Count() const { return 0; }
};

// WaitCount counts the attempts that found the queue full or empty; the
// reader's last empty attempt, which ends its loop, is not one of them.
TEST(ThreadLoops, WaitCountIsTheAttemptsThatFoundTheQueueFullOrEmpty) {
    TNoProbe Probe;
    ScriptedQueue Writer{{0, 0, 1, 0, 1}};
    TThreadResult W{};
    WriterLoop(Writer, 2, Probe, W);
    EXPECT_EQ(W.MsgCount, 2);
    EXPECT_EQ(W.WaitCount, 3);
    EXPECT_EQ(Writer.Next, 5u);

    WritersDone.store(0);
    ScriptedQueue Reader{{0, 1, 0, 0, 1, 0}};
    TThreadResult R{};
    ReaderLoop(Reader, 1, Probe, R);
    EXPECT_EQ(R.MsgCount, 2);
    EXPECT_EQ(R.WaitCount, 3);
    EXPECT_EQ(Reader.Next, 6u);
}

// The batch loops (BatchSize above 1): a writer offers its values in calls
// of up to Batch consecutive ones, the last call shorter; a call that
// inserts part of them is followed by one for the rest; a call that inserts
// none counts as full. A reader hands every value of a call to its probe, in
// order. MsgCount counts values, WaitCount the calls that found the queue
// full or empty.
struct ScriptedBatchQueue {
    std::vector<int32_t> Answers;  // values each call moves (0: full or empty)
    size_t Next = 0;
    std::vector<std::vector<int32_t>> Offered;  // a writer's calls: the values offered
    std::vector<int32_t> Asked;                 // a reader's calls: Max
    int32_t InsertMany(const int32_t* Values, int32_t N) {
        Offered.emplace_back(Values, Values + N);
        return Answers.at(Next++);
    }
    int32_t RemoveMany(int32_t* Values, int32_t Max) {
        Asked.push_back(Max);
        const int32_t Got = Answers.at(Next);
        for (int32_t I = 0; I < Got; ++I) Values[I] = static_cast<int32_t>(100 * Next) + I;
        if (++Next == Answers.size()) WritersDone.store(1);
        return Got;
    }
    int32_t Count() const { return 0; }
};

struct TRemovedProbe {
    std::vector<int32_t> Seen;
    int32_t Value(int32_t V) const noexcept { return V; }
    void Removed(int32_t V, int64_t MsgCount) {
        Seen.push_back(V);
        EXPECT_EQ(MsgCount, static_cast<int64_t>(Seen.size()));
    }
};

TEST(ThreadLoops, ABatchThatWentInPartGoesOnWithTheRest) {
    TRemovedProbe Probe;
    ScriptedBatchQueue Writer;
    Writer.Answers = {0, 3, 0, 1, 4, 2};
    std::vector<int32_t> Buffer(4);
    TThreadResult W{};
    WriterBatchLoop(Writer, 10, 4, Buffer.data(), Probe, W);
    EXPECT_EQ(Writer.Offered, (std::vector<std::vector<int32_t>>{
                                  {1, 2, 3, 4}, {1, 2, 3, 4}, {4}, {4}, {5, 6, 7, 8}, {9, 10}}));
    EXPECT_EQ(W.MsgCount, 10);
    EXPECT_EQ(W.WaitCount, 2);

    WritersDone.store(0);
    ScriptedBatchQueue Reader;
    Reader.Answers = {0, 3, 0, 4, 0};
    TThreadResult R{};
    ReaderBatchLoop(Reader, 1, 4, Buffer.data(), Probe, R);
    EXPECT_EQ(Reader.Asked, (std::vector<int32_t>{4, 4, 4, 4, 4}));
    EXPECT_EQ(Probe.Seen, (std::vector<int32_t>{100, 101, 102, 300, 301, 302, 303}));
    EXPECT_EQ(R.MsgCount, 7);
    EXPECT_EQ(R.WaitCount, 2);
}

// The window's threads with a batch setting: every value moves, with a batch
// shorter than the queue, one longer (it inserts what fits) and one longer
// than the links; one log line says so after the set-up (with Batch 1 there
// is none: the whole run above). The next run with Batch 1 is the window's
// run again.
TEST_F(RunControllerTest, BatchesMoveEveryValue) {
    struct Case {
        int32_t W, R, Length, N, Batch;
    } Cases[] = {{3, 2, 16, 5000, 8}, {2, 1, 5, 1000, 64}, {1, 1, 8, 10, 128}, {2, 2, 8, 1000, 1}};
    for (const auto& C : Cases) {
        View.Lines.clear();
        Controller.btnStartTestClick(TRunSettings{C.W, C.R, C.Length, C.N, C.Batch});
        FinishRun();
        const int64_t Total = int64_t{C.W} * C.N;
        EXPECT_EQ(Controller.TotalWritten(), Total) << C.Batch;
        EXPECT_EQ(Controller.TotalRead(), Total) << C.Batch;
        ASSERT_GE(View.Lines.size(), 7u);
        EXPECT_EQ(View.Lines[5], "Starting test with " + platform::FormatCount(C.N) + " links per writer...");
        if (C.Batch > 1)
            EXPECT_EQ(View.Lines[6], "Batches of up to " + platform::FormatCount(C.Batch) + " values per call;");
        else
            EXPECT_TRUE(WriterLine.Match(View.Lines[6]) || ReaderLine.Match(View.Lines[6])) << View.Lines[6];
        EXPECT_EQ(BatchSize.load(), C.Batch);
    }
}

TEST_F(RunControllerTest, SingularForOneThreadPluralForMore) {
    EXPECT_EQ(PluralSuffix(1), "");
    EXPECT_EQ(PluralSuffix(0), "");
    EXPECT_EQ(PluralSuffix(2), "s");
    EXPECT_EQ(PluralSuffix(128), "s");
    Run(1, 1, 8, 10);
    EXPECT_EQ(View.Lines[3], "Creating 1 writer...");
    EXPECT_EQ(View.Lines[4], "Creating 1 reader...");
    View.Lines.clear();
    Run(2, 2, 8, 10);
    EXPECT_EQ(View.Lines[3], "Creating 2 writers...");
    EXPECT_EQ(View.Lines[4], "Creating 2 readers...");
}

TEST_F(RunControllerTest, EdgeSettingsMoveEveryValue) {
    struct Case {
        int32_t W, R, Length, N;
    } Cases[] = {{1, 1, 1, 1}, {4, 1, 1, 200}, {2, 3, 1, 1}, {1, 4, 2, 300}};
    for (const auto& C : Cases) {
        View.Lines.clear();
        Run(C.W, C.R, C.Length, C.N);
        const int64_t Total = static_cast<int64_t>(C.W) * C.N;
        EXPECT_EQ(Controller.TotalWritten(), Total);
        EXPECT_EQ(Controller.TotalRead(), Total);
        EXPECT_EQ(Controller.ThreadsHeld(), 0);
        EXPECT_TRUE(View.StartEnabled);
    }
}

TEST_F(RunControllerTest, The128By128RunAndTheSummaryOf128Times100Million) {
    Controller.btnStartTestClick(TRunSettings{128, 128, 100, 1});
    // Every result is held back until all have arrived; then each writer's
    // count is made 100,000,000 and the readers' counts add up to the same
    // total, as if 1.28E10 values had moved.
    std::vector<platform::TMessage> All = Collect(256);
    int64_t ReadBefore = 0;
    for (auto& M : All) {
        auto* R = reinterpret_cast<TThreadResult*>(M.LParam);
        EXPECT_EQ(static_cast<int32_t>(M.WParam), R->ThreadNumber);
        if (M.Msg == WM_WRITER_DONE) {
            EXPECT_EQ(R->MsgCount, 1);
            R->MsgCount = 100'000'000;
        } else {
            ReadBefore += R->MsgCount;
            R->MsgCount = 100'000'000;
        }
    }
    EXPECT_EQ(ReadBefore, 128);
    for (auto& M : All) Controller.Dispatch(M);
    EXPECT_FALSE(Controller.Running());
    EXPECT_NE(View.IndexOf("All writers sent 1.28E10 msg;"), std::string::npos);
    EXPECT_NE(View.IndexOf("All readers red 1.28E10 msg;"), std::string::npos);
    EXPECT_EQ(Controller.ThreadsHeld(), 0);
}

TEST_F(RunControllerTest, AWriterResultAfterTestStopedIsLoggedAndCounted) {
    Controller.btnStartTestClick(TRunSettings{1, 1, 8, 1000});
    std::vector<platform::TMessage> All = Collect(2);
    // The reader's result first: it ends the run while the writer's is late.
    std::stable_partition(All.begin(), All.end(), [](const auto& M) { return M.Msg == WM_READER_DONE; });
    for (auto& M : All) Controller.Dispatch(M);
    const auto& L = View.Lines;
    ASSERT_GE(L.size(), 4u);
    EXPECT_EQ(L[L.size() - 3], "Test stoped!");
    EXPECT_TRUE(WriterLine.Match(L[L.size() - 2])) << L[L.size() - 2];
    EXPECT_EQ(L.back(), "All writers sent 1,000 msg;");
    EXPECT_EQ(Controller.TotalWritten(), 1000);
    EXPECT_TRUE(View.StartEnabled);
}

TEST_F(RunControllerTest, AZeroTickElapsedTimeShowsABandwidthOfZero) {
    EXPECT_EQ(Bandwidth(0, 5, 5, 1'000'000'000), 0.0L);
    EXPECT_EQ(Bandwidth(10, 7, 7, 1'000'000'000), 0.0L);
    EXPECT_EQ(platform::FormatCount(Bandwidth(4'000'000, 0, 1'000'000'000, 1'000'000'000)), "4,000,000");
    EXPECT_EQ(platform::FormatCount(Bandwidth(3, 10, 4, 2)), "-1");

    Controller.btnStartTestClick(TRunSettings{1, 1, 8, 1});
    for (auto& M : Collect(2)) {
        auto* R = reinterpret_cast<TThreadResult*>(M.LParam);
        R->StopTime = R->StartTime;
        Controller.Dispatch(M);
    }
    FinishRun();
    int ZeroLines = 0;
    for (const auto& L : View.Lines) ZeroLines += L.find(" msg; Bandwith 0 msg/s;") != std::string::npos;
    EXPECT_EQ(ZeroLines, 2);
    EXPECT_NE(View.IndexOf("Test stoped!"), std::string::npos);
}

TEST_F(RunControllerTest, AReaderResultWithAnotherNumberRaisesAndChangesNothing) {
    Controller.btnStartTestClick(TRunSettings{1, 1, 8, 10});
    std::vector<platform::TMessage> All = Collect(2);
    for (auto& M : All)
        if (M.Msg == WM_READER_DONE) {
            const size_t Lines = View.Lines.size();
            platform::TMessage Wrong = M;
            Wrong.WParam = 2;
            // the record is freed by the failed handler; send a copy of it
            auto* Copy = new TThreadResult(*reinterpret_cast<TThreadResult*>(M.LParam));
            Wrong.LParam = reinterpret_cast<intptr_t>(Copy);
            try {
                Controller.Dispatch(Wrong);
                ADD_FAILURE() << "no error";
            } catch (const platform::Exception& E) {
                EXPECT_STREQ(E.what(), "Error: Therad and Message Index not EQU.");
            }
            EXPECT_EQ(View.Lines.size(), Lines);
            EXPECT_EQ(Controller.TotalRead(), 0);
        }
    for (auto& M : All) Controller.Dispatch(M);
    EXPECT_FALSE(Controller.Running());
}

// A run that cannot start frees what it made and leaves the window usable.
struct FailureCase {
    const char* Name;
    bool AtInitialize;
    bool Writer;
    int32_t Number;
    const char* LastSetUpLine;
};
// Shown by the test runner in place of the case's bytes.
void PrintTo(const FailureCase& C, std::ostream* Os) { *Os << C.Name; }

class StartFailureTest : public RunControllerTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailureTest, FreesWhatWasMadeAndEnablesStartTestAgain) {
    const FailureCase& C = GetParam();
    if (C.AtInitialize)
        Controller.BeforeInitialize = [](int32_t) { throw std::bad_alloc(); };
    else
        Controller.BeforeCreateThread = [&C](bool Writer, int32_t Number) {
            if (Writer == C.Writer && Number == C.Number)
                throw platform::Exception("Thread creation error: Resource temporarily unavailable");
        };
    EXPECT_ANY_THROW(Controller.btnStartTestClick(TRunSettings{3, 2, 100000000, 10}));
    ASSERT_GE(View.Lines.size(), 2u);
    EXPECT_EQ(View.Lines[View.Lines.size() - 2], C.LastSetUpLine);
    EXPECT_EQ(View.Lines.back(), "Test not started!");
    EXPECT_EQ(Controller.ThreadsHeld(), 0);
    EXPECT_EQ(TestBuffer.load(), nullptr);
    EXPECT_TRUE(View.StartEnabled);
    EXPECT_FALSE(Controller.Running());
    platform::TMessage M;
    EXPECT_FALSE(Window->Peek(M)) << "no thread of the failed run reported";

    // The next run works and is numbered on.
    Controller.BeforeInitialize = nullptr;
    Controller.BeforeCreateThread = nullptr;
    Run(2, 1, 8, 100);
    EXPECT_NE(View.IndexOf("Starting test number: 2"), std::string::npos);
    EXPECT_EQ(Controller.TotalRead(), 200);
    EXPECT_EQ(Controller.ThreadsHeld(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    testing::Values(FailureCase{"QueueAllocation", true, false, 0, "Creating ring buffer 100,000,000 links depth..."},
                    FailureCase{"FirstWriter", false, true, 1, "Creating 3 writers..."},
                    FailureCase{"ThirdWriter", false, true, 3, "Creating 3 writers..."},
                    FailureCase{"SecondReader", false, false, 2, "Creating 2 readers..."}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
