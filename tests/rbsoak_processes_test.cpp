// rbsoak --processes: a short soak of ours under kills and stops passes and
// leaves no process and no segment behind; bad options are refused; queues
// with planted faults fail the soak, each with the check that catches it.
// Linux only (fork, signals, shared memory).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/ipc/IpcPeers.h"
#include "stress/ProcessSoakRun_posix.h"
#include "stress/SoakOptions.h"

namespace {

using rbstress::ParseSoakOptions;
using rbstress::ProcessSoakConfig;
using rbstress::ProcessSoakResult;

const std::string Soak = RBSOAK_PATH;

bool SegmentExists(const std::string& Name) {
    struct stat St {};
    return ::stat(("/dev/shm/" + Name).c_str(), &St) == 0;
}

// The processes whose parent is this one, from /proc.
std::vector<pid_t> ChildrenOfThisProcess() {
    std::vector<pid_t> Pids;
    DIR* Proc = ::opendir("/proc");
    if (Proc == nullptr) return Pids;
    const pid_t Self = ::getpid();
    while (const dirent* E = ::readdir(Proc)) {
        const pid_t Pid = static_cast<pid_t>(std::atoi(E->d_name));
        if (Pid <= 0) continue;
        std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
        std::string Line;
        if (!std::getline(Stat, Line)) continue;
        const size_t Close = Line.rfind(')');
        if (Close == std::string::npos) continue;
        std::istringstream Rest(Line.substr(Close + 2));
        char State;
        pid_t Parent = 0;
        Rest >> State >> Parent;
        if (Parent == Self) Pids.push_back(Pid);
    }
    ::closedir(Proc);
    return Pids;
}

// Ends, by pid, every process left as this one's child (as a subreaper, the
// orphans of the programs it started become its children), and reaps them.
// Returns how many there were.
size_t EndLeftovers() {
    const std::vector<pid_t> Left = ChildrenOfThisProcess();
    for (const pid_t Pid : Left) ::kill(Pid, SIGKILL);
    for (const pid_t Pid : Left) ::waitpid(Pid, nullptr, 0);
    return Left.size();
}

// Whatever a case leaves, however it ends: children ended by pid, segments
// removed.
struct Cleanup {
    std::vector<std::string> Segments;
    ~Cleanup() {
        EndLeftovers();
        for (const auto& S : Segments) peers::ipc::OurShared::Unlink(S);
    }
};

// ---- the program: a short soak of ours under kills and stops ----------------

struct TRun {
    int Code = -1;
    std::string Out, Err;
};

// Runs rbsoak with Args, standard output and error to files; kills it by pid
// after Deadline.
TRun RunSoak(const std::vector<std::string>& Args, pid_t& Pid, double DeadlineSeconds) {
    TRun R;
    const std::string OutPath = testing::TempDir() + "rbsoak_processes_" + std::to_string(::getpid()) + ".out";
    const std::string ErrPath = OutPath + ".err";
    Pid = ::fork();
    if (Pid == 0) {
        ::dup2(::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        ::dup2(::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        std::vector<char*> Argv{const_cast<char*>(Soak.c_str())};
        for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
        Argv.push_back(nullptr);
        ::execv(Argv[0], Argv.data());
        ::_exit(127);
    }
    int Status = 0;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(DeadlineSeconds);
    for (;;) {
        const pid_t Done = ::waitpid(Pid, &Status, WNOHANG);
        if (Done == Pid) break;
        if (std::chrono::steady_clock::now() > Deadline) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, &Status, 0);
            ADD_FAILURE() << "rbsoak still ran after " << DeadlineSeconds << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    std::ifstream Out(OutPath), Err(ErrPath);
    std::stringstream O, E;
    O << Out.rdbuf();
    E << Err.rdbuf();
    R.Out = O.str();
    R.Err = E.str();
    std::remove(OutPath.c_str());
    std::remove(ErrPath.c_str());
    return R;
}

// The number after Word on the summary line that begins with Label
// ("kills:", "writers"): digits and group separators. 0 when not there.
uint64_t Figure(const std::string& Out, const std::string& Label, const std::string& Word) {
    const size_t Line = Out.find("\n" + Label);
    if (Line == std::string::npos) return 0;
    const size_t End = Out.find('\n', Line + 1);
    const size_t At = Out.find(Word + " ", Line);
    if (At == std::string::npos || At > End) return 0;
    uint64_t Value = 0;
    size_t I = At + Word.size();
    while (I < End && Out[I] == ' ') ++I;
    for (; I < End && (std::isdigit(static_cast<unsigned char>(Out[I])) || Out[I] == ','); ++I)
        if (Out[I] != ',') Value = Value * 10 + static_cast<uint64_t>(Out[I] - '0');
    return Value;
}

// The tests that count what the soak left behind become the subreaper of its
// descendants first. qemu-user (the aarch64 build run under emulation)
// refuses that request with EINVAL, so there they skip; any other failure
// fails.
bool BecameSubreaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) return true;
    EXPECT_EQ(errno, EINVAL) << "prctl(PR_SET_CHILD_SUBREAPER)";
    return false;
}
constexpr const char* NoSubreaper =
    "PR_SET_CHILD_SUBREAPER refused (as under qemu-user): the processes left behind cannot be seen";

TEST(ProcessSoakProgram, OursPassesUnderKillsAndStopsAndLeavesNothingBehind) {
    if (!BecameSubreaper()) GTEST_SKIP() << NoSubreaper;
    Cleanup Guard;
    pid_t Pid = 0;
    const TRun R = RunSoak({"--processes", "--kill", "200", "--seconds", "3", "--writers", "2", "--readers", "2",
                            "--stop-ms", "5", "--watchdog", "10", "--progress", "100"},
                           Pid, 60);
    Guard.Segments.push_back("rbsoak." + std::to_string(Pid));
    EXPECT_EQ(R.Code, 0) << R.Out << R.Err;
    EXPECT_NE(R.Out.find("verdict:              passed"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("hung:                 no"), std::string::npos) << R.Out;
    EXPECT_GT(Figure(R.Out, "kills:", "writers"), 0u) << R.Out;
    EXPECT_GT(Figure(R.Out, "kills:", "readers"), 0u) << R.Out;
    EXPECT_GT(Figure(R.Out, "stops:", "writers"), 0u) << R.Out;
    EXPECT_GT(Figure(R.Out, "stops:", "readers"), 0u) << R.Out;
    EXPECT_GT(Figure(R.Out, "values moved:", "moved:"), 0u) << R.Out;
    EXPECT_NE(R.Out.find("\n| ours | "), std::string::npos) << R.Out;
    // Every process it started ended, none orphaned (they would be ours now),
    // and the segment is gone.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(EndLeftovers(), 0u);
    EXPECT_FALSE(SegmentExists("rbsoak." + std::to_string(Pid)));
}

// The same with the waiting calls. Under kills and stops: readers and
// writers asleep, waking and in their calls are killed and stopped, and still
// every value arrives once, in order, and nothing hangs. Quiet (no event):
// only the queue's wakes and slices end the sleeps, as the calls' time-out
// is far beyond the run, so a sleeper that nothing wakes shows as a hang
// (under kills, each new reader takes what waits, which hides it).
struct WaitRunCase {
    const char* Name;
    std::vector<std::string> Args;
    bool Kills;  // sleepers are killed
};
void PrintTo(const WaitRunCase& C, std::ostream* Os) { *Os << C.Name; }

class ProcessSoakWaiting : public testing::TestWithParam<WaitRunCase> {};

TEST_P(ProcessSoakWaiting, PassesAndLeavesNothingBehind) {
    if (!BecameSubreaper()) GTEST_SKIP() << NoSubreaper;
    Cleanup Guard;
    pid_t Pid = 0;
    std::vector<std::string> Args{"--processes", "--wait", "--writers", "2", "--readers", "2", "--wait-ms", "60000",
                                  "--progress", "100"};
    Args.insert(Args.end(), GetParam().Args.begin(), GetParam().Args.end());
    const TRun R = RunSoak(Args, Pid, 90);
    Guard.Segments.push_back("rbsoak." + std::to_string(Pid));
    EXPECT_EQ(R.Code, 0) << R.Out << R.Err;
    EXPECT_NE(R.Out.find("verdict:              passed"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("hung:                 no"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("exactly once:         yes (lost 0,"), std::string::npos) << R.Out;
    EXPECT_GT(Figure(R.Out, "| all | nothing happened |", "happened |"), 0u) << R.Out;  // values with an age
    if (GetParam().Kills) {
        EXPECT_GT(Figure(R.Out, "sleeper kills:", "kills:"), 0u) << R.Out;
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(EndLeftovers(), 0u);
    EXPECT_FALSE(SegmentExists("rbsoak." + std::to_string(Pid)));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProcessSoakWaiting,
    testing::Values(WaitRunCase{"UnderKillsAndStops",
                                {"--kill", "60", "--seconds", "3", "--stop-ms", "5", "--watchdog", "10"},
                                true},
                    WaitRunCase{"Quiet", {"--seconds", "4", "--watchdog", "2"}, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// However rbsoak --processes ends, nothing of it stays: an interrupt empties
// the queue and reports (130); a second, different signal ends it at once and
// a SIGKILL gives it no chance at all, and still the children die with it and
// its janitor removes the segment.
struct SignalCase {
    const char* Name;
    std::vector<int> Signals;
    int Code;            // its exit code, or 128 + the signal that ended it; -1: ended by either signal
                         // (two pending signals are handled in the kernel's order)
    const char* Says;    // in its standard output; empty: nothing asked
};
void PrintTo(const SignalCase& C, std::ostream* Os) { *Os << C.Name; }

class ProcessSoakSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(ProcessSoakSignal, LeavesNoProcessAndNoSegment) {
    if (!BecameSubreaper()) GTEST_SKIP() << NoSubreaper;
    Cleanup Guard;
    const std::string OutPath = testing::TempDir() + "rbsoak_signal_" + std::to_string(::getpid()) + ".out";
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        ::dup2(::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
        ::execl(Soak.c_str(), Soak.c_str(), "--processes", "--kill", "100", "--progress", "0.2", "--writers", "2",
                "--readers", "2", "--stop-ms", "5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Guard.Segments.push_back("rbsoak." + std::to_string(Pid));
    auto Output = [&] {
        std::ifstream In(OutPath);
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    };
    // Its first progress line: the children run and events come.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Output().find(" s  moved ") == std::string::npos && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A second signal at once: it is there before the program can end
    // on the first.
    for (const int Signal : GetParam().Signals) ::kill(Pid, Signal);
    int Status = 0;
    while (::waitpid(Pid, &Status, WNOHANG) == 0 && std::chrono::steady_clock::now() < Deadline + std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (GetParam().Code == -1) {
        EXPECT_TRUE(WIFSIGNALED(Status)) << Status;
    } else {
        EXPECT_EQ(WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status), GetParam().Code);
    }
    const std::string Out = Output();
    std::remove(OutPath.c_str());
    if (*GetParam().Says != '\0') {
        EXPECT_NE(Out.find(GetParam().Says), std::string::npos) << Out;
    }
    // Its orphans, if any, are ours now: the children die with it, the
    // janitor once it has removed the segment. Give them a moment, reap them.
    const auto Settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const pid_t Done = ::waitpid(-1, nullptr, WNOHANG);
        if (Done < 0 || std::chrono::steady_clock::now() > Settle) break;
        if (Done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(SegmentExists("rbsoak." + std::to_string(Pid)));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProcessSoakSignal,
    testing::Values(SignalCase{"Interrupt", {SIGINT}, 130, "verdict:              passed"},
                    SignalCase{"TermAndInt", {SIGTERM, SIGINT}, -1, ""},
                    SignalCase{"Kill", {SIGKILL}, 128 + SIGKILL, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- options ------------------------------------------------------------------

struct OptionCase {
    const char* Line;
    const char* Expected;  // what it sets, or the error line
};
void PrintTo(const OptionCase& C, std::ostream* Os) { *Os << C.Line; }

std::vector<std::string> Split(const std::string& Line) {
    std::vector<std::string> Args;
    std::istringstream In(Line);
    for (std::string A; In >> A;) Args.push_back(A);
    return Args;
}

std::string Describe(const rbstress::TSoakParsed& P) {
    const ProcessSoakConfig& X = P.Process;
    std::ostringstream S;
    S << "W" << X.Writers << " R" << X.Readers << " len" << X.Length << " s" << X.Seconds << " v" << X.Values
      << " kill" << X.KillRate << " share" << X.KillShare << " stop" << X.StopMs << " who"
      << static_cast<int>(X.Who) << " dog" << X.WatchdogSeconds << " queues";
    for (const auto& Q : P.Queues) S << " " << Q;
    if (X.Wait) S << " wait" << X.WaitMs << " burst" << X.Burst << " gap" << X.BurstGapMs;
    return S.str();
}

class ProcessOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(ProcessOptions, SetsWhatItSaysOrRefusesInOneLine) {
    const auto P = ParseSoakOptions(Split(GetParam().Line));
    if (std::string(GetParam().Expected).rfind("rbsoak: ", 0) == 0) {
        EXPECT_EQ(P.ExitCode, 2);
        EXPECT_EQ(P.Error, GetParam().Expected);
    } else {
        ASSERT_EQ(P.ExitCode, -1) << P.Error;
        EXPECT_TRUE(P.Processes);
        EXPECT_EQ(Describe(P), GetParam().Expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessOptions,
    testing::Values(
        OptionCase{"--processes", "W4 R4 len16 s0 v0 kill0 share0.5 stop20 who0 dog10 queues ours"},
        OptionCase{"--processes --writers 2 --readers 1 --kill 100 --seconds 25 --kill-who writers --kill-share 1 "
                   "--stop-ms 50 --watchdog 3 --values 1e9 --queue ours",
                   "W2 R1 len16 s25 v1000000000 kill100 share1 stop50 who1 dog3 queues ours"},
        OptionCase{"--processes --kill-who readers --kill-share 0", "W4 R4 len16 s0 v0 kill0 share0 stop20 who2 dog10 queues ours"},
        OptionCase{"--processes --queue vyukovshm", "W4 R4 len16 s0 v0 kill0 share0.5 stop20 who0 dog10 queues vyukovshm"},
        OptionCase{"--processes --compare",
                   "W4 R4 len16 s0 v0 kill0 share0.5 stop20 who0 dog10 queues ours posixmq boostipc robustmutex vyukovshm"},
        // The process options need --processes.
        OptionCase{"--kill 5", "rbsoak: --kill needs --processes"},
        OptionCase{"--stop-ms 5", "rbsoak: --stop-ms needs --processes"},
        OptionCase{"--watchdog 5", "rbsoak: --watchdog needs --processes"},
        OptionCase{"--compare", "rbsoak: --compare needs --processes"},
        OptionCase{"--queue ours", "rbsoak: --queue needs --processes"},
        // Rates, shares and times: plain decimal in range, never NaN or infinite.
        OptionCase{"--processes --kill -1", "rbsoak: --kill: -1 is out of range 0 to 10,000 (see rbsoak --help)"},
        OptionCase{"--processes --kill nan", "rbsoak: --kill: 'nan' is not a number (see rbsoak --help)"},
        OptionCase{"--processes --kill inf", "rbsoak: --kill: 'inf' is not a number (see rbsoak --help)"},
        OptionCase{"--processes --kill 1e300", "rbsoak: --kill: 1e300 is out of range 0 to 10,000 (see rbsoak --help)"},
        OptionCase{"--processes --kill 0x10", "rbsoak: --kill: '0x10' is not a number (see rbsoak --help)"},
        OptionCase{"--processes --kill-share 1.5", "rbsoak: --kill-share: 1.5 is out of range 0 to 1 (see rbsoak --help)"},
        OptionCase{"--processes --stop-ms -0.5", "rbsoak: --stop-ms: -0.5 is out of range 0 to 10,000 (see rbsoak --help)"},
        OptionCase{"--processes --watchdog 0", "rbsoak: --watchdog: 0 is out of range 0.1 to 3,600 (see rbsoak --help)"},
        OptionCase{"--processes --watchdog 0.5 --stop-ms 500",
                   "rbsoak: --watchdog 0.5 is not above --stop-ms 500: a stopped process would read as a hang"},
        OptionCase{"--processes --kill-who everyone",
                   "rbsoak: --kill-who: 'everyone' is not writers, readers or all (see rbsoak --help)"},
        OptionCase{"--processes --queue nosuch",
                   "rbsoak: --queue: 'nosuch' is none of the queues across processes: ours, posixmq, boostipc, "
                   "robustmutex, vyukovshm"},
        OptionCase{"--processes --queue \x1b[2J",
                   "rbsoak: --queue: '\\x1b[2J' is none of the queues across processes: ours, posixmq, boostipc, "
                   "robustmutex, vyukovshm"},
        OptionCase{"--processes --queue ours --compare", "rbsoak: --queue and --compare cannot go together"},
        // The waiting calls: ours only, and their options only with --wait.
        OptionCase{"--processes --wait", "W4 R4 len16 s0 v0 kill0 share0.5 stop20 who0 dog10 queues ours wait1000 burst8 gap2"},
        OptionCase{"--processes --wait --wait-ms 60000 --burst 1 --burst-gap-ms 0 --queue ours",
                   "W4 R4 len16 s0 v0 kill0 share0.5 stop20 who0 dog10 queues ours wait60000 burst1 gap0"},
        OptionCase{"--wait", "rbsoak: --wait needs --processes"},
        OptionCase{"--burst 4", "rbsoak: --burst needs --processes"},
        OptionCase{"--processes --wait-ms 5", "rbsoak: --wait-ms needs --wait"},
        OptionCase{"--processes --burst-gap-ms 5", "rbsoak: --burst-gap-ms needs --wait"},
        OptionCase{"--processes --wait --compare",
                   "rbsoak: --wait and --compare cannot go together: only ours has waiting calls"},
        OptionCase{"--processes --wait --queue posixmq", "rbsoak: --wait: the queue posixmq has no waiting calls"},
        OptionCase{"--processes --wait --wait-ms 0",
                   "rbsoak: --wait-ms: 0 is out of range 1 to 3,600,000 (see rbsoak --help)"},
        OptionCase{"--processes --wait --burst 0", "rbsoak: --burst: 0 is out of range 1 to 65,535 (see rbsoak --help)"},
        OptionCase{"--processes --wait --burst-gap-ms 600 --watchdog 0.5 --stop-ms 1",
                   "rbsoak: --watchdog 0.5 is not above --burst-gap-ms 600: a writers' pause would read as a hang"},
        // Thread freezes do not apply to processes.
        OptionCase{"--processes --gap-ms 1",
                   "rbsoak: --gap-ms freezes threads; with --processes use --kill, --kill-share and --stop-ms"},
        OptionCase{"--processes --no-freeze",
                   "rbsoak: --no-freeze freezes threads; with --processes use --kill, --kill-share and --stop-ms"}));

// The program itself: exit code 2 and one line, before anything runs.
TEST(ProcessSoakProgram, RefusesBadOptionsWithExitCode2) {
    pid_t Pid = 0;
    const TRun R = RunSoak({"--processes", "--kill", "nan"}, Pid, 30);
    EXPECT_EQ(R.Code, 2);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "rbsoak: --kill: 'nan' is not a number (see rbsoak --help)\n");
}

// ---- planted faults ---------------------------------------------------------------

enum class Fault { None, Drop, Duplicate, Swap, Wedge, Scribble };

// Our queue with a fault planted in each process that uses it: at its 50th
// call and every Every-th after (a writer incarnation killed early still
// plants one).
template <Fault F>
class Faulty {
public:
    static constexpr const char* Name = "faulty";
    static constexpr const char* Note = "ours with a planted fault";
    static constexpr uint64_t Every = 500;
    static bool Due(uint64_t& Calls) { return ++Calls >= 50 && (Calls - 50) % Every == 0; }

    static Faulty Create(const std::string& Segment, int32_t Length) {
        return Faulty(peers::ipc::OurShared::Create(Segment, Length));
    }
    static Faulty Open(const std::string& Segment) { return Faulty(peers::ipc::OurShared::Open(Segment)); }
    static void Unlink(const std::string& Segment) noexcept { peers::ipc::OurShared::Unlink(Segment); }
    int32_t Capacity() const noexcept { return FQueue.Capacity(); }

    bool TryPush(int32_t V) noexcept {
        if (F == Fault::Drop && Due(FPushes)) return true;  // said, not done
        return FQueue.TryPush(V);
    }
    bool Corrupt() const noexcept { return FQueue.Corrupt(); }
    bool TryPop(int32_t& V) noexcept {
        if (F == Fault::Duplicate && FHasLast && Due(FPops)) {
            V = FLast;  // once more
            return true;
        }
        if (F == Fault::Swap && FHeld) {
            FHeld = false;
            V = FHeldValue;
            return true;
        }
        if (!FQueue.TryPop(V)) return false;
        if (F == Fault::Swap && Due(FPops) && FQueue.TryPop(FHeldValue)) {
            std::swap(V, FHeldValue);  // the later value first
            FHeld = true;
        }
        if (F == Fault::Scribble && Due(FPops))  // as another process writing nonsense into the header
            std::memset(static_cast<void*>(FQueue.Queue().Header()), 0xff, sizeof(ringbuffer::TSplitHeader));
        if (F == Fault::Wedge && ++FPops >= 2 * Every)
            for (;;) ::pause();  // as a queue wedged for good
        FLast = V;
        FHasLast = true;
        return true;
    }

private:
    explicit Faulty(peers::ipc::OurShared&& Q) : FQueue(std::move(Q)) {}
    peers::ipc::OurShared FQueue;
    uint64_t FPushes = 0, FPops = 0;
    int32_t FLast = 0, FHeldValue = 0;
    bool FHasLast = false, FHeld = false;
};

struct FaultCase {
    const char* Name;
    rbstress::procsoak::QueueDriver Driver;
    // The check that must catch it.
    bool (*Caught)(const ProcessSoakResult&);
    double WatchdogSeconds;  // short for the wedge, long for the rest (a slow machine is no hang)
};
void PrintTo(const FaultCase& C, std::ostream* Os) { *Os << C.Name; }

class PlantedFault : public testing::TestWithParam<FaultCase> {};

// Each fault fails the run through its own check, under writer kills and
// stops, and the run still ends every child and removes its segment.
TEST_P(PlantedFault, FailsTheSoakAndLeavesNothingBehind) {
    Cleanup Guard;
    ProcessSoakConfig C;
    C.Writers = 2;
    C.Readers = 2;
    C.Seconds = 1.5;
    C.KillRate = 40;
    C.StopMs = 5;
    C.Who = rbstress::KillWho::Writers;  // no reader kill excuses a missing value
    C.WatchdogSeconds = GetParam().WatchdogSeconds;
    C.Segment = "rbsoak-test." + std::to_string(::getpid()) + "." + GetParam().Name;
    Guard.Segments.push_back(C.Segment);
    const ProcessSoakResult R = rbstress::procsoak::RunProcessSoak(GetParam().Driver, C);
    EXPECT_TRUE(R.SetupError.empty()) << R.SetupError;
    EXPECT_GT(R.ValuesMoved, 0u);
    EXPECT_FALSE(R.Ok());
    EXPECT_TRUE(GetParam().Caught(R)) << "lost " << R.Lost << ", duplicated " << R.Duplicates << ", out of order "
                                      << R.OutOfOrder << ", hung " << R.Hung << ", corrupt " << R.Corrupt;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(SegmentExists(C.Segment));
}

using rbstress::procsoak::MakeDriver;

INSTANTIATE_TEST_SUITE_P(
    Faults, PlantedFault,
    testing::Values(
        FaultCase{"Drop", MakeDriver<Faulty<Fault::Drop>>(),
                  [](const ProcessSoakResult& R) { return R.Lost > 0 && !R.Hung; }, 10},
        FaultCase{"Duplicate", MakeDriver<Faulty<Fault::Duplicate>>(),
                  [](const ProcessSoakResult& R) { return R.Duplicates > 0; }, 10},
        FaultCase{"Swap", MakeDriver<Faulty<Fault::Swap>>(),
                  [](const ProcessSoakResult& R) { return R.OutOfOrder > 0; }, 10},
        FaultCase{"Wedge", MakeDriver<Faulty<Fault::Wedge>>(),
                  [](const ProcessSoakResult& R) { return R.Hung; }, 1},
        // Corrupt is neither full nor empty: said, and no hang
        FaultCase{"Scribble", MakeDriver<Faulty<Fault::Scribble>>(),
                  [](const ProcessSoakResult& R) { return R.Corrupt && !R.Hung; }, 10}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
