#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/SharedMemory.h"

namespace platform::shm {

namespace {

std::string Path(const std::string& Name) { return "/" + Name; }

std::string SystemReason(const char* What, int Error) { return std::string(What) + ": " + std::strerror(Error); }

}  // namespace

TStatus Create(const std::string& Name, size_t Bytes, unsigned Permissions, TSegment& Out, std::string& Reason) {
    const std::string P = Path(Name);
    const int Fd = ::shm_open(P.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, Permissions);
    if (Fd < 0) {
        const int E = errno;
        if (E == EEXIST) return TStatus::Exists;
        Reason = SystemReason("cannot create it", E);
        return TStatus::Failed;
    }
    const auto Fail = [&](const char* What) {
        const int E = errno;
        ::close(Fd);
        ::shm_unlink(P.c_str());
        Reason = SystemReason(What, E);
        return TStatus::Failed;
    };
    // shm_open narrowed the bits by the umask; the caller asked for these.
    if (::fchmod(Fd, Permissions) != 0) return Fail("cannot set its permissions");
    if (::ftruncate(Fd, static_cast<off_t>(Bytes)) != 0) return Fail("cannot size it");
    void* const A = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (A == MAP_FAILED) return Fail("cannot map it");
    ::close(Fd);
    Out = TSegment{A, Bytes, -1};
    return TStatus::Ok;
}

TStatus Open(const std::string& Name, TSegment& Out, std::string& Reason) {
    const int Fd = ::shm_open(Path(Name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (Fd < 0) {
        const int E = errno;
        if (E == ENOENT) return TStatus::Missing;
        Reason = SystemReason("cannot open it", E);
        return TStatus::Failed;
    }
    struct stat St {};
    if (::fstat(Fd, &St) != 0) {
        const int E = errno;
        ::close(Fd);
        Reason = SystemReason("cannot read its size", E);
        return TStatus::Failed;
    }
    if (St.st_size <= 0) {
        ::close(Fd);
        return TStatus::Empty;
    }
    const size_t Bytes = static_cast<size_t>(St.st_size);
    void* const A = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    const int E = errno;
    ::close(Fd);
    if (A == MAP_FAILED) {
        Reason = SystemReason("cannot map it", E);
        return TStatus::Failed;
    }
    Out = TSegment{A, Bytes, -1};
    return TStatus::Ok;
}

void Close(TSegment& Segment) noexcept {
    if (Segment.Address != nullptr) ::munmap(Segment.Address, Segment.Bytes);
    Segment = TSegment{};
}

TStatus Unlink(const std::string& Name, std::string& Reason) {
    if (::shm_unlink(Path(Name).c_str()) == 0) return TStatus::Ok;
    const int E = errno;
    if (E == ENOENT) return TStatus::Missing;
    Reason = SystemReason("cannot remove it", E);
    return TStatus::Failed;
}

uint64_t PidNamespace() noexcept {
    struct stat St {};
    if (::stat("/proc/self/ns/pid", &St) != 0) return 0;
    return (static_cast<uint64_t>(St.st_dev) << 32) ^ static_cast<uint64_t>(St.st_ino);
}

void PauseBriefly() noexcept {
    const timespec Ms{0, 1'000'000};
    ::nanosleep(&Ms, nullptr);
}

}  // namespace platform::shm
