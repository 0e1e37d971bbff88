// rbbench --processes as a program, with one value per call and with
// batches: a short run's lines, totals and JSON; a run that hangs is given up
// and the next goes on; a signal mid-run. After each, no shared-memory
// segment of the run and no process of it is left.
//
// This test makes itself the subreaper of what it starts: a process rbbench
// leaves behind becomes its child, so "no process left" is "no child left"
// once rbbench has ended, and whatever is left is killed (by pid) and reaped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RingBuffer/SharedRingBuffer.h"
#include "cli/Bench.h"

namespace {

const std::string Bench = RBBENCH_PATH;
using Clock = std::chrono::steady_clock;

// The entries of /dev/shm and /dev/mqueue that name Pid's segments.
std::vector<std::string> SegmentsOf(pid_t Pid) {
    std::vector<std::string> Found;
    const std::string Mark = "rbbench-" + std::to_string(Pid) + "-";
    for (const char* Dir : {"/dev/shm", "/dev/mqueue"}) {
        DIR* D = ::opendir(Dir);
        if (D == nullptr) continue;
        while (const dirent* E = ::readdir(D))
            if (std::string(E->d_name).find(Mark) != std::string::npos)
                Found.push_back(std::string(Dir) + "/" + E->d_name);
        ::closedir(D);
    }
    return Found;
}

// This process's children that have not been reaped (alive or not), by pid.
std::vector<pid_t> Children() {
    std::vector<pid_t> Pids;
    std::ifstream In("/proc/self/task/" + std::to_string(::gettid()) + "/children");
    for (pid_t P; In >> P;) Pids.push_back(P);
    return Pids;
}

// Reaps the children that have ended within Wait; the pids of those that are
// still alive after it.
std::vector<pid_t> ReapChildren(std::chrono::milliseconds Wait) {
    const auto Until = Clock::now() + Wait;
    for (;;) {
        int Status = 0;
        while (::waitpid(-1, &Status, WNOHANG) > 0) {
        }
        const std::vector<pid_t> Left = Children();
        if (Left.empty() || Clock::now() >= Until) return Left;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// rbbench started with Args: its standard output read as it comes, standard
// error kept apart. Whatever happens to the test, the program, every process
// it left behind and every segment it left are gone when this ends.
class TProgram {
public:
    explicit TProgram(const std::vector<std::string>& Args) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        int Out[2], Err[2];
        if (::pipe(Out) != 0 || ::pipe(Err) != 0) return;
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(Out[1], STDOUT_FILENO);
            ::dup2(Err[1], STDERR_FILENO);
            ::close(Out[0]);
            ::close(Err[0]);
            std::vector<char*> A{const_cast<char*>(Bench.c_str())};
            for (const auto& S : Args) A.push_back(const_cast<char*>(S.c_str()));
            A.push_back(nullptr);
            ::execv(A[0], A.data());
            ::_exit(127);
        }
        ::close(Out[1]);
        ::close(Err[1]);
        FOut = Out[0];
        FErr = Err[0];
    }
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;
    ~TProgram() {
        if (FPid > 0 && FCode < 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        for (const pid_t P : ReapChildren(std::chrono::milliseconds(2000))) {
            ::kill(P, SIGKILL);
            ::waitpid(P, nullptr, 0);
        }
        if (FPid > 0)
            for (const auto& Path : SegmentsOf(FPid)) ::unlink(Path.c_str());
        if (FOut >= 0) ::close(FOut);
        if (FErr >= 0) ::close(FErr);
    }

    pid_t Pid() const { return FPid; }
    const std::string& Out() const { return FText; }

    // Reads standard output until it holds a line that matches Pattern, or
    // Wait has passed, or the output ends: the first match, or nothing.
    std::smatch WaitFor(const std::regex& Pattern, std::chrono::seconds Wait = std::chrono::seconds(60)) {
        const auto Until = Clock::now() + Wait;
        for (;;) {
            std::smatch M;
            if (std::regex_search(FText, M, Pattern)) return M;
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - Clock::now()).count();
            if (Left <= 0 || !ReadSome(static_cast<int>(Left))) return {};
        }
    }

    // Reads the output until the program has ended, and what it left in the
    // pipe: its exit code, or 128 + the signal that ended it; -1 when it did
    // not end within Wait (then it is killed). Processes it left behind, which
    // still hold the pipe, do not hold this up.
    int Finish(std::chrono::seconds Wait = std::chrono::seconds(120)) {
        const auto Until = Clock::now() + Wait;
        int Status = 0;
        for (;;) {
            ReadSome(50);
            if (::waitpid(FPid, &Status, WNOHANG) == FPid) break;
            if (Clock::now() >= Until) return -1;
        }
        FCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
        while (ReadSome(0)) {
        }
        ::fcntl(FErr, F_SETFL, O_NONBLOCK);
        char Buffer[4096];
        for (ssize_t N; (N = ::read(FErr, Buffer, sizeof Buffer)) > 0;) FErrText.append(Buffer, static_cast<size_t>(N));
        return FCode;
    }
    const std::string& Err() const { return FErrText; }

private:
    // False at the end of the output or after Ms without any.
    bool ReadSome(int Ms) {
        pollfd P{FOut, POLLIN, 0};
        if (::poll(&P, 1, Ms) <= 0) return false;
        char Buffer[4096];
        const ssize_t N = ::read(FOut, Buffer, sizeof Buffer);
        if (N <= 0) return false;
        FText.append(Buffer, static_cast<size_t>(N));
        return true;
    }

    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    int FCode = -1;
    std::string FText, FErrText;
};

// What a run leaves: nothing. Every process of it has been reaped (by rbbench:
// none was left to this test, the subreaper) and no segment of it remains.
void ExpectNothingLeft(const TProgram& P) {
    EXPECT_EQ(ReapChildren(std::chrono::milliseconds(2000)), std::vector<pid_t>{}) << P.Out();
    EXPECT_EQ(SegmentsOf(P.Pid()), std::vector<std::string>{});
}

// A run's log lines from "Starting test number" to the verify line, digits
// taken out, without the line of process ids, sorted: a thread run may log
// a writer's result after the readers' (its message came late).
std::vector<std::string> Shape(const std::string& Out) {
    std::vector<std::string> Lines;
    std::istringstream In(Out);
    bool InRun = false;
    for (std::string Line; std::getline(In, Line);) {
        if (Line.rfind("Starting test number", 0) == 0) InRun = true;
        if (Line.rfind("Verify", 0) == 0) break;
        if (!InRun || Line.rfind("Processes: ", 0) == 0) continue;
        Lines.push_back(std::regex_replace(Line, std::regex("[0-9][0-9,.]*"), "#"));
    }
    std::sort(Lines.begin(), Lines.end());
    return Lines;
}

std::string TempPath(const std::string& Name) { return testing::TempDir() + "rbbench_processes_" + Name; }

nlohmann::json ReadJson(const std::string& Path) {
    std::ifstream File(Path);
    return nlohmann::json::parse(File, nullptr, false);
}

// ---- a short run ----------------------------------------------------------------

// The log of a run over processes has the lines of a run over threads, in
// their order (plus the line of process ids), and the JSON the same totals;
// --verify finds every value once and in its writer's order. One value per
// call, and batches of 8 (ours' own InsertMany and RemoveMany).
class ShortRun : public testing::TestWithParam<const char*> {};

TEST_P(ShortRun, HasTheThreadRunsLinesAndTotals) {
    const std::string Batch = GetParam();
    const std::vector<std::string> Common = {"--writers", "2", "--readers", "2", "--links", "20000", "--length",
                                             "8",         "--settle", "0", "--verify", "--batch", Batch};
    TProgram Threads(Common);
    ASSERT_EQ(Threads.Finish(), 0) << Threads.Err();

    const std::string Json = TempPath("short" + Batch + ".json");
    std::vector<std::string> Args = Common;
    for (const char* A : {"--processes", "--json"}) Args.push_back(A);
    Args.push_back(Json);
    TProgram P(Args);
    EXPECT_EQ(P.Finish(), 0) << P.Out() << P.Err();
    EXPECT_EQ(Shape(P.Out()), Shape(Threads.Out()));
    EXPECT_EQ(P.Out().find("Batches of up to 8 values per call;") != std::string::npos, Batch == "8") << P.Out();
    const std::smatch Ids = P.WaitFor(std::regex("Processes: writers [0-9]+, [0-9]+; readers [0-9]+, [0-9]+\n"));
    EXPECT_FALSE(Ids.empty()) << P.Out();
    EXPECT_NE(P.Out().find("Verify: every value arrived exactly once (40,000 from 2 writers), each reader saw each "
                           "writer's values in order;"),
              std::string::npos)
        << P.Out();
    const nlohmann::json J = ReadJson(Json);
    std::remove(Json.c_str());
    ASSERT_FALSE(J.is_discarded());
    EXPECT_EQ(J["options"]["processes"], true);
    EXPECT_EQ(J["options"]["watchdog_s"], 10);
    ASSERT_EQ(J["runs"].size(), 1u);
    const auto& Run = J["runs"][0];
    EXPECT_EQ(Run["total_written"], 40000);
    EXPECT_EQ(Run["total_read"], 40000);
    EXPECT_EQ(Run["batch"], std::stoi(Batch));
    EXPECT_EQ(Run["bulk"], "own");
    EXPECT_EQ(Run["writers"].size(), 2u);
    EXPECT_EQ(Run["readers"].size(), 2u);
    int64_t Read = 0;
    for (const auto& R : Run["readers"]) Read += R["count"].get<int64_t>();
    EXPECT_EQ(Read, 40000);
    EXPECT_EQ(Run["verify"]["passed"], true);
    EXPECT_EQ(Run["verify"]["received"], 40000);
    EXPECT_EQ(J["passed"], true);
    EXPECT_EQ(J["finished"], true);
    EXPECT_EQ(J["hung"], nlohmann::json::array());
    ExpectNothingLeft(P);
}

INSTANTIATE_TEST_SUITE_P(Batch, ShortRun, testing::Values("1", "8"),
                         [](const auto& Info) { return std::string("Of") + Info.param; });

// Every queue across processes, and the round trip between two processes:
// each reports its figure, and nothing is left behind.
struct ModeCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Line;  // a line each queue's run writes, with NAME for the queue
};
void PrintTo(const ModeCase& C, std::ostream* Os) { *Os << C.Name; }

class ProcessModes : public testing::TestWithParam<ModeCase> {};

TEST_P(ProcessModes, EveryQueueReportsAndNothingIsLeft) {
    const std::string Json = TempPath(std::string(GetParam().Name) + ".json");
    std::vector<std::string> Args = GetParam().Args;
    Args.push_back("--json");
    Args.push_back(Json);
    TProgram P(Args);
    ASSERT_EQ(P.Finish(), 0) << P.Out() << P.Err();
    const nlohmann::json J = ReadJson(Json);
    std::remove(Json.c_str());
    ASSERT_FALSE(J.is_discarded());
    std::vector<std::string> Queues;
    for (const auto& Q : J["queues"]) Queues.push_back(Q["name"]);
    EXPECT_FALSE(Queues.empty());
    for (const auto& Name : Queues) {
        const std::string Line = std::regex_replace(GetParam().Line, std::regex("NAME"), Name);
        EXPECT_FALSE(P.WaitFor(std::regex(Line)).empty()) << Line << "\nin\n" << P.Out();
    }
    // Ours has batch calls of its own; every other queue across processes
    // loops over its single calls.
    const auto BulkOf = [](const nlohmann::json& Name) { return Name == "ours" ? "own" : "loop"; };
    for (const auto& Q : J["queues"]) EXPECT_EQ(Q["bulk"], BulkOf(Q["name"])) << Q["name"];
    if (J["pingpong"].is_null())
        for (const auto& Run : J["runs"]) {
            EXPECT_EQ(Run["total_read"], Run["total_written"]) << Run["queue"];
            EXPECT_EQ(Run["verify"]["passed"], true) << Run["queue"];
            EXPECT_EQ(Run["batch"], J["options"]["batch"]) << Run["queue"];
            EXPECT_EQ(Run["bulk"], BulkOf(Run["queue"])) << Run["queue"];
        }
    else
        EXPECT_EQ(J["pingpong"]["runs"].size(), Queues.size());
    ExpectNothingLeft(P);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessModes,
    testing::Values(
        ModeCase{"Compare",
                 {"--processes", "--compare", "--writers", "2", "--readers", "1", "--links", "20000", "--length", "8",
                  "--settle", "0", "--verify"},
                 "Round 1 of 1, NAME: Common bandwith [0-9,]+ msg/s; verify ok;"},
        // Batches longer than the queue (posixmq's is capped lower still):
        // inserts of part of a batch followed by the rest, removals of up to
        // 32 by two readers at once.
        ModeCase{"CompareBatches",
                 {"--processes", "--compare", "--writers", "2", "--readers", "2", "--links", "20000", "--length", "8",
                  "--batch", "32", "--settle", "0", "--verify"},
                 "Round 1 of 1, NAME: Common bandwith [0-9,]+ msg/s; verify ok;"},
        ModeCase{"PingPong",
                 {"--processes", "--compare", "--pingpong", "5000", "--length", "8"},
                 "Round 1 of 1, NAME: [0-9.,]+ ns per round trip"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --wait across processes: every queue with waiting calls (ours, posixmq,
// boostipc, robustmutex) moves every value once and in its writer's order
// with its readers and writers blocking, the readers idle first on an empty
// queue and some of their calls sleep; vyukovshm has no blocking call and
// does not run; the runs carry each process's processor time, and nothing
// is left behind.
TEST(Processes, WaitingRunsOfEveryQueueThatCanWait) {
    const std::string Json = TempPath("wait.json");
    TProgram P({"--processes", "--compare", "--wait", "--writers", "2", "--readers", "2", "--links", "20000",
                "--length", "8", "--settle", "0", "--verify", "--idle-seconds", "0.2", "--json", Json});
    ASSERT_EQ(P.Finish(), 0) << P.Out() << P.Err();
    const nlohmann::json J = ReadJson(Json);
    std::remove(Json.c_str());
    ASSERT_FALSE(J.is_discarded());
    std::set<std::string> Ran;
    for (const auto& Run : J["runs"]) {
        const std::string Name = Run["queue"];
        Ran.insert(Name);
        EXPECT_EQ(Run["total_read"], Run["total_written"]) << Name;
        EXPECT_EQ(Run["verify"]["passed"], true) << Name;
        EXPECT_EQ(Run["verify"]["out_of_order"], 0) << Name;
        const auto& W = Run["cpu"]["waits"];
        ASSERT_TRUE(W.is_object()) << Name;
        EXPECT_GE(W["reader_calls"].get<int64_t>(), Run["total_read"].get<int64_t>()) << Name;
        EXPECT_GT(W["reader_slept"].get<int64_t>(), 0) << Name;
        double Readers = 0;
        for (const auto& T : Run["readers"]) Readers += T["cpu_seconds"].get<double>();
        EXPECT_NEAR(Readers, Run["cpu"]["readers_seconds"].get<double>(), 1e-9) << Name;
    }
    EXPECT_EQ(Ran, (std::set<std::string>{"ours", "posixmq", "boostipc", "robustmutex"}));
    EXPECT_FALSE(P.WaitFor(std::regex("vyukovshm +cannot run this setting: no blocking call")).empty()) << P.Out();
    ExpectNothingLeft(P);
}

// ---- an offered load --------------------------------------------------------------

// --rate across processes: the writer processes send on their schedules, the
// readers note each removal, and every value is aged from its scheduled send
// time once, whichever reader took it: the age count per run is the values
// read, in the table and the JSON, with the writers' lateness and rates;
// --verify finds every value once. With waiting readers (the queues that can
// wait), and with polling ones in batches (every queue across processes).
struct RateCase {
    const char* Name;
    std::vector<std::string> Args;
    std::set<std::string> Queues;
};
void PrintTo(const RateCase& C, std::ostream* Os) { *Os << C.Name; }

class RateRun : public testing::TestWithParam<RateCase> {};

TEST_P(RateRun, AgesEveryValueFromItsSchedule) {
    const std::string Json = TempPath(std::string("rate") + GetParam().Name + ".json");
    std::vector<std::string> Args = {"--processes", "--compare", "--rate",   "20k", "--writers", "2",
                                     "--readers",   "2",         "--links", "2000", "--length", "8",
                                     "--settle",    "0",         "--verify", "--json", Json};
    Args.insert(Args.end(), GetParam().Args.begin(), GetParam().Args.end());
    TProgram P(Args);
    ASSERT_EQ(P.Finish(), 0) << P.Out() << P.Err();
    const nlohmann::json J = ReadJson(Json);
    std::remove(Json.c_str());
    ASSERT_FALSE(J.is_discarded());
    EXPECT_EQ(J["options"]["rate"], 20000.0);
    std::set<std::string> Ran;
    for (const auto& Run : J["runs"]) {
        const std::string Name = Run["queue"];
        Ran.insert(Name);
        EXPECT_EQ(Run["total_read"], 4000) << Name;
        EXPECT_EQ(Run["verify"]["passed"], true) << Name;
        const auto& L = Run["offered_load"];
        ASSERT_TRUE(L.is_object()) << Name;
        EXPECT_EQ(L["age_scheduled"]["count"], 4000) << Name;
        EXPECT_GT(L["age_scheduled"]["max_ns"].get<double>(), 0) << Name;
        ASSERT_EQ(L["writers"].size(), 2u) << Name;
        for (const auto& W : L["writers"]) {
            EXPECT_EQ(W["sent"], 2000) << Name;
            EXPECT_EQ(W["late"]["count"], 2000) << Name;
            EXPECT_GT(W["achieved"].get<double>(), 0) << Name;
        }
        EXPECT_FALSE(P.WaitFor(std::regex(Name + " +age scheduled +4,000 ")).empty()) << Name << "\n" << P.Out();
    }
    EXPECT_EQ(Ran, GetParam().Queues);
    for (const auto& S : J["summary"]) EXPECT_EQ(S["offered_load"]["age_scheduled"]["count"], 4000) << S["queue"];
    ExpectNothingLeft(P);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RateRun,
    testing::Values(RateCase{"Waiting", {"--wait"}, {"ours", "posixmq", "boostipc", "robustmutex"}},
                    RateCase{"PollingBatches", {"--batch", "4"}, {"ours", "posixmq", "boostipc", "robustmutex", "vyukovshm"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- a run that hangs ------------------------------------------------------------

// Writer 1 stopped (SIGSTOP) before the start flag: nothing moves, the
// watchdog gives the run up as hung, kills its processes (the stopped one
// too) and the next run goes on and finishes; with one value per call and
// with batches of 8.
class HungRun : public testing::TestWithParam<const char*> {};

TEST_P(HungRun, IsGivenUpAndTheNextGoesOn) {
    const std::string Json = TempPath(std::string("hung") + GetParam() + ".json");
    TProgram P({"--processes", "--writers", "1", "--readers", "1", "--links", "1000000", "--settle", "2000",
                "--watchdog", "2", "--repeat", "2", "--batch", GetParam(), "--json", Json});
    const std::smatch Ids = P.WaitFor(std::regex("Processes: writers ([0-9]+); readers ([0-9]+)\n"));
    ASSERT_FALSE(Ids.empty()) << P.Out();
    const pid_t Writer = static_cast<pid_t>(std::stol(Ids[1].str()));
    ASSERT_EQ(::kill(Writer, SIGSTOP), 0);
    EXPECT_EQ(P.Finish(), 1) << P.Out() << P.Err();
    EXPECT_NE(P.Out().find("Run 1 of 2: hung: no value moved for 2 s; its processes were killed; left out of the "
                           "figures and the JSON\n"),
              std::string::npos)
        << P.Out();
    EXPECT_NE(P.Out().find("Starting test number: 2"), std::string::npos) << P.Out();
    const nlohmann::json J = ReadJson(Json);
    std::remove(Json.c_str());
    ASSERT_FALSE(J.is_discarded());
    ASSERT_EQ(J["runs"].size(), 1u);
    EXPECT_EQ(J["runs"][0]["round"], 2);
    EXPECT_EQ(J["runs"][0]["total_read"], 1000000);
    EXPECT_EQ(J["hung"], nlohmann::json::parse(R"([{"queue": "ours", "round": 1, "why": "hung: no value moved for 2 s"}])"));
    EXPECT_EQ(J["unfinished_because"], nlohmann::json({"hung"}));
    ExpectNothingLeft(P);
}

INSTANTIATE_TEST_SUITE_P(Batch, HungRun, testing::Values("1", "8"),
                         [](const auto& Info) { return std::string("Of") + Info.param; });

// ---- forked from the only thread -------------------------------------------------

// A fork beside another thread could copy a lock that thread holds into the
// child: rbbench refuses to fork then, and the run cannot start.
TEST(Processes, AreNotForkedBesideAnotherThread) {
    std::atomic<bool> Done{false};
    std::thread Other([&Done] {
        while (!Done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::ostringstream Out, Err;
    const int Code = rbbench::BenchMain({"--processes", "--links", "1000", "--settle", "0"}, Out, Err);
    Done.store(true);
    Other.join();
    EXPECT_EQ(Code, 1);
    EXPECT_NE(Err.str().find("threads; writer and reader processes are forked from its only one"), std::string::npos)
        << Err.str();
    EXPECT_EQ(ReapChildren(std::chrono::milliseconds(0)), std::vector<pid_t>{});
}

// ---- signals mid-run ---------------------------------------------------------------

// SIGINT: the writers stop, the run is marked and left out, exit code 130;
// also when they insert batches. SIGKILL: rbbench cannot clean up, yet its
// children die with it and the segment's name went as soon as they had
// opened it.
struct SignalCase {
    const char* Name;
    int Signal;
    int Code;
    const char* Line;   // in the output; empty: none expected
    const char* Batch;  // values per call
};
void PrintTo(const SignalCase& C, std::ostream* Os) { *Os << C.Name; }

class SignalMidRun : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalMidRun, LeavesNothingBehind) {
    TProgram P({"--processes", "--writers", "2", "--readers", "1", "--links", "100000000", "--settle", "0", "--batch",
                GetParam().Batch});
    const std::smatch Ids = P.WaitFor(std::regex("Processes: writers [0-9]+, [0-9]+; readers [0-9]+\n"));
    ASSERT_FALSE(Ids.empty()) << P.Out();
    ASSERT_FALSE(P.WaitFor(std::regex("Starting test with")).empty()) << P.Out();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(P.Pid(), GetParam().Signal), 0);
    EXPECT_EQ(P.Finish(), GetParam().Code) << P.Out() << P.Err();
    EXPECT_NE(P.Out().find(GetParam().Line), std::string::npos) << P.Out();
    ExpectNothingLeft(P);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignalMidRun,
    testing::Values(SignalCase{"Interrupt", SIGINT, 130,
                               "Interrupted: the lines above cover part of this run; it is left out of the figures "
                               "and the JSON.",
                               "1"},
                    SignalCase{"InterruptBatches", SIGINT, 130,
                               "Interrupted: the lines above cover part of this run; it is left out of the figures "
                               "and the JSON.",
                               "8"},
                    SignalCase{"Kill", SIGKILL, 128 + SIGKILL, "", "1"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- a segment nobody else may leave behind ----------------------------------------

// rbbench (here BenchMain in a child of the test) dies by SIGKILL the moment
// its queue is made, before any writer or reader has opened it: its janitor
// removes the segment, and ends.
TEST(Processes, KilledRightAfterTheQueueIsMadeLeavesNothing) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // the orphaned janitor comes back here
    std::fflush(nullptr);
    const pid_t Pid = ::fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::ostringstream Out, Err;
        const rbbench::TPlanHook Hook = [](rbbench::TRunPlan& Plan, const std::string&, int) {
            Plan.AfterCreate = [](const std::string&) { ::raise(SIGKILL); };
        };
        (void)rbbench::BenchMain({"--processes", "--links", "1000", "--settle", "0"}, Out, Err, false, Hook);
        ::_exit(0);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) << Status;
    // The janitor ends once it has removed the segment.
    EXPECT_EQ(ReapChildren(std::chrono::milliseconds(10000)), std::vector<pid_t>{});
    const std::vector<std::string> Left = SegmentsOf(Pid);
    for (const auto& Path : Left) ::unlink(Path.c_str());
    for (const pid_t P : Children()) {
        ::kill(P, SIGKILL);
        ::waitpid(P, nullptr, 0);
    }
    EXPECT_EQ(Left, std::vector<std::string>{});
}

// ---- a corrupt queue -----------------------------------------------------------------

// Another process scribbled on the queue's header before the run started:
// the children's calls say Corrupt, which is neither full nor empty; the
// run is given up as corrupt (not hung), with its own exit code, in the
// output and the JSON, and nothing is left. Single calls, and batch calls
// of 8.
class CorruptQueue : public testing::TestWithParam<const char*> {};

TEST_P(CorruptQueue, IsReportedAsCorrupt) {
    const std::string Json = TempPath(std::string("corrupt") + GetParam() + ".json");
    std::ostringstream Out, Err;
    const rbbench::TPlanHook Hook = [](rbbench::TRunPlan& Plan, const std::string&, int) {
        Plan.AfterCreate = [](const std::string& Segment) {
            ringbuffer::TkoSharedRingBuffer Q = ringbuffer::TkoSharedRingBuffer::Open(Segment);
            std::memset(static_cast<void*>(Q.Header()), 0xff, sizeof(ringbuffer::TSplitHeader));
        };
    };
    const int Code = rbbench::BenchMain({"--processes", "--links", "100000", "--settle", "0", "--watchdog", "20",
                                         "--repeat", "2", "--batch", GetParam(), "--json", Json},
                                        Out, Err, false, Hook);
    EXPECT_EQ(Code, 3) << Out.str() << Err.str();
    EXPECT_NE(Out.str().find("Run 1 of 2: corrupt: "), std::string::npos) << Out.str();
    EXPECT_NE(Out.str().find("'s process found the queue's memory corrupt"), std::string::npos) << Out.str();
    EXPECT_EQ(Out.str().find("hung"), std::string::npos) << Out.str();
    const nlohmann::json J = ReadJson(Json);
    std::remove(Json.c_str());
    ASSERT_FALSE(J.is_discarded());
    ASSERT_EQ(J["corrupt"].size(), 1u) << J.dump();
    EXPECT_EQ(J["corrupt"][0]["queue"], "ours");
    EXPECT_EQ(J["unfinished_because"], nlohmann::json({"corrupt"}));
    EXPECT_EQ(J["runs"].size(), 0u);
    EXPECT_EQ(ReapChildren(std::chrono::milliseconds(2000)), std::vector<pid_t>{});
    EXPECT_EQ(SegmentsOf(::getpid()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Batch, CorruptQueue, testing::Values("1", "8"),
                         [](const auto& Info) { return std::string("Of") + Info.param; });

}  // namespace
