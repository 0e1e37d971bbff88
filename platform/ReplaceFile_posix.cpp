#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

std::string Failed(const std::string& Path) { return "cannot write " + Path + ": " + std::strerror(errno); }

// Writes all of Text to Fd; false with errno set on failure.
bool WriteAll(int Fd, const std::string& Text) {
    size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
        if (N < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        Done += static_cast<size_t>(N);
    }
    return true;
}

std::string WriteInPlace(const std::string& Path, const std::string& Text) {
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (Fd < 0) return Failed(Path);
    const bool Ok = WriteAll(Fd, Text);
    const int Saved = errno;
    ::close(Fd);
    errno = Saved;
    return Ok ? std::string() : Failed(Path);
}

}  // namespace

std::string ReplaceFile(const std::string& Path, const std::string& Text) {
    std::string Target = Path;
    struct stat Info {};
    const bool Exists = ::stat(Path.c_str(), &Info) == 0;
    if (Exists) {
        if (!S_ISREG(Info.st_mode)) return WriteInPlace(Path, Text);
        char Resolved[PATH_MAX];
        if (::realpath(Path.c_str(), Resolved) != nullptr) Target = Resolved;
    }
    std::string Temporary = Target + ".tmp-XXXXXX";
    const int Fd = ::mkstemp(Temporary.data());
    if (Fd < 0) return Failed(Path);
    // The new file gets the old one's permissions, or those a new file gets.
    mode_t Mode = Info.st_mode & 07777;
    if (!Exists) {
        const mode_t Mask = ::umask(0);
        ::umask(Mask);
        Mode = 0666 & ~Mask;
    }
    int Error = 0;
    if (::fchmod(Fd, Mode) != 0 || !WriteAll(Fd, Text) || ::fsync(Fd) != 0) Error = errno;
    if (::close(Fd) != 0 && Error == 0) Error = errno;
    if (Error == 0 && ::rename(Temporary.c_str(), Target.c_str()) != 0) Error = errno;
    if (Error != 0) {
        ::unlink(Temporary.c_str());
        errno = Error;
        return Failed(Path);
    }
    return {};
}

}  // namespace platform
