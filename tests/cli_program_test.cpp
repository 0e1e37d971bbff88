// rbbench, rbsoak and rbstall as programs: standard output that cannot be
// written (a full disk, a closed descriptor, a reader that went away), a real
// SIGINT during a run, the user's locale, rbstall's command line and
// warnings, and the JSON file written under a temporary name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Interrupt.h"
#include "platform/ReplaceFile.h"

namespace {

struct TResult {
    int Code = -1;  // exit code, or 128 + the signal that ended it
    std::string Out;
};

// Runs Command under the shell; its standard output.
TResult Shell(const std::string& Command) {
    TResult R;
    FILE* P = ::popen(Command.c_str(), "r");
    if (P == nullptr) return R;
    char Buffer[4096];
    for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, P)) > 0;) R.Out.append(Buffer, N);
    const int Status = ::pclose(P);
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return R;
}

const std::string Bench = RBBENCH_PATH;
const std::string Soak = RBSOAK_PATH;
const std::string Stall = RBSTALL_PATH;

// What a program wrote and how it ended.
struct TRun {
    int Code = -1;  // exit code, or 128 + the signal that ended it
    std::string Out, Err;
};

// Runs Argv with both standard outputs on pipes; stdin is /dev/null.
TRun RunCaptured(const std::vector<std::string>& Argv) {
    TRun R;
    int Out[2], Err[2];
    if (::pipe(Out) != 0 || ::pipe(Err) != 0) return R;
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::dup2(Out[1], STDOUT_FILENO);
        ::dup2(Err[1], STDERR_FILENO);
        ::close(Out[0]);
        ::close(Err[0]);
        std::vector<char*> A;
        for (const auto& S : Argv) A.push_back(const_cast<char*>(S.c_str()));
        A.push_back(nullptr);
        ::execv(A[0], A.data());
        ::_exit(127);
    }
    ::close(Out[1]);
    ::close(Err[1]);
    // Standard error gets a few lines at most: they wait in its pipe.
    char Buffer[4096];
    for (ssize_t N; (N = ::read(Out[0], Buffer, sizeof Buffer)) > 0;) R.Out.append(Buffer, static_cast<size_t>(N));
    for (ssize_t N; (N = ::read(Err[0], Buffer, sizeof Buffer)) > 0;) R.Err.append(Buffer, static_cast<size_t>(N));
    ::close(Out[0]);
    ::close(Err[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return R;
}

// ---- standard output that cannot be written ---------------------------------

enum class TOutput { Full, Closed, BrokenPipe };

// Runs Argv with standard output on /dev/full, closed, or on a pipe whose
// reader is gone (SIGPIPE at its default, as from a shell); its exit code and
// standard error.
TResult RunWithOutput(const std::vector<std::string>& Argv, TOutput Output) {
    int Err[2], Broken[2];
    if (::pipe(Err) != 0 || ::pipe(Broken) != 0) return {};
    ::close(Broken[0]);
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(Err[1], STDERR_FILENO);
        if (Output == TOutput::Full) ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
        if (Output == TOutput::Closed) ::close(STDOUT_FILENO);
        if (Output == TOutput::BrokenPipe) ::dup2(Broken[1], STDOUT_FILENO);
        std::vector<char*> A;
        for (const auto& S : Argv) A.push_back(const_cast<char*>(S.c_str()));
        A.push_back(nullptr);
        ::execv(A[0], A.data());
        ::_exit(127);
    }
    ::close(Err[1]);
    ::close(Broken[1]);
    TResult R;
    char Buffer[4096];
    for (ssize_t N; (N = ::read(Err[0], Buffer, sizeof Buffer)) > 0;) R.Out.append(Buffer, static_cast<size_t>(N));
    ::close(Err[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    return R;
}

struct OutputCase {
    const char* Name;
    std::vector<std::string> Argv;
    TOutput Output;
    const char* Error;
};
// Shown by the test runner in place of the case's bytes.
void PrintTo(const OutputCase& C, std::ostream* Os) { *Os << C.Name; }

class BrokenOutput : public testing::TestWithParam<OutputCase> {};

// Each way ends the program with a message and exit code 1: not 0 with the
// output lost, not death by SIGPIPE (141).
TEST_P(BrokenOutput, EndsWithAMessageAndExitCode1) {
    const TResult R = RunWithOutput(GetParam().Argv, GetParam().Output);
    EXPECT_EQ(R.Code, 1);
    EXPECT_EQ(R.Out, std::string(GetParam().Error) + "\n");
}

const std::vector<std::string> BenchRun = {Bench, "--writers", "1", "--links", "1000"};
const std::vector<std::string> SoakRun = {Soak, "--values", "1000", "--writers", "1", "--readers", "1", "--no-freeze"};
const std::vector<std::string> StallRun = {Stall, "--queue", "ours", "--links", "1000", "--rate", "1M"};

INSTANTIATE_TEST_SUITE_P(
    Ways, BrokenOutput,
    testing::Values(
        OutputCase{"BenchFull", BenchRun, TOutput::Full, "rbbench: cannot write standard output: No space left on device"},
        OutputCase{"BenchClosed", BenchRun, TOutput::Closed, "rbbench: cannot write standard output: Bad file descriptor"},
        OutputCase{"BenchPipe", BenchRun, TOutput::BrokenPipe, "rbbench: cannot write standard output: Broken pipe"},
        OutputCase{"BenchHelp", {Bench, "--help"}, TOutput::BrokenPipe, "rbbench: cannot write standard output"},
        OutputCase{"SoakFull", SoakRun, TOutput::Full, "rbsoak: cannot write standard output: No space left on device"},
        OutputCase{"SoakClosed", SoakRun, TOutput::Closed, "rbsoak: cannot write standard output: Bad file descriptor"},
        OutputCase{"SoakPipe", SoakRun, TOutput::BrokenPipe, "rbsoak: cannot write standard output: Broken pipe"},
        OutputCase{"StallFull", StallRun, TOutput::Full, "rbstall: cannot write standard output: No space left on device"},
        OutputCase{"StallClosed", StallRun, TOutput::Closed, "rbstall: cannot write standard output: Bad file descriptor"},
        OutputCase{"StallPipe", StallRun, TOutput::BrokenPipe, "rbstall: cannot write standard output: Broken pipe"},
        OutputCase{"StallHelp", {Stall, "--help"}, TOutput::BrokenPipe, "rbstall: cannot write standard output"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The JSON is written even when standard output fails.
TEST(BrokenOutputJson, IsStillWritten) {
    const std::string Path = testing::TempDir() + "cli_program_test_full.json";
    std::remove(Path.c_str());
    EXPECT_EQ(Shell(Bench + " --writers 1 --links 1000 --repeat 2 --json " + Path + " >/dev/full 2>/dev/null").Code, 1);
    std::ifstream File(Path);
    const nlohmann::json J = nlohmann::json::parse(File);
    // The first line (the counter's) already fails: no run starts.
    EXPECT_TRUE(J["runs"].empty());
    EXPECT_EQ(J["passed"], true);
    // Runs were left out: the plan says it did not finish, and why.
    EXPECT_EQ(J["finished"], false);
    EXPECT_EQ(J["unfinished_because"], nlohmann::json({"output"}));
}

// Standard output gone before the first ping-pong run (as under "| head -1"
// once head has its line): no run starts, and the JSON says why.
TEST(BrokenOutputJson, NoFurtherPingPongRunStarts) {
    const std::string Path = testing::TempDir() + "cli_program_test_pingpong_pipe.json";
    std::remove(Path.c_str());
    const TResult R = RunWithOutput({Bench, "--pingpong", "20000", "--compare", "--repeat", "2", "--json", Path},
                                    TOutput::BrokenPipe);
    EXPECT_EQ(R.Code, 1);
    std::ifstream File(Path);
    const nlohmann::json J = nlohmann::json::parse(File);
    EXPECT_TRUE(J["pingpong"]["runs"].empty()) << J["pingpong"]["runs"].size();
    EXPECT_EQ(J["finished"], false);
    EXPECT_EQ(J["unfinished_because"], nlohmann::json({"output"}));
}

// Ping-pong on one CPU measures mostly the failed calls before each yield:
// rbbench says so before the runs.
TEST(PingPong, WarnsOnOneCpu) {
    if (Shell("taskset -c 0 true").Code != 0) GTEST_SKIP() << "no taskset, or no CPU 0";
    const TResult R = Shell("taskset -c 0 " + Bench + " --pingpong 1000");
    EXPECT_EQ(R.Code, 0);
    EXPECT_NE(R.Out.find("\nWarning: this process may use one CPU (0), so both threads share it: a round trip then "
                         "measures mostly the failed calls before each yield, not the queue. Give it two CPUs.\n"),
              std::string::npos)
        << R.Out;
}

// ---- rbstall's command line and warnings ---------------------------------------

// The rules of rbbench and rbsoak: bad input is one line and exit code 2,
// nothing runs; --help and --version go to standard output with exit code 0.
struct StallLineCase {
    const char* Name;
    std::vector<std::string> Args;
    int Code;
    const char* Err;  // all of standard error
};
void PrintTo(const StallLineCase& C, std::ostream* Os) { *Os << C.Name; }

class StallCommandLine : public testing::TestWithParam<StallLineCase> {};

TEST_P(StallCommandLine, RefusesInOneLine) {
    std::vector<std::string> Argv = {Stall};
    Argv.insert(Argv.end(), GetParam().Args.begin(), GetParam().Args.end());
    const TRun R = RunCaptured(Argv);
    EXPECT_EQ(R.Code, GetParam().Code);
    EXPECT_EQ(R.Err, GetParam().Err);
    if (GetParam().Code != 0) {
        EXPECT_EQ(R.Out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StallCommandLine,
    testing::Values(
        StallLineCase{"Repeated", {"--links", "5", "--links", "6"}, 2,
                      "rbstall: --links is given more than once (see rbstall --help)\n"},
        StallLineCase{"RepeatedByEquals", {"--every=5", "--every", "6"}, 2,
                      "rbstall: --every is given more than once (see rbstall --help)\n"},
        StallLineCase{"Stray", {"--links", "5", "stray"}, 2,
                      "rbstall: unknown option or stray argument: stray (see rbstall --help)\n"},
        StallLineCase{"Unknown", {"--stall", "5"}, 2,
                      "rbstall: unknown options or stray arguments: --stall 5 (see rbstall --help)\n"},
        StallLineCase{"NoValue", {"--links"}, 2, "rbstall: --links needs a value (see rbstall --help)\n"},
        StallLineCase{"NotAQueue", {"--queue", "fast"}, 2,
                      "rbstall: --queue: 'fast' is not ours, vyukov, mutex or all (see rbstall --help)\n"},
        StallLineCase{"OutOfRange", {"--links", "2e9"}, 2,
                      "rbstall: --links: 2e9 is out of range 1 to 1,073,741,823 (see rbstall --help)\n"},
        // What was typed is echoed with its control characters and bytes
        // that are not UTF-8 written out; UTF-8 text stays as it is.
        StallLineCase{"LineBreak", {"--links", "1\n2"}, 2,
                      "rbstall: --links: '1\\n2' is not a whole number (see rbstall --help)\n"},
        StallLineCase{"NotUtf8", {"--queue", "a\xff" "b"}, 2,
                      "rbstall: --queue: 'a\\xffb' is not ours, vyukov, mutex or all (see rbstall --help)\n"},
        StallLineCase{"Escape", {"\x1b[2J"}, 2,
                      "rbstall: unknown option or stray argument: \\x1b[2J (see rbstall --help)\n"},
        StallLineCase{"Utf8", {"--queue", "b\xc3\xa4m"}, 2,
                      "rbstall: --queue: 'b\xc3\xa4m' is not ours, vyukov, mutex or all (see rbstall --help)\n"},
        StallLineCase{"Version", {"--version"}, 0, ""},
        StallLineCase{"Help", {"--help"}, 0, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(StallCommandLine, VersionAndHelpGoToStandardOutput) {
    const TRun V = RunCaptured({Stall, "--version"});
    EXPECT_EQ(V.Out.rfind("rbstall ", 0), 0u) << V.Out;
    EXPECT_EQ(std::count(V.Out.begin(), V.Out.end(), '\n'), 1) << V.Out;
    const TRun H = RunCaptured({Stall, "--help"});
    EXPECT_NE(H.Out.find("\nUsage: rbstall [OPTIONS]\n"), std::string::npos) << H.Out;
    EXPECT_NE(H.Out.find("  --every K "), std::string::npos) << H.Out;
}

// The table's head names how often writer 1 stalls in words: "every call",
// "every 2nd call", never "every 1th call".
TEST(StallHead, NamesEveryKthCallInWords) {
    const std::pair<const char*, const char*> Cases[] = {
        {"1", "every call"},          {"2", "every 2nd call"},     {"3", "every 3rd call"},
        {"11", "every 11th call"},    {"21", "every 21st call"},   {"112", "every 112th call"},
        {"1000", "every 1,000th call"},
    };
    for (const auto& [Every, Words] : Cases) {
        const TRun R = RunCaptured({Stall, "--queue", "ours", "--links", "10", "--rate", "1M", "--every", Every});
        EXPECT_EQ(R.Code, 0) << R.Err;
        EXPECT_NE(R.Out.find("; writer 1 stalls 1,000 us " + std::string(Words) + " at its queue's point."),
                  std::string::npos)
            << R.Out;
    }
}

// A "stalled" row of a run in which writer 1 never stalled says so; a run
// with stalls has no such line.
TEST(StallWarnings, ARunWithoutAStallIsNamedSo) {
    const std::string Warning = "\nWarning: writer 1 did not stall in this run";
    const TRun None = RunCaptured({Stall, "--queue", "ours", "--every", "1000", "--links", "10", "--rate", "1M"});
    EXPECT_EQ(None.Code, 0) << None.Err;
    EXPECT_NE(None.Out.find("\nours         stalled        0 "), std::string::npos) << None.Out;
    EXPECT_NE(None.Out.find(Warning), std::string::npos) << None.Out;
    const TRun Some = RunCaptured({Stall, "--queue", "ours", "--every", "5", "--links", "10", "--rate", "1M"});
    EXPECT_EQ(Some.Code, 0) << Some.Err;
    EXPECT_NE(Some.Out.find("\nours         stalled        2 "), std::string::npos) << Some.Out;
    EXPECT_EQ(Some.Out.find(Warning), std::string::npos) << Some.Out;
}

// With one CPU the writers and the reader take turns on it: rbstall says so.
TEST(StallWarnings, WarnsOnOneCpu) {
    if (Shell("taskset -c 0 true").Code != 0) GTEST_SKIP() << "no taskset, or no CPU 0";
    const TResult R = Shell("taskset -c 0 " + Stall + " --queue ours --links 100 --rate 1M");
    EXPECT_EQ(R.Code, 0);
    EXPECT_NE(R.Out.find("\nWarning: this process may use one CPU (0), so the writers and the reader share it: "),
              std::string::npos)
        << R.Out;
}

// ---- a real SIGINT or SIGTERM during a run -----------------------------------

// Starts Argv with standard output on a pipe; waits for Line, then sends
// Signal; returns the exit code.
int SignalAfterLine(const std::vector<std::string>& Argv, const std::string& Line, int Signal, std::string& Out) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) return -1;
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::dup2(Pipe[1], STDOUT_FILENO);
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        std::vector<char*> A;
        for (const auto& S : Argv) A.push_back(const_cast<char*>(S.c_str()));
        A.push_back(nullptr);
        ::execv(A[0], A.data());
        ::_exit(127);
    }
    ::close(Pipe[1]);
    bool Sent = false;
    char Buffer[4096];
    for (ssize_t N; (N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;) {
        Out.append(Buffer, static_cast<size_t>(N));
        if (!Sent && Out.find(Line) != std::string::npos) {
            ::kill(Child, Signal);
            Sent = true;
        }
    }
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// After the first run has finished, the signal: the current run stops, the
// JSON holds the runs that finished, marked interrupted. 999 runs are left,
// so the signal always comes during one.
TEST(Interrupt, BenchWritesTheFinishedRunsAndExitsWith128PlusTheSignal) {
    for (const int Signal : {SIGINT, SIGTERM}) {
        const std::string Path = testing::TempDir() + "cli_program_test_interrupt.json";
        std::remove(Path.c_str());
        std::string Out;
        EXPECT_EQ(SignalAfterLine({Bench, "--writers", "2", "--links", "200000", "--repeat", "1000", "--json", Path},
                                  "Test stoped!", Signal, Out),
                  128 + Signal);
        std::ifstream File(Path);
        const nlohmann::json J = nlohmann::json::parse(File);
        EXPECT_EQ(J["interrupted"], true);
        ASSERT_GE(J["runs"].size(), 1u);
        EXPECT_LT(J["runs"].size(), 1000u);
        for (const auto& R : J["runs"]) EXPECT_EQ(R["total_read"], 400000);
    }
}

// The soak prints its figures so far and the verdict.
TEST(Interrupt, SoakPrintsItsSummarySoFar) {
    std::string Out;
    EXPECT_EQ(SignalAfterLine({Soak, "--values", "400000000", "--writers", "4", "--readers", "2", "--progress", "0.1"},
                              " s  moved ", SIGINT, Out),
              130);
    EXPECT_NE(Out.find("(interrupted)"), std::string::npos) << Out;
    EXPECT_NE(Out.find("exactly once:         yes (lost 0, duplicated 0, invented 0)"), std::string::npos) << Out;
    EXPECT_NE(Out.find("writer order:         yes"), std::string::npos) << Out;
}

// ---- signals in quick succession ---------------------------------------------

// How a process ended: its exit code, or the signal that ended it.
struct TEnd {
    int Code = -1;
    int Signal = 0;
};
TEnd EndOf(int Status) {
    if (WIFSIGNALED(Status)) return {-1, WTERMSIG(Status)};
    return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, 0};
}

// The interrupt handler itself, in a child that catches interrupts and sends
// itself Signals in turn, waiting past the grace period before each one
// marked Later. The child ends with 0 when it is alive afterwards and has
// recorded Caught; otherwise it ends by the signal that killed it.
struct HandlerCase {
    const char* Name;
    std::vector<std::pair<int, bool>> Signals;  // signal, sent after the grace period
    int Caught;                                 // recorded, when the child lives on
    int EndedBy;                                // 0: the child lives on
};
void PrintTo(const HandlerCase& C, std::ostream* Os) { *Os << C.Name; }

class InterruptHandler : public testing::TestWithParam<HandlerCase> {};

TEST_P(InterruptHandler, DropsARepeatWithinTheGracePeriodOnly) {
    const HandlerCase& C = GetParam();
    const pid_t Child = ::fork();
    if (Child == 0) {
        platform::CatchInterrupts();
        for (const auto& [Signal, Later] : C.Signals) {
            if (Later) ::usleep((platform::InterruptGraceMs + 200) * 1000);
            ::kill(::getpid(), Signal);
        }
        ::_exit(platform::InterruptSignal() == C.Caught ? 0 : 3);
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    const TEnd E = EndOf(Status);
    EXPECT_EQ(E.Signal, C.EndedBy);
    if (C.EndedBy == 0) {
        EXPECT_EQ(E.Code, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, InterruptHandler,
    testing::Values(HandlerCase{"Int", {{SIGINT, false}}, SIGINT, 0},
                    HandlerCase{"IntTwice", {{SIGINT, false}, {SIGINT, false}}, SIGINT, 0},
                    HandlerCase{"TermThrice", {{SIGTERM, false}, {SIGTERM, false}, {SIGTERM, false}}, SIGTERM, 0},
                    HandlerCase{"TermAfterInt", {{SIGINT, false}, {SIGTERM, false}}, 0, SIGTERM},
                    HandlerCase{"IntAfterTerm", {{SIGTERM, false}, {SIGINT, false}}, 0, SIGINT},
                    HandlerCase{"IntAgainLater", {{SIGINT, false}, {SIGINT, true}}, 0, SIGINT}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A write that a caught signal finds blocked goes on once the pipe has room:
// it is not cut short with EINTR (which the programs would report as output
// that cannot be written).
TEST(InterruptHandler, LetsABlockedWriteGoOn) {
    const pid_t Child = ::fork();
    if (Child == 0) {
        platform::CatchInterrupts();
        int Pipe[2];
        if (::pipe(Pipe) != 0) ::_exit(4);
        ::fcntl(Pipe[1], F_SETFL, O_NONBLOCK);
        char Block[4096] = {};
        while (::write(Pipe[1], Block, sizeof Block) > 0) {
        }
        while (::write(Pipe[1], Block, 1) > 0) {
        }
        ::fcntl(Pipe[1], F_SETFL, 0);
        // Another thread, with the signals blocked, waits until this one
        // sleeps in the write, interrupts the process, then makes room.
        sigset_t Both;
        sigemptyset(&Both);
        sigaddset(&Both, SIGINT);
        sigaddset(&Both, SIGTERM);
        sigset_t Old;
        ::pthread_sigmask(SIG_BLOCK, &Both, &Old);
        std::thread Helper([&] {
            const std::string Stat = "/proc/self/task/" + std::to_string(::getpid()) + "/stat";
            for (;;) {
                std::ifstream F(Stat);
                const std::string Line((std::istreambuf_iterator<char>(F)), {});
                const size_t Close = Line.rfind(')');
                if (Close != std::string::npos && Close + 2 < Line.size() && Line[Close + 2] == 'S') break;
                std::this_thread::yield();
            }
            ::kill(::getpid(), SIGINT);
            while (platform::InterruptSignal() == 0) std::this_thread::yield();
            ::read(Pipe[0], Block, sizeof Block);
        });
        ::pthread_sigmask(SIG_SETMASK, &Old, nullptr);
        const ssize_t N = ::write(Pipe[1], "x", 1);
        const int Error = errno;
        Helper.join();
        ::_exit(N == 1 ? 0 : Error == EINTR ? 5 : 6);
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    const TEnd E = EndOf(Status);
    EXPECT_EQ(E.Signal, 0);
    EXPECT_EQ(E.Code, 0) << "5: the write failed with EINTR";
}

// The programs: Signals sent one right after the other once Line has been
// written (as GNU timeout does, to the program and then to its group).
struct TwiceCase {
    const char* Name;
    std::vector<std::string> Argv;  // the JSON path is added for rbbench
    std::string Line;
    std::vector<int> Signals;
    TEnd End;             // Signal -1: ended by either signal
    const char* Summary;  // a line of standard output that must be there, or ""
    const char* Says;     // the beginning of standard error, or ""
    size_t Threads = 0;   // after Line, wait until the program has this many threads
};
void PrintTo(const TwiceCase& C, std::ostream* Os) { *Os << C.Name; }

// Whether Signal, sent to process Pid, waits to be taken by one of its
// threads (the process's shared pending set in /proc).
bool Pending(pid_t Pid, int Signal) {
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind("ShdPnd:", 0) == 0) return ((std::stoull(Line.substr(7), nullptr, 16) >> (Signal - 1)) & 1) != 0;
    return false;  // the process is gone
}

// Waits until process Pid has at least N threads; false when it ended first.
bool WaitForThreads(pid_t Pid, size_t N) {
    const std::string Dir = "/proc/" + std::to_string(Pid);
    for (;;) {
        std::ifstream Stat(Dir + "/stat");
        const std::string Line((std::istreambuf_iterator<char>(Stat)), {});
        const size_t Close = Line.rfind(')');
        if (Close == std::string::npos || Close + 2 >= Line.size() || Line[Close + 2] == 'Z') return false;
        size_t Count = 0;
        std::error_code E;
        for (std::filesystem::directory_iterator It(Dir + "/task", E), End; !E && It != End; It.increment(E)) ++Count;
        if (Count >= N) return true;
        std::this_thread::yield();
    }
}

class SignalsBackToBack : public testing::TestWithParam<TwiceCase> {};

TEST_P(SignalsBackToBack, EndAsOne) {
    const TwiceCase& C = GetParam();
    const std::string Path =
        testing::TempDir() + "cli_program_test_twice_" + C.Name + "_" + std::to_string(::getpid()) + ".json";
    std::remove(Path.c_str());
    std::vector<std::string> Argv = C.Argv;
    const bool Json = C.Argv[0] == Bench;
    if (Json) Argv.insert(Argv.end(), {"--json", Path});
    int Pipe[2], Err[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    ASSERT_EQ(::pipe(Err), 0);
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::dup2(Pipe[1], STDOUT_FILENO);
        ::dup2(Err[1], STDERR_FILENO);
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        ::close(Err[0]);
        ::close(Err[1]);
        std::vector<char*> A;
        for (const auto& S : Argv) A.push_back(const_cast<char*>(S.c_str()));
        A.push_back(nullptr);
        ::execv(A[0], A.data());
        ::_exit(127);
    }
    ::close(Pipe[1]);
    ::close(Err[1]);
    std::string Out, ErrText;
    bool Sent = false;
    char Buffer[4096];
    for (ssize_t N; (N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;) {
        Out.append(Buffer, static_cast<size_t>(N));
        if (!Sent && Out.find(C.Line) != std::string::npos) {
            if (C.Threads > 0) WaitForThreads(Child, C.Threads);
            for (size_t I = 0; I < C.Signals.size(); ++I) {
                // The same one again once the first has been taken by one of
                // the program's threads (two pending ones would merge into
                // one, and the repeat would never be seen), well within the
                // grace period; another one at once, so that it is there
                // before the program can end on the first.
                if (I > 0 && C.Signals[I] == C.Signals[I - 1])
                    while (Pending(Child, C.Signals[I - 1])) std::this_thread::yield();
                ::kill(Child, C.Signals[I]);
            }
            Sent = true;
        }
    }
    ::close(Pipe[0]);
    // A few lines at most: they wait in the pipe until standard output ends.
    for (ssize_t N; (N = ::read(Err[0], Buffer, sizeof Buffer)) > 0;) ErrText.append(Buffer, static_cast<size_t>(N));
    ::close(Err[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    const TEnd E = EndOf(Status);
    EXPECT_EQ(E.Code, C.End.Code);
    EXPECT_EQ(ErrText.rfind(C.Says, 0), 0u) << ErrText;
    if (C.End.Signal == -1) {
        EXPECT_NE(E.Signal, 0);
    } else {
        EXPECT_EQ(E.Signal, C.End.Signal);
    }
    if (*C.Summary != '\0') {
        EXPECT_NE(Out.find(C.Summary), std::string::npos) << Out;
    }
    if (Json && C.End.Signal == 0) {
        std::ifstream File(Path);
        const nlohmann::json J = nlohmann::json::parse(File);
        EXPECT_EQ(J["interrupted"], true);
        EXPECT_GE(J["runs"].size(), 1u);
    }
    std::remove(Path.c_str());
}

const std::vector<std::string> LongBench = {Bench, "--writers", "2", "--links", "200000", "--repeat", "1000"};
const std::vector<std::string> LongSoak = {Soak,        "--values", "400000000", "--writers", "4",
                                           "--readers", "2",        "--progress", "0.1"};
// The run without the stall takes milliseconds; the one with it, in which
// writer 1 sleeps 0.2 s in each of its 2,000 calls, would take minutes: the
// signals come after the first row, once that run's threads are there (the
// main thread, writer 1 and the reader at least).
const std::vector<std::string> LongStall = {Stall,  "--queue", "ours", "--links",    "2000",  "--rate",
                                            "1M",   "--every", "1",    "--stall-us", "200000"};

INSTANTIATE_TEST_SUITE_P(
    Ways, SignalsBackToBack,
    testing::Values(
        TwiceCase{"BenchIntTwice", LongBench, "Test stoped!", {SIGINT, SIGINT}, {130, 0}, "", ""},
        TwiceCase{"BenchTermTwice", LongBench, "Test stoped!", {SIGTERM, SIGTERM}, {143, 0}, "", ""},
        // rbsoak says at once that it is stopping, then gives its summary.
        TwiceCase{"SoakIntTwice", LongSoak, " s  moved ", {SIGINT, SIGINT}, {130, 0}, "exactly once:         yes",
                  "rbsoak: SIGINT: stopping; "},
        TwiceCase{"SoakTermTwice", LongSoak, " s  moved ", {SIGTERM, SIGTERM}, {143, 0}, "writer order:         yes",
                  "rbsoak: SIGTERM: stopping; "},
        // Another signal is no repeat: it ends the program at once (which
        // of the two is handled first is the kernel's choice of thread).
        TwiceCase{"BenchTermAfterInt", LongBench, "Test stoped!", {SIGINT, SIGTERM}, {-1, -1}, "", ""},
        // rbstall marks what the stopped run measured (a row, or that writer
        // 2 had sent nothing yet) and runs no further run.
        TwiceCase{"StallInt", LongStall, "\nours         none ", {SIGINT}, {130, 0}, "\nInterrupted: ",
                  "rbstall: interrupted after 1 finished run\n", 3},
        TwiceCase{"StallIntTwice", LongStall, "\nours         none ", {SIGINT, SIGINT}, {130, 0}, "\nInterrupted: ",
                  "rbstall: interrupted after 1 finished run\n", 3},
        TwiceCase{"StallTermTwice", LongStall, "\nours         none ", {SIGTERM, SIGTERM}, {143, 0},
                  "\nInterrupted: ", "rbstall: interrupted after 1 finished run\n", 3},
        TwiceCase{"StallTermAfterInt", LongStall, "\nours         none ", {SIGINT, SIGTERM}, {-1, -1}, "", "", 3}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --links at its largest: writer 2's ages are sampled (rbbench's cap), so the
// arrays fit in 2 GB of address space instead of four of 8 GB each. The
// signal after the table's head ends the run (it would take hours).
TEST(StallMemory, TheLargestLinksFitsInTwoGigabytes) {
#ifdef RB_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limit on the address space";
#endif
    int Out[2], Err[2];
    ASSERT_EQ(::pipe(Out), 0);
    ASSERT_EQ(::pipe(Err), 0);
    const pid_t Child = ::fork();
    if (Child == 0) {
        const rlimit Limit{rlim_t{2} << 30, rlim_t{2} << 30};
        ::setrlimit(RLIMIT_AS, &Limit);
        ::dup2(Out[1], STDOUT_FILENO);
        ::dup2(Err[1], STDERR_FILENO);
        ::close(Out[0]);
        ::close(Err[0]);
        ::execl(Stall.c_str(), Stall.c_str(), "--queue", "ours", "--links", "1073741823", "--rate", "1M", nullptr);
        ::_exit(127);
    }
    ::close(Out[1]);
    ::close(Err[1]);
    std::string Text, ErrText;
    bool Sent = false;
    char Buffer[4096];
    for (ssize_t N; (N = ::read(Out[0], Buffer, sizeof Buffer)) > 0;) {
        Text.append(Buffer, static_cast<size_t>(N));
        if (!Sent && Text.find("\nqueue        stall") != std::string::npos) {
            ::kill(Child, SIGINT);
            Sent = true;
        }
    }
    // No head (the program ended before it): it must not be left running.
    if (!Sent) ::kill(Child, SIGKILL);
    for (ssize_t N; (N = ::read(Err[0], Buffer, sizeof Buffer)) > 0;) ErrText.append(Buffer, static_cast<size_t>(N));
    ::close(Out[0]);
    ::close(Err[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    const TEnd E = EndOf(Status);
    EXPECT_EQ(E.Signal, 0) << ErrText;
    EXPECT_EQ(E.Code, 130) << ErrText;
    EXPECT_NE(Text.find(" ages in microseconds (1 value in 32 aged):\n"), std::string::npos) << Text;
    EXPECT_EQ(ErrText.rfind("rbstall: interrupted after 0 finished runs\n", 0), 0u) << ErrText;
}

// ---- the user's locale --------------------------------------------------------

// rbbench takes the user's locale as the window does: German digit grouping.
TEST(Locale, BenchGroupsDigitsAsTheUsersLocale) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not generated (scripts/deps.sh)";
    std::setlocale(LC_ALL, "C");
    const TResult R = Shell("LC_ALL=de_DE.UTF-8 " + Bench + " --writers 2 --links 1000000");
    EXPECT_EQ(R.Code, 0);
    EXPECT_NE(R.Out.find("All writers sent 2.000.000 msg;"), std::string::npos) << R.Out;
    const TResult C = Shell("LC_ALL=C " + Bench + " --writers 2 --links 1000000");
    EXPECT_NE(C.Out.find("All writers sent 2,000,000 msg;"), std::string::npos) << C.Out;
}

// rbsoak groups its counts the same way, and one writer is "1 writer".
TEST(Locale, SoakGroupsDigitsAsTheUsersLocale) {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not generated (scripts/deps.sh)";
    std::setlocale(LC_ALL, "C");
    const TResult R = Shell("LC_ALL=de_DE.UTF-8 " + Soak + " --values 2000000 --writers 1 --readers 1 --no-freeze");
    EXPECT_EQ(R.Code, 0);
    EXPECT_EQ(R.Out.rfind("rbsoak: 1 writer, 1 reader, length 16, 2.000.000 values, freezes off;", 0), 0u) << R.Out;
    EXPECT_NE(R.Out.find("values sent:          2.000.000\n"), std::string::npos) << R.Out;
}

// ---- the JSON file under a temporary name -------------------------------------

class ReplaceFileTest : public testing::Test {
protected:
    void SetUp() override {
        // Of this test and process alone: ctest runs the cases side by side.
        Dir = testing::TempDir() + "replace_file_test_" +
              testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(::getpid());
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    // The names in Dir.
    std::vector<std::string> Names() const {
        std::vector<std::string> N;
        for (const auto& E : std::filesystem::directory_iterator(Dir)) N.push_back(E.path().filename());
        std::sort(N.begin(), N.end());
        return N;
    }
    static std::string Read(const std::string& Path) {
        std::ifstream F(Path);
        return std::string(std::istreambuf_iterator<char>(F), {});
    }
    std::string Dir;
};

TEST_F(ReplaceFileTest, ReplacesAnExistingFileWithItsPermissionsAndLeavesNothingElse) {
    const std::string Path = Dir + "/out.json";
    { std::ofstream(Path) << "old, longer text"; }
    ::chmod(Path.c_str(), 0640);
    EXPECT_EQ(platform::ReplaceFile(Path, "new"), "");
    EXPECT_EQ(Read(Path), "new");
    struct stat S {};
    ::stat(Path.c_str(), &S);
    EXPECT_EQ(S.st_mode & 0777, 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>({"out.json"}));
}

TEST_F(ReplaceFileTest, FollowsASymbolicLink) {
    { std::ofstream(Dir + "/real.json") << "old"; }
    std::filesystem::create_symlink("real.json", Dir + "/link.json");
    EXPECT_EQ(platform::ReplaceFile(Dir + "/link.json", "new"), "");
    EXPECT_TRUE(std::filesystem::is_symlink(Dir + "/link.json"));
    EXPECT_EQ(Read(Dir + "/real.json"), "new");
    EXPECT_EQ(Names(), std::vector<std::string>({"link.json", "real.json"}));
}

// A link whose file does not exist yet: the file is made, the link stays.
TEST_F(ReplaceFileTest, FollowsADanglingSymbolicLink) {
    std::filesystem::create_directories(Dir + "/sub");
    std::filesystem::create_symlink("sub/real.json", Dir + "/link.json");
    EXPECT_EQ(platform::ReplaceFile(Dir + "/link.json", "new"), "");
    EXPECT_TRUE(std::filesystem::is_symlink(Dir + "/link.json"));
    EXPECT_EQ(Read(Dir + "/sub/real.json"), "new");
    EXPECT_EQ(Names(), std::vector<std::string>({"link.json", "sub"}));
}

// A new file's permissions are the umask's (not changed for the process on
// the way); a file with two names keeps both; a name as long as the folder
// allows still gets a temporary file beside it; the owner is kept.
TEST_F(ReplaceFileTest, KeepsUmaskHardLinksLongNamesAndOwner) {
    const mode_t Old = ::umask(027);
    EXPECT_EQ(platform::ReplaceFile(Dir + "/new.json", "new"), "");
    EXPECT_EQ(::umask(Old), 027u);
    struct stat S {};
    ASSERT_EQ(::stat((Dir + "/new.json").c_str(), &S), 0);
    EXPECT_EQ(S.st_mode & 0777, 0640u);

    { std::ofstream(Dir + "/a.json") << "old"; }
    std::filesystem::create_hard_link(Dir + "/a.json", Dir + "/b.json");
    EXPECT_EQ(platform::ReplaceFile(Dir + "/a.json", "new"), "");
    EXPECT_EQ(Read(Dir + "/b.json"), "new");

    const std::string Long = Dir + "/" + std::string(NAME_MAX - 5, 'x') + ".json";
    EXPECT_EQ(platform::ReplaceFile(Long, "new"), "");
    EXPECT_EQ(Read(Long), "new");

    if (::geteuid() == 0) {
        { std::ofstream(Dir + "/owned.json") << "old"; }
        ASSERT_EQ(::chown((Dir + "/owned.json").c_str(), 4321, 4321), 0);
        EXPECT_EQ(platform::ReplaceFile(Dir + "/owned.json", "new"), "");
        ASSERT_EQ(::stat((Dir + "/owned.json").c_str(), &S), 0);
        EXPECT_EQ(S.st_uid, 4321u);
        EXPECT_EQ(S.st_gid, 4321u);
        EXPECT_EQ(Read(Dir + "/owned.json"), "new");
    }
    EXPECT_EQ(Names().size(), 5u - (::geteuid() == 0 ? 0 : 1));
}

// The JSON to the file that standard output or standard error goes to (by
// the device's name or the file's own): the log and the JSON are both there.
struct SameFileCase {
    const char* Name;
    const char* Json;      // the --json argument; F stands for the file
    const char* Redirect;  // the shell's redirections, the last one to the file
    int Code;
    const char* Kept;  // a line that must stay beside the JSON
};
void PrintTo(const SameFileCase& C, std::ostream* Os) { *Os << C.Name; }

class JsonToStandardFile : public testing::TestWithParam<SameFileCase> {};

TEST_P(JsonToStandardFile, KeepsWhatWasWrittenThere) {
    const std::string F =
        testing::TempDir() + "cli_program_test_same_" + GetParam().Name + "_" + std::to_string(::getpid()) + ".txt";
    std::remove(F.c_str());
    const std::string Json = std::string(GetParam().Json) == "F" ? F : GetParam().Json;
    const TResult R = Shell(Bench + " --writers 1 --links 1000 --json " + Json + " " + GetParam().Redirect + F);
    EXPECT_EQ(R.Code, GetParam().Code);
    std::ifstream File(F);
    const std::string Text((std::istreambuf_iterator<char>(File)), {});
    EXPECT_NE(Text.find(GetParam().Kept), std::string::npos) << Text;
    const size_t Brace = Text.find("\n{");
    ASSERT_NE(Brace, std::string::npos) << Text;
    const nlohmann::json J = nlohmann::json::parse(Text.substr(Brace));
    EXPECT_EQ(J["schema"], "rbbench/2");
    std::remove(F.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, JsonToStandardFile,
    testing::Values(SameFileCase{"DevStdout", "/dev/stdout", ">", 0, "Test stoped!"},
                    SameFileCase{"FileByName", "F", ">", 0, "Test stoped!"},
                    SameFileCase{"DevStderr", "/dev/stderr", ">/dev/full 2>", 1, "cannot write standard output"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A device is written in place, never replaced by a file; a failed write is
// reported and leaves no temporary file.
TEST_F(ReplaceFileTest, WritesADeviceInPlaceAndReportsFailures) {
    EXPECT_EQ(platform::ReplaceFile("/dev/null", "x"), "");
    struct stat S {};
    ASSERT_EQ(::stat("/dev/null", &S), 0);
    EXPECT_TRUE(S_ISCHR(S.st_mode));
    EXPECT_EQ(platform::ReplaceFile("/dev/full", "x"), "cannot write /dev/full: No space left on device");
    EXPECT_EQ(platform::ReplaceFile(Dir + "/no/such/dir.json", "x"),
              "cannot write " + Dir + "/no/such/dir.json: No such file or directory");
    EXPECT_EQ(Names(), std::vector<std::string>());
}


// ---- --json through a symbolic link, to a named pipe ---------------------------

// A child process started by a test, ended by its id when the test leaves
// early.
struct TChild {
    pid_t Pid = -1;
    TChild() = default;
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild() {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    // How it ended, waiting at most Seconds; killed when it has not ended by
    // then (exit code 128 + SIGKILL).
    int Wait(int Seconds) {
        int Status = 0;
        for (int Tick = 0; Tick < Seconds * 100; ++Tick) {
            if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
                Pid = -1;
                return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
            }
            ::usleep(10'000);
        }
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &Status, 0);
        Pid = -1;
        return 128 + SIGKILL;
    }
};

// Starts Argv with standard output on Out (-1: /dev/null) and standard error
// into the file ErrPath.
void Start(TChild& Child, const std::vector<std::string>& Argv, int Out, const std::string& ErrPath) {
    Child.Pid = ::fork();
    if (Child.Pid == 0) {
        ::dup2(Out >= 0 ? Out : ::open("/dev/null", O_WRONLY), STDOUT_FILENO);
        ::dup2(::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        std::vector<char*> A;
        for (const auto& S : Argv) A.push_back(const_cast<char*>(S.c_str()));
        A.push_back(nullptr);
        ::execv(A[0], A.data());
        ::_exit(127);
    }
}

// Reads Fd until its end or Seconds have passed; stops early once Until (when
// not empty) has been read.
std::string ReadFor(int Fd, int Seconds, const std::string& Until = "") {
    std::string Text;
    char Buffer[4096];
    for (int Tick = 0; Tick < Seconds * 10;) {
        pollfd P{Fd, POLLIN, 0};
        const int Ready = ::poll(&P, 1, 100);
        if (Ready == 0) {
            ++Tick;
            continue;
        }
        const ssize_t N = Ready < 0 ? -1 : ::read(Fd, Buffer, sizeof Buffer);
        if (N <= 0) break;
        Text.append(Buffer, static_cast<size_t>(N));
        if (!Until.empty() && Text.find(Until) != std::string::npos) break;
    }
    return Text;
}

// A link whose file does not exist yet: rbbench makes that file and keeps
// the link; its check before the run leaves nothing behind.
TEST_F(ReplaceFileTest, BenchWritesThroughADanglingLink) {
    std::filesystem::create_directories(Dir + "/sub");
    std::filesystem::create_symlink("sub/real.json", Dir + "/link.json");
    TChild Child;
    Start(Child, {Bench, "--writers", "1", "--links", "1000", "--json", Dir + "/link.json"}, -1, "/dev/null");
    EXPECT_EQ(Child.Wait(60), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(Dir + "/link.json"));
    EXPECT_EQ(Names(), std::vector<std::string>({"link.json", "sub"}));
    std::ifstream File(Dir + "/sub/real.json");
    const nlohmann::json J = nlohmann::json::parse(File, nullptr, false);
    EXPECT_EQ(J.is_discarded() ? "" : J.value("schema", ""), "rbbench/2");
    size_t Files = 0;
    for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator(Dir + "/sub")) ++Files;
    EXPECT_EQ(Files, 1u);
}

// A named pipe is opened once, after the runs: its reader gets the whole
// JSON at the first end it sees (no open and close before the runs).
TEST_F(ReplaceFileTest, BenchWritesANamedPipeOnce) {
    const std::string Fifo = Dir + "/out.fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    // A reader throughout, before rbbench starts; it sees an end only once a
    // writer has come and gone.
    const int Reader = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(Reader, 0);
    TChild Child;
    Start(Child, {Bench, "--writers", "1", "--links", "1000", "--json", Fifo}, -1, Dir + "/err.txt");
    const std::string Text = ReadFor(Reader, 60);
    ::close(Reader);
    EXPECT_EQ(Child.Wait(30), 0);
    const nlohmann::json J = nlohmann::json::parse(Text, nullptr, false);
    EXPECT_EQ(J.is_discarded() ? "" : J.value("schema", ""), "rbbench/2") << Text;
}

// A named pipe that no reader opens: the runs go, and a signal ends the wait
// for a reader, with the signal's exit code.
TEST_F(ReplaceFileTest, ASignalEndsTheWaitForAPipesReader) {
    for (const int Signal : {SIGINT, SIGTERM}) {
        const std::string Fifo = Dir + "/out" + std::to_string(Signal) + ".fifo";
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
        int Out[2];
        ASSERT_EQ(::pipe(Out), 0);
        TChild Child;
        Start(Child, {Bench, "--writers", "1", "--links", "1000", "--json", Fifo}, Out[1], Dir + "/err.txt");
        ::close(Out[1]);
        const std::string Log = ReadFor(Out[0], 30, "Test stoped!");
        EXPECT_NE(Log.find("Test stoped!"), std::string::npos) << Log;
        ::kill(Child.Pid, Signal);
        ReadFor(Out[0], 10);
        ::close(Out[0]);
        EXPECT_EQ(Child.Wait(10), 128 + Signal);
        const std::string Err = Read(Dir + "/err.txt");
        const std::string Says = "rbbench: --json: cannot write " + Fifo + ": interrupted while waiting for a reader\n";
        EXPECT_TRUE(Err.ends_with(Says)) << Err;
    }
}

}  // namespace
