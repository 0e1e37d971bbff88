// rbbench and rbsoak as programs: standard output that cannot be written (a
// full disk, a closed descriptor, a reader that went away), a real SIGINT
// during a run, the user's locale, and the JSON file written under a
// temporary name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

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

INSTANTIATE_TEST_SUITE_P(
    Ways, BrokenOutput,
    testing::Values(
        OutputCase{"BenchFull", BenchRun, TOutput::Full, "rbbench: cannot write standard output: No space left on device"},
        OutputCase{"BenchClosed", BenchRun, TOutput::Closed, "rbbench: cannot write standard output: Bad file descriptor"},
        OutputCase{"BenchPipe", BenchRun, TOutput::BrokenPipe, "rbbench: cannot write standard output: Broken pipe"},
        OutputCase{"BenchHelp", {Bench, "--help"}, TOutput::BrokenPipe, "rbbench: cannot write standard output"},
        OutputCase{"SoakFull", SoakRun, TOutput::Full, "rbsoak: cannot write standard output: No space left on device"},
        OutputCase{"SoakClosed", SoakRun, TOutput::Closed, "rbsoak: cannot write standard output: Bad file descriptor"},
        OutputCase{"SoakPipe", SoakRun, TOutput::BrokenPipe, "rbsoak: cannot write standard output: Broken pipe"}),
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

// ---- the JSON file under a temporary name -------------------------------------

class ReplaceFileTest : public testing::Test {
protected:
    void SetUp() override {
        Dir = testing::TempDir() + "replace_file_test";
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
    }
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

}  // namespace
