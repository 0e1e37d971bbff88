/*
 * Makes, attaches to and removes POSIX shared memory through shm_open and mmap, and tracks the PID
 * namespace the process runs in. Create takes the name exclusively, sets the permissions, reserves
 * the memory and maps it last; a process that opens the name before the memory is reserved finds a
 * size of zero and gets Empty. Failures come back as a status, with the system's words in Reason.
 * The state that changes is CurrentPidNamespace, written by NotePidNamespace and by the handler
 * that runs in a fork's child.
 */
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/SharedMemory.h"

namespace platform::shm {

namespace {

// shm_open wants a name with one leading slash; callers pass it bare, so "q1" becomes "/q1".
std::string Path(const std::string& Name) { return "/" + Name; }

std::string SystemReason(const char* What, int Error) { return std::string(What) + ": " + std::strerror(Error); }

// "uid 1000 (alice)"; the name where the password database knows one.
std::string UserText(uid_t Uid) {
    std::string Text = "uid " + std::to_string(Uid);
    // sysconf gives -1 where the system sets no limit, hence the fallback size. Entry's strings
    // live in Buffer, so the name has to be copied before Buffer goes.
    long Size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> Buffer(static_cast<size_t>(Size > 0 ? Size : 16384));
    passwd Entry{};
    passwd* Found = nullptr;
    // An unknown user is no error to getpwuid_r: it returns 0 and leaves Found null. The text is
    // then the bare number.
    if (::getpwuid_r(Uid, &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found != nullptr &&
        Found->pw_name != nullptr)
        Text += std::string(" (") + Found->pw_name + ")";
    return Text;
}

// Device and inode together identify the namespace: device 4 and inode 10 give 4 * 2^32 + 10 =
// 17179869194. 0 stands for "unreadable". It also runs in a fork's child, so it must not allocate
// or take locks.
uint64_t ReadNamespace() noexcept {
    struct stat St {};
    if (::stat("/proc/self/ns/pid", &St) != 0) return 0;
    return (static_cast<uint64_t>(St.st_dev) << 32) ^ static_cast<uint64_t>(St.st_ino);
}

// In a child made by fork(): its PID namespace may be another (the parent
// had called unshare(CLONE_NEWPID) or setns()).
void RereadNamespaceInChild() noexcept { CurrentPidNamespace.store(ReadNamespace(), std::memory_order_relaxed); }

// Registered when the library loads, before any handle can exist.
const bool ForkHandlerRegistered = ::pthread_atfork(nullptr, nullptr, &RereadNamespaceInChild) == 0;

}  // namespace

// constinit gives it its value before any code runs at load time, so the fork handler can't meet
// it uninitialised.
constinit std::atomic<uint64_t> CurrentPidNamespace{0};

// Relaxed is enough: the number stands alone and publishes no other memory.
void NotePidNamespace(uint64_t Id) noexcept { CurrentPidNamespace.store(Id, std::memory_order_relaxed); }

// Out is written only on success, and Exists leaves Reason untouched.
TStatus Create(const std::string& Name, size_t Bytes, unsigned Permissions, TSegment& Out, std::string& Reason) {
    const std::string P = Path(Name);
    // O_EXCL lets exactly one of several competing creators win; the others get EEXIST and must
    // not touch the segment.
    const int Fd = ::shm_open(P.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, Permissions);
    if (Fd < 0) {
        const int E = errno;
        if (E == EEXIST) return TStatus::Exists;
        Reason = SystemReason("cannot create it", E);
        return TStatus::Failed;
    }
    // For failures after the name exists. errno is saved first because close and shm_unlink may
    // overwrite it.
    const auto Fail = [&](const char* What) {
        const int E = errno;
        ::close(Fd);
        ::shm_unlink(P.c_str());
        Reason = SystemReason(What, E);
        return TStatus::Failed;
    };
    // shm_open narrowed the bits by the umask; the caller asked for these.
    if (::fchmod(Fd, Permissions) != 0) return Fail("cannot set its permissions");
    // Sizes it and reserves its memory: a sparse segment (ftruncate) would
    // let the first write past what the file system holds end the process
    // with SIGBUS. posix_fallocate returns its error rather than setting errno.
    int Error;
    while ((Error = ::posix_fallocate(Fd, 0, static_cast<off_t>(Bytes))) == EINTR) {
    }
    if (Error != 0) {
        // Fail takes its error from errno, so the returned code is put there.
        errno = Error;
        const TStatus Status = Fail("cannot reserve its memory");
        // Replaces the text that Fail has just set; the segment is already removed by then.
        if (Error == ENOSPC) Reason = "not enough room in /dev/shm for " + std::to_string(Bytes) + " bytes";
        return Status;
    }
    void* const A = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (A == MAP_FAILED) return Fail("cannot map it");
    ::close(Fd);
    // The mapping outlives the descriptor, so nothing is left to keep in Native.
    Out = TSegment{A, Bytes, -1};
    return TStatus::Ok;
}

TStatus Open(const std::string& Name, TSegment& Out, std::string& Reason, TFacts* Facts) {
    const int Fd = ::shm_open(Path(Name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (Fd < 0) {
        const int E = errno;
        if (E == ENOENT) return TStatus::Missing;
        Reason = SystemReason("cannot open it", E);
        return TStatus::Failed;
    }
    // Closed however this returns (the texts below may throw).
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } Closer{Fd};
    struct stat St {};
    if (::fstat(Fd, &St) != 0) {
        Reason = SystemReason("cannot read its size", errno);
        return TStatus::Failed;
    }
    // Filled in before the size is judged, so that a caller who gets Empty still learns whose
    // segment it is.
    if (Facts != nullptr) {
        Facts->Bytes = St.st_size > 0 ? static_cast<uint64_t>(St.st_size) : 0;
        Facts->OtherOwner = St.st_uid != ::geteuid();
        Facts->Owner = Facts->OtherOwner ? UserText(St.st_uid) : std::string();
    }
    if (St.st_size <= 0) return TStatus::Empty;
    const size_t Bytes = static_cast<size_t>(St.st_size);
    void* const A = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (A == MAP_FAILED) {
        Reason = SystemReason("cannot map it", errno);
        return TStatus::Failed;
    }
    Out = TSegment{A, Bytes, -1};
    return TStatus::Ok;
}

void Close(TSegment& Segment) noexcept {
    if (Segment.Address != nullptr) ::munmap(Segment.Address, Segment.Bytes);
    // Resetting makes a second Close do nothing.
    Segment = TSegment{};
}

// Only the name goes: processes that have the segment mapped keep it until they unmap it.
TStatus Unlink(const std::string& Name, std::string& Reason) {
    if (::shm_unlink(Path(Name).c_str()) == 0) return TStatus::Ok;
    const int E = errno;
    if (E == ENOENT) return TStatus::Missing;
    Reason = SystemReason("cannot remove it", E);
    return TStatus::Failed;
}

uint64_t PidNamespace() noexcept { return ReadNamespace(); }

bool ReadPidNamespace(uint64_t& Id, std::string& Reason) {
    (void)ForkHandlerRegistered;
    // Cleared so that an old error isn't reported when stat succeeds but the identifier comes out
    // as 0; ENOENT stands in then.
    errno = 0;
    Id = ReadNamespace();
    if (Id != 0) return true;
    Reason = SystemReason("cannot read this process's PID namespace (/proc/self/ns/pid)", errno != 0 ? errno : ENOENT);
    return false;
}

void PauseBriefly() noexcept {
    // One million nanoseconds. A signal can cut the sleep short, so callers have to check their
    // condition again.
    const timespec Ms{0, 1'000'000};
    ::nanosleep(&Ms, nullptr);
}

}  // namespace platform::shm
