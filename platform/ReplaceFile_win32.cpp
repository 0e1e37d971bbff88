#include "platform/ReplaceFile.h"

#include <windows.h>
// windows.h names its own ReplaceFile (a macro for ReplaceFileA/W).
#undef ReplaceFile

#include <algorithm>
#include <atomic>
#include <string>

namespace platform {

namespace {

// The system's text for Error; a path that is not there in the C library's
// words, as the other platforms and the C runtime's errors say it.
std::string Reason(DWORD Error) {
    if (Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND) return "No such file or directory";
    char Text[512] = {};
    const DWORD N = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Error, 0,
                                   Text, sizeof Text, nullptr);
    std::string S(Text, N);
    while (!S.empty() && (S.back() == '\n' || S.back() == '\r' || S.back() == ' ' || S.back() == '.')) S.pop_back();
    return S.empty() ? "error " + std::to_string(Error) : S;
}

std::string Failed(const std::string& Path, DWORD Error) { return "cannot write " + Path + ": " + Reason(Error); }

// Writes all of Text to File; the error on failure, 0 on success.
DWORD WriteAll(HANDLE File, const std::string& Text) {
    size_t Done = 0;
    while (Done < Text.size()) {
        const DWORD Chunk = static_cast<DWORD>(std::min<size_t>(Text.size() - Done, 1u << 30));
        DWORD Written = 0;
        if (!WriteFile(File, Text.data() + Done, Chunk, &Written, nullptr)) return GetLastError();
        Done += Written;
    }
    return 0;
}

// The standard handle (output, then error) that writes to the same file as
// Path, or nullptr.
HANDLE StandardHandleFor(const std::string& Path) {
    HANDLE Probe = CreateFileA(Path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Probe == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION File{};
    const bool Known = GetFileType(Probe) == FILE_TYPE_DISK && GetFileInformationByHandle(Probe, &File);
    CloseHandle(Probe);
    if (!Known) return nullptr;
    for (const DWORD Which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE Standard = GetStdHandle(Which);
        BY_HANDLE_FILE_INFORMATION Info{};
        if (Standard != nullptr && Standard != INVALID_HANDLE_VALUE && GetFileType(Standard) == FILE_TYPE_DISK &&
            GetFileInformationByHandle(Standard, &Info) && Info.dwVolumeSerialNumber == File.dwVolumeSerialNumber &&
            Info.nFileIndexHigh == File.nFileIndexHigh && Info.nFileIndexLow == File.nFileIndexLow)
            return Standard;
    }
    return nullptr;
}

}  // namespace

std::string ReplaceFile(const std::string& Path, const std::string& Text) {
    // The file that standard output or standard error goes to: after what the
    // program wrote there, through the same handle.
    if (HANDLE Standard = StandardHandleFor(Path); Standard != nullptr) {
        const DWORD Error = WriteAll(Standard, Text);
        return Error == 0 ? std::string() : Failed(Path, Error);
    }
    // A path that names something other than a file on a disk (a console, a
    // pipe, NUL) is written in place.
    HANDLE Existing = CreateFileA(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(Existing) != FILE_TYPE_DISK) {
            const DWORD Error = WriteAll(Existing, Text);
            CloseHandle(Existing);
            return Error == 0 ? std::string() : Failed(Path, Error);
        }
        CloseHandle(Existing);
    }
    static std::atomic<unsigned> Serial{0};
    const std::string Temporary = Path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(Serial.fetch_add(1));
    HANDLE File = CreateFileA(Temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) return Failed(Path, GetLastError());
    DWORD Error = WriteAll(File, Text);
    if (Error == 0 && !FlushFileBuffers(File)) Error = GetLastError();
    if (!CloseHandle(File) && Error == 0) Error = GetLastError();
    if (Error == 0 && !MoveFileExA(Temporary.c_str(), Path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Error = GetLastError();
    if (Error != 0) {
        DeleteFileA(Temporary.c_str());
        return Failed(Path, Error);
    }
    return {};
}

std::string CheckWritable(const std::string& Path) {
    const DWORD Attributes = GetFileAttributesA(Path.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES) {
        if (Attributes & FILE_ATTRIBUTE_DIRECTORY) return "cannot write " + Path + ": it is a directory";
        if (Attributes & FILE_ATTRIBUTE_READONLY) return Failed(Path, ERROR_ACCESS_DENIED);
        // Not opened: a pipe's server would take the open for its client.
        return {};
    }
    // Not there yet: a file made under its name, gone when closed.
    HANDLE File = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (File == INVALID_HANDLE_VALUE) return Failed(Path, GetLastError());
    CloseHandle(File);
    return {};
}

}  // namespace platform
