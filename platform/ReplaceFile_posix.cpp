#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/Interrupt.h"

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

// Opens Path to write in place. A pipe without a reader is waited for (a
// blocking open would wait past any signal, since the handlers restart
// calls): until a reader opens it or a signal has been caught.
int OpenInPlace(const std::string& Path, std::string& Why) {
    for (;;) {
        const int Fd = ::open(Path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
        if (Fd >= 0) {
            // Written as any descriptor is: a reader that is slow holds the writes.
            const int Flags = ::fcntl(Fd, F_GETFL);
            if (Flags < 0 || ::fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) != 0) {
                Why = Failed(Path);
                ::close(Fd);
                return -1;
            }
            return Fd;
        }
        const int Error = errno;
        struct stat Info {};
        const bool NoReader = Error == ENXIO && ::stat(Path.c_str(), &Info) == 0 && S_ISFIFO(Info.st_mode);
        if (!NoReader && Error != EINTR) {
            errno = Error;
            Why = Failed(Path);
            return -1;
        }
        if (Interrupted()) {
            Why = "cannot write " + Path + ": interrupted while waiting for a reader";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string WriteInPlace(const std::string& Path, const std::string& Text) {
    std::string Why;
    const int Fd = OpenInPlace(Path, Why);
    if (Fd < 0) return Why;
    const bool Ok = WriteAll(Fd, Text);
    const int Saved = errno;
    ::close(Fd);
    errno = Saved;
    return Ok ? std::string() : Failed(Path);
}

// The descriptor among standard output and standard error that writes to the
// file Info describes, or -1.
int StandardDescriptorOf(const struct stat& Info) {
    for (const int Fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat S {};
        if (::fstat(Fd, &S) == 0 && S.st_dev == Info.st_dev && S.st_ino == Info.st_ino) return Fd;
    }
    return -1;
}

std::string Directory(const std::string& Path) {
    const size_t Slash = Path.find_last_of('/');
    if (Slash == std::string::npos) return ".";
    return Slash == 0 ? "/" : Path.substr(0, Slash);
}

// Path with its symbolic links followed as far as they go: the file that a
// write through Path creates when the last link dangles. Gives up (returns
// Path) on a loop.
std::string FollowLinks(std::string Path) {
    for (int Hops = 0; Hops < 40; ++Hops) {
        struct stat Info {};
        if (::lstat(Path.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) return Path;
        char Buffer[PATH_MAX];
        const ssize_t N = ::readlink(Path.c_str(), Buffer, sizeof Buffer - 1);
        if (N < 0) return Path;
        const std::string To(Buffer, static_cast<size_t>(N));
        Path = To.starts_with('/') ? To : Directory(Path) + "/" + To;
    }
    return Path;
}

// Creates a new file for Target in its folder, named after it and within the
// folder's longest name; Mode as open's (the umask applies). Its descriptor,
// or -1 with errno set.
int CreateBeside(const std::string& Target, mode_t Mode, std::string& Temporary) {
    const std::string Folder = Directory(Target);
    std::string Base = Target.substr(Target.find_last_of('/') + 1);
    long NameMax = ::pathconf(Folder.c_str(), _PC_NAME_MAX);
    if (NameMax <= 0) NameMax = NAME_MAX;
    const std::string Suffix = ".tmp-XXXXXX";
    if (Base.size() + Suffix.size() > static_cast<size_t>(NameMax))
        Base.resize(static_cast<size_t>(NameMax) - std::min<size_t>(Suffix.size(), static_cast<size_t>(NameMax)));
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device Seed;
    std::minstd_rand Random(Seed() ^ static_cast<unsigned>(::getpid()));
    for (int Try = 0; Try < 100; ++Try) {
        std::string Name = Base + ".tmp-";
        for (int I = 0; I < 6; ++I) Name += Letters[Random() % (sizeof Letters - 1)];
        Temporary = (Target.find('/') == std::string::npos ? std::string() : Folder + "/") + Name;
        const int Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
        if (Fd >= 0 || errno != EEXIST) return Fd;
    }
    return -1;
}

}  // namespace

std::string ReplaceFile(const std::string& Path, const std::string& Text) {
    struct stat Info {};
    const bool Exists = ::stat(Path.c_str(), &Info) == 0;
    std::string Target = FollowLinks(Path);
    if (Exists) {
        if (!S_ISREG(Info.st_mode)) return WriteInPlace(Path, Text);
        // The file standard output or standard error goes to: after what the
        // program wrote there, through the same descriptor.
        if (const int Fd = StandardDescriptorOf(Info); Fd >= 0) return WriteAll(Fd, Text) ? "" : Failed(Path);
        // A file with other names (hard links) keeps them all.
        if (Info.st_nlink > 1) return WriteInPlace(Path, Text);
        char Resolved[PATH_MAX];
        if (::realpath(Path.c_str(), Resolved) != nullptr) Target = Resolved;
    }
    // A new file gets the permissions open gives it (umask, default ACL); one
    // that replaces a file gets that file's owner and permissions, and when
    // the owner cannot be kept the file is written in place instead.
    std::string Temporary;
    const int Fd = CreateBeside(Target, Exists ? 0600 : 0666, Temporary);
    if (Fd < 0) return Failed(Path);
    int Error = 0;
    if (Exists) {
        struct stat New {};
        if (::fstat(Fd, &New) != 0) Error = errno;
        const uid_t Owner = New.st_uid == Info.st_uid ? static_cast<uid_t>(-1) : Info.st_uid;
        const gid_t Group = New.st_gid == Info.st_gid ? static_cast<gid_t>(-1) : Info.st_gid;
        if (Error == 0 && (Owner != static_cast<uid_t>(-1) || Group != static_cast<gid_t>(-1)) &&
            ::fchown(Fd, Owner, Group) != 0) {
            ::close(Fd);
            ::unlink(Temporary.c_str());
            return WriteInPlace(Path, Text);
        }
        // After fchown, which clears the set-user-id and set-group-id bits.
        if (Error == 0 && ::fchmod(Fd, Info.st_mode & 07777) != 0) Error = errno;
    }
    if (Error == 0 && (!WriteAll(Fd, Text) || ::fsync(Fd) != 0)) Error = errno;
    if (::close(Fd) != 0 && Error == 0) Error = errno;
    if (Error == 0 && ::rename(Temporary.c_str(), Target.c_str()) != 0) Error = errno;
    if (Error != 0) {
        ::unlink(Temporary.c_str());
        errno = Error;
        return Failed(Path);
    }
    return {};
}

std::string CheckWritable(const std::string& Path) {
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) == 0) {
        if (S_ISDIR(Info.st_mode)) return "cannot write " + Path + ": it is a directory";
        // A pipe's reader would see an open and a close as the end of it.
        if (!S_ISREG(Info.st_mode)) return ::access(Path.c_str(), W_OK) == 0 ? "" : Failed(Path);
        const int Fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (Fd < 0) return Failed(Path);
        ::close(Fd);
        return {};
    }
    if (errno != ENOENT) return Failed(Path);
    // Not there yet, or a symbolic link whose file is not: a file made where
    // ReplaceFile makes its own, beside the file the links lead to, and
    // removed at once.
    std::string Temporary;
    const int Fd = CreateBeside(FollowLinks(Path), 0600, Temporary);
    if (Fd < 0) return Failed(Path);
    ::close(Fd);
    ::unlink(Temporary.c_str());
    return {};
}

}  // namespace platform
