// The segment as other processes, users and namespaces can meet it (Linux):
// a /dev/shm without room, a segment another user made, a handle carried into
// another PID namespace, a /proc that cannot be read, an allocation that
// fails inside Create or Open, and the thread id's fork handler in a process
// that has fetched no id yet.
//
// The cases that need a small tmpfs, another user or another PID namespace
// run in child processes with namespaces of their own (root, as in CI), and
// skip with one line where the kernel refuses. Every child is ended by its
// pid and every segment removed, also when a case fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ProcessTestSupport.h"
#include "RingBuffer/SharedRingBuffer.h"
#include "lockfree/LockFreePrimitives.h"

// ---- allocations that fail on demand ------------------------------------------

namespace {
// 0: none fails; N: the Nth allocation from now on throws std::bad_alloc.
std::atomic<long> FailAllocation{0};
}  // namespace

void* operator new(std::size_t Bytes) {
    if (FailAllocation.load(std::memory_order_relaxed) > 0 && FailAllocation.fetch_sub(1) == 1)
        throw std::bad_alloc();
    if (void* P = std::malloc(Bytes == 0 ? 1 : Bytes)) return P;
    throw std::bad_alloc();
}
// Its deletes free with free(). The standard library's would too, but a
// sanitizer's run-time replaces them with its own, which would take the
// malloc'd block for a mismatch. The other forms of new call this one.
// (GCC sees free() where it inlines a delete and takes it for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }

using namespace ringbuffer;
using namespace rbtest::proc;

namespace {

// What a child says about a failed case.
struct Report {
    char Text[1024];
};

int Fail(Report& R, const std::string& Why) {
    std::snprintf(R.Text, sizeof R.Text, "%s", Why.c_str());
    return 1;
}

// The message of the ESharedRingBuffer that F throws; "" when it throws none.
std::string ErrorOf(const std::function<void()>& F) {
    try {
        F();
        return {};
    } catch (const ESharedRingBuffer& E) {
        return E.what();
    }
}

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

bool SegmentExists(const std::string& Name) {
    struct stat St {};
    return ::stat(("/dev/shm/" + Name).c_str(), &St) == 0;
}

// Runs Body in a child and waits for it; skips the test (one line) when the
// child found the kernel refusing what the case needs.
#define RUN_IN_CHILD(Children, Area, Body, Refused)                                          \
    do {                                                                                     \
        const pid_t Pid = (Children).Spawn(Body);                                            \
        int Status = 0;                                                                      \
        ASSERT_TRUE((Children).Reap(Pid, Status, 60000)) << "the child did not end in 60 s"; \
        if (WIFEXITED(Status) && WEXITSTATUS(Status) == ExitRefused) GTEST_SKIP() << Refused; \
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)                           \
            << Describe(Status) << ": " << (Area)->Text;                                     \
    } while (0)

// Runs a program to its end, its output (standard output and error) in Out;
// it dies with the calling process. Returns its wait status, or -1.
int RunProgram(const std::vector<std::string>& Args, std::string& Out) {
    std::vector<char*> Argv;
    for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    int Pipe[2];
    if (::pipe2(Pipe, O_CLOEXEC) != 0) return -1;
    const pid_t Parent = ::getpid();
    std::fflush(nullptr);
    const pid_t Pid = ::fork();
    if (Pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() == Parent && ::dup2(Pipe[1], 1) == 1 && ::dup2(Pipe[1], 2) == 2) ::execv(Argv[0], Argv.data());
        ::_exit(127);
    }
    ::close(Pipe[1]);
    if (FILE* In = ::fdopen(Pipe[0], "r")) {
        char Buffer[4096];
        for (size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, In)) > 0;) Out.append(Buffer, N);
        std::fclose(In);
    }
    int Status = -1;
    if (Pid > 0) ::waitpid(Pid, &Status, 0);
    return Status;
}

// ---- a /dev/shm without room ----------------------------------------------------

// Fills the file system under Dir until it has no room.
void Fill(const std::string& Dir) {
    const int Fd = ::open((Dir + "/filler").c_str(), O_CREAT | O_WRONLY, 0600);
    static const char Block[4096] = {};
    while (Fd >= 0 && ::write(Fd, Block, sizeof Block) > 0) {
    }
    if (Fd >= 0) ::close(Fd);
}

struct RoomCase {
    const char* Name;
    // Runs in the child, over its own 1 MB /dev/shm; 0 when it held.
    int (*Body)(Report& R);
};
void PrintTo(const RoomCase& C, std::ostream* Os) { *Os << C.Name; }

// Create on a /dev/shm that cannot hold the segment: one error, no segment.
int RefusedCreate(Report& R, int32_t Length) {
    const std::string Name = "rbtrust-room-" + std::to_string(::getpid());
    const std::string Message = ErrorOf([&] { (void)TkoSharedRingBuffer::Create(Name, Length); });
    const std::string Want = "not enough room in /dev/shm for " + std::to_string(SegmentBytes(Length)) + " bytes";
    if (!Contains(Message, Want)) return Fail(R, "Create said \"" + Message + "\", not \"" + Want + "\"");
    if (SegmentExists(Name)) return Fail(R, "the refused Create left /dev/shm/" + Name);
    return 0;
}

// A program that runs over processes on a /dev/shm without room: exit code
// 1 and the line that says so, no signal, nothing left in /dev/shm.
int ProgramRefuses(Report& R, const std::vector<std::string>& Args, const std::vector<std::string>& Want) {
    std::string Out;
    const int Status = RunProgram(Args, Out);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 1)
        return Fail(R, Args[0] + ": " + Describe(Status) + ", not exit 1: " + Out);
    for (const auto& W : Want)
        if (!Contains(Out, W)) return Fail(R, Args[0] + " did not say \"" + W + "\": " + Out);
    DIR* D = ::opendir("/dev/shm");
    std::string Left;
    while (const dirent* E = D != nullptr ? ::readdir(D) : nullptr)
        if (E->d_name[0] != '.' && std::string(E->d_name) != "filler") Left += std::string(" ") + E->d_name;
    if (D != nullptr) ::closedir(D);
    if (!Left.empty()) return Fail(R, Args[0] + " left in /dev/shm:" + Left);
    return 0;
}

class NoRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(NoRoom, IsOneErrorAndLeavesNothing) {
    Watchdog Limit(120);
    SharedArea<Report> Area;
    ChildSet Children;
    const auto Body = [&] {
        if (!PrivateTmpfs("/dev/shm", "size=1m")) return ExitRefused;
        return GetParam().Body(*Area);
    };
    RUN_IN_CHILD(Children, Area, Body, "no private mount namespace with a small /dev/shm here (needs root)");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoRoom,
    ::testing::Values(
        RoomCase{"FullAlready",
                 [](Report& R) {
                     Fill("/dev/shm");
                     return RefusedCreate(R, 16);
                 }},
        // 8 MB asked of a 1 MB file system: a sparse segment would be made,
        // and the first write past 1 MB would end the process with SIGBUS
        RoomCase{"LargerThanTheFileSystem", [](Report& R) { return RefusedCreate(R, 1000000); }},
        RoomCase{"RbbenchRefusesInOneLine",
                 [](Report& R) {
                     return ProgramRefuses(R, {RBBENCH_PATH, "--processes", "--length", "10000000", "--links", "1000"},
                                           {"not enough room in /dev/shm for "});
                 }},
        RoomCase{"RbsoakRefusesInOneLine",
                 [](Report& R) {
                     return ProgramRefuses(R, {RBSOAK_PATH, "--processes", "--length", "10000000", "--seconds", "1"},
                                           {"not enough room in /dev/shm for "});
                 }},
        // boost's message queue writes into its sparse segment and dies with
        // SIGBUS: its failure only; the others run and the table comes out
        RoomCase{"RbbenchComparesTheOthers",
                 [](Report& R) {
                     // A sanitizer's run-time would catch that SIGBUS and
                     // exit instead: let the signal end the process.
                     for (const char* Var : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
                         const char* Old = std::getenv(Var);
                         const std::string Options = std::string(Old != nullptr ? Old : "") + ":handle_sigbus=0";
                         ::setenv(Var, Options.c_str(), 1);
                     }
                     return ProgramRefuses(R,
                                           {RBBENCH_PATH, "--processes", "--compare", "--length", "200000", "--links",
                                            "1000"},
                                           {"boostipc: could not run: ", "signal 7", "M values/s",
                                            "posixmq  "});
                 }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- another user's segment -------------------------------------------------------

TEST(OtherOwner, IsRefusedByDefaultNamingTheOwnerAndAcceptedWhenAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a segment as another user";
    Watchdog Limit(60);
    const SegmentGuard Name("owner");
    SharedArea<Report> Area;
    ChildSet Children;
    // uid 65534 (nobody) makes the name first, readable and writable by all.
    const auto Body = [&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return ExitRefused;
        (void)TkoSharedRingBuffer::Create(Name.Name(), 4, 0666);
        return 0;
    };
    RUN_IN_CHILD(Children, Area, Body, "cannot become uid 65534 here");

    const std::string Message = ErrorOf([&] { (void)TkoSharedRingBuffer::Open(Name.Name()); });
    EXPECT_TRUE(Contains(Message, "owned by uid 65534")) << Message;
    if (const passwd* Pw = ::getpwuid(65534)) {
        EXPECT_TRUE(Contains(Message, std::string("(") + Pw->pw_name + ")")) << Message;
    }
    EXPECT_TRUE(Contains(Message, "AcceptOtherOwner")) << Message;

    TkoSharedRingBuffer Shared = TkoSharedRingBuffer::Open(Name.Name(), TOpenOptions{.AcceptOtherOwner = true});
    EXPECT_EQ(Shared.Insert(7), 1);
}

// ---- PID namespaces ------------------------------------------------------------------

struct NamespaceCase {
    const char* Name;
    // In the child, with the test's handle on a queue that holds one value.
    int (*Body)(Report& R, TkoSharedRingBuffer& Q);
};
void PrintTo(const NamespaceCase& C, std::ostream* Os) { *Os << C.Name; }

class PidNamespace : public ::testing::TestWithParam<NamespaceCase> {};

TEST_P(PidNamespace, NoHandleActsWhereThreadIdsMayCollide) {
    Watchdog Limit(60);
    const SegmentGuard Name("pidns");
    TkoSharedRingBuffer Q = TkoSharedRingBuffer::Create(Name.Name(), 4);
    ASSERT_EQ(Q.Insert(1), 1);
    // What a case's child may make beside it (Name + "-new"), removed however the case ends.
    struct TSpare {
        std::string Name;
        ~TSpare() { (void)TkoSharedRingBuffer::Unlink(Name); }
    } Spare{Name.Name() + "-new"};
    SharedArea<Report> Area;
    ChildSet Children;
    RUN_IN_CHILD(Children, Area, [&] { return GetParam().Body(*Area, Q); },
                 "the kernel refuses a namespace of our own here (needs root)");
    EXPECT_EQ(Q.Count(), 1) << "nothing was moved";
    int32_t V = 0;
    EXPECT_EQ(Q.Remove(V), 1);
    EXPECT_EQ(V, 1);
}

// In a grandchild made by fork() after unshare(CLONE_NEWPID): the first
// process of a new PID namespace, whose thread ids restart at 1.
int InNewPidNamespace(Report& R, TkoSharedRingBuffer& Q) {
    if (::unshare(CLONE_NEWPID) != 0) return ExitRefused;
    const pid_t Parent = ::getpid();
    const pid_t Pid = ::fork();
    if (Pid < 0) return Fail(R, "fork failed");
    if (Pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != Parent && ::getppid() != 0) ::_exit(ExitNoParent);
        int32_t V = 0;
        const int32_t In = Q.Insert(5), Out = Q.Remove(V), Many = Q.InsertMany(&V, 1), Held = Q.Count();
        if (In != TkoSharedRingBuffer::Corrupt || Out != TkoSharedRingBuffer::Corrupt ||
            Many != TkoSharedRingBuffer::Corrupt || Held != TkoSharedRingBuffer::Corrupt)
            ::_exit(Fail(R, "in another PID namespace the carried handle gave Insert " + std::to_string(In) +
                                ", Remove " + std::to_string(Out) + ", InsertMany " + std::to_string(Many) +
                                ", Count " + std::to_string(Held) + ", not Corrupt"));
        const std::string Message = ErrorOf([&] { (void)TkoSharedRingBuffer::Open(Q.Name()); });
        if (!Contains(Message, "another PID namespace")) ::_exit(Fail(R, "Open said \"" + Message + "\""));
        ::_exit(0);
    }
    int Status = 0;
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(Status)) return Fail(R, "the grandchild " + Describe(Status));
    return WEXITSTATUS(Status);
}

// /proc hidden by an empty tmpfs: the namespace cannot be read.
int WithoutProc(Report& R, TkoSharedRingBuffer& Q) {
    if (!PrivateTmpfs("/proc", "size=4k")) return ExitRefused;
    const std::string Made = ErrorOf([&] { (void)TkoSharedRingBuffer::Create(Q.Name() + "-new", 4); });
    const std::string Opened = ErrorOf([&] { (void)TkoSharedRingBuffer::Open(Q.Name()); });
    for (const std::string& Message : {Made, Opened})
        if (!Contains(Message, "cannot read this process's PID namespace"))
            return Fail(R, "without /proc: \"" + Message + "\"");
    if (SegmentExists(Q.Name() + "-new")) return Fail(R, "the refused Create left its segment");
    return 0;
}

INSTANTIATE_TEST_SUITE_P(Cases, PidNamespace,
                         ::testing::Values(NamespaceCase{"HandleCarriedIntoANewOne", &InNewPidNamespace},
                                           NamespaceCase{"Unreadable", &WithoutProc}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- the thread id's fork handler -------------------------------------------------

// A process that has fetched no thread id yet forks: the child must still
// forget an id cached in its parent. The handler is registered when the
// library loads, not by the first fetch (which a fork on another thread could
// catch half-done). Runs in a fresh copy of this program, where nothing has
// fetched an id.
TEST(ForkHandler, IsInPlaceBeforeAnyThreadIdIsFetched) {
    if (std::getenv("RB_FRESH_PROCESS") == nullptr) {
        std::string Out;
        const std::string Self = "/proc/self/exe";
        std::vector<std::string> Args = {Self, "--gtest_filter=ForkHandler.IsInPlaceBeforeAnyThreadIdIsFetched"};
        ::setenv("RB_FRESH_PROCESS", "1", 1);
        const int Status = RunProgram(Args, Out);
        ::unsetenv("RB_FRESH_PROCESS");
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Describe(Status) << "\n" << Out;
        return;
    }
    // As if this thread had fetched its id without the handler in place.
    lockfree::CachedThreadId = 12345;
    ChildSet Children;
    const pid_t Pid = Children.Spawn([] { return lockfree::CachedThreadId == 0 ? 0 : 1; });
    int Status = 0;
    ASSERT_TRUE(Children.Reap(Pid, Status, 10000));
    EXPECT_EQ(Describe(Status), "exit 0") << "the child kept its parent's thread id";
    lockfree::CachedThreadId = 0;
}

// ---- an allocation that fails inside Create or Open ----------------------------------

// The mappings of /dev/shm/<Name> in this process.
int MappingsOf(const std::string& Name) {
    std::ifstream Maps("/proc/self/maps");
    std::string Line;
    int N = 0;
    const std::string Path = "/dev/shm/" + Name;
    while (std::getline(Maps, Line)) {
        const size_t At = Line.find(Path);
        if (At != std::string::npos && (At + Path.size() == Line.size() || Line[At + Path.size()] == ' ')) ++N;
    }
    return N;
}

// Fails each allocation of Call in turn, the first, the second, ..., until
// Call gets through; after each failure nothing of the call is left: no
// mapping beyond the Before it started with, and (Create) no segment.
template <typename Fn>
void FailEachAllocation(const std::string& Name, int Before, bool Creates, Fn&& Call) {
    for (long N = 1; N < 1000; ++N) {
        bool Threw = false;
        FailAllocation.store(N);
        try {
            Call();
        } catch (const std::bad_alloc&) {
            Threw = true;
        }
        const bool Reached = FailAllocation.exchange(0) == 0;
        if (!Threw) {
            EXPECT_FALSE(Reached) << "allocation " << N << " failed and Call did not throw";
            return;
        }
        EXPECT_EQ(MappingsOf(Name), Before) << "allocation " << N << " failed: a mapping was left";
        if (Creates) {
            EXPECT_FALSE(SegmentExists(Name)) << "allocation " << N << " failed: the segment was left";
            (void)TkoSharedRingBuffer::Unlink(Name);
        }
    }
    ADD_FAILURE() << "the call still threw after 1000 allocations";
}

TEST(ExceptionSafety, NoMappingAndNoSegmentOutliveAFailedAllocation) {
    const SegmentGuard Name("alloc-with-a-name-too-long-for-small-strings");
    {
        (void)TkoSharedRingBuffer::Create(Name.Name(), 4);  // calibrates, once
        (void)TkoSharedRingBuffer::Unlink(Name.Name());
    }
    FailEachAllocation(Name.Name(), 0, true, [&] { (void)TkoSharedRingBuffer::Create(Name.Name(), 4); });
    (void)TkoSharedRingBuffer::Unlink(Name.Name());
    TkoSharedRingBuffer Made = TkoSharedRingBuffer::Create(Name.Name(), 4);
    FailEachAllocation(Name.Name(), 1, false, [&] { (void)TkoSharedRingBuffer::Open(Name.Name()); });
    // A refusal too: its message is built while the segment is mapped.
    Made.Control()->Layout = 99;
    FailEachAllocation(Name.Name(), 1, false, [&] {
        try {
            (void)TkoSharedRingBuffer::Open(Name.Name());
        } catch (const ESharedRingBuffer&) {
        }
    });
}

}  // namespace
