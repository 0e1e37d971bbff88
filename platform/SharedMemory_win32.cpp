/*
 * Offers the shared-memory calls on top of named file mappings backed by the paging file. A
 * segment lives through its open handles, so Create and Open hand the handle over in
 * TSegment::Native and Close gives it back. The size is fixed when the mapping is made, so Open
 * has no Empty case here. PID namespaces don't exist on Windows, and the calls about them answer
 * with 0.
 */
#include <windows.h>

#include <string>

#include "platform/SharedMemory.h"
#include "platform/Wide_win32.h"

namespace platform::shm {

namespace {

// Names are letters, digits, '.', '_' and '-' (checked by the caller), so
// the wide name is the same characters.
std::wstring MappingName(const std::string& Name) { return L"Local\\" + Wide(Name); }

std::string SystemReason(const char* What, DWORD Error) {
    char* Text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text itself and stores its address in Text,
    // hence the cast; LocalFree has to release it once it is copied.
    const DWORD N = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, Error, 0, reinterpret_cast<LPSTR>(&Text), 0, nullptr);
    std::string Message = N > 0 && Text != nullptr ? std::string(Text, N) : "error " + std::to_string(Error);
    if (Text != nullptr) ::LocalFree(Text);
    // System messages end in a period and a line break, which would stand in the middle of the
    // caller's sentence.
    while (!Message.empty() && (Message.back() == '\n' || Message.back() == '\r' || Message.back() == '.'))
        Message.pop_back();
    return std::string(What) + ": " + Message;
}

// The size of the view at Address: its region, rounded up to pages.
size_t ViewBytes(void* Address) {
    MEMORY_BASIC_INFORMATION Info{};
    // With 4096-byte pages, a segment of 5000 bytes gives 8192. 0 means that the query failed.
    if (::VirtualQuery(Address, &Info, sizeof Info) == 0) return 0;
    return Info.RegionSize;
}

}  // namespace

TStatus Create(const std::string& Name, size_t Bytes, unsigned /*Permissions*/, TSegment& Out, std::string& Reason) {
    const unsigned long long Size = Bytes;
    // The size goes in as two 32-bit halves: 5 GiB, 0x140000000, is high 1 and low 0x40000000.
    // INVALID_HANDLE_VALUE asks for memory from the paging file, which starts out as zeros.
    HANDLE H = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(Size >> 32),
                                    static_cast<DWORD>(Size), MappingName(Name).c_str());
    // Needed on success too: for a name that is taken the call still returns a valid handle, to
    // the existing mapping, and only the error code tells. That handle must be closed, or it would
    // keep the other's segment alive.
    const DWORD E = ::GetLastError();
    if (H == nullptr) {
        Reason = SystemReason("cannot create it", E);
        return TStatus::Failed;
    }
    if (E == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(H);
        return TStatus::Exists;
    }
    void* const A = ::MapViewOfFile(H, FILE_MAP_ALL_ACCESS, 0, 0, Bytes);
    if (A == nullptr) {
        // The error is read before CloseHandle can change it.
        Reason = SystemReason("cannot map it", ::GetLastError());
        ::CloseHandle(H);
        return TStatus::Failed;
    }
    // Bytes is the size asked for, while Open reports whole pages, so the two sides can differ for
    // one segment; MappingSlack allows for that.
    Out = TSegment{A, Bytes, reinterpret_cast<intptr_t>(H)};
    return TStatus::Ok;
}

TStatus Open(const std::string& Name, TSegment& Out, std::string& Reason, TFacts* Facts) {
    HANDLE H = ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, MappingName(Name).c_str());
    if (H == nullptr) {
        const DWORD E = ::GetLastError();
        if (E == ERROR_FILE_NOT_FOUND) return TStatus::Missing;
        Reason = SystemReason("cannot open it", E);
        return TStatus::Failed;
    }
    // A length of 0 maps everything to the end of the mapping, whose size the caller doesn't know
    // yet.
    void* const A = ::MapViewOfFile(H, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (A == nullptr) {
        Reason = SystemReason("cannot map it", ::GetLastError());
        ::CloseHandle(H);
        return TStatus::Failed;
    }
    Out = TSegment{A, ViewBytes(A), reinterpret_cast<intptr_t>(H)};
    // Facts is filled only on success here, from the finished view.
    if (Facts != nullptr) *Facts = TFacts{Out.Bytes, false, {}};
    return TStatus::Ok;
}

void Close(TSegment& Segment) noexcept {
    if (Segment.Address != nullptr) ::UnmapViewOfFile(Segment.Address);
    // Tested apart from Address, since -1 is the mark for "no handle". The reset below makes a
    // second Close do nothing.
    if (Segment.Native != -1) ::CloseHandle(reinterpret_cast<HANDLE>(Segment.Native));
    Segment = TSegment{};
}

// A named file mapping has no name apart from its handles: it goes when the
// last one closes. Unlink can only say whether the name is there.
TStatus Unlink(const std::string& Name, std::string& Reason) {
    // Read access is enough to see whether the name exists; the handle is closed at once so that
    // the question doesn't prolong the segment's life.
    HANDLE H = ::OpenFileMappingW(FILE_MAP_READ, FALSE, MappingName(Name).c_str());
    if (H == nullptr) {
        const DWORD E = ::GetLastError();
        if (E == ERROR_FILE_NOT_FOUND) return TStatus::Missing;
        Reason = SystemReason("cannot open it", E);
        return TStatus::Failed;
    }
    ::CloseHandle(H);
    return TStatus::Ok;
}

uint64_t PidNamespace() noexcept { return 0; }

bool ReadPidNamespace(uint64_t& Id, std::string& /*Reason*/) {
    Id = 0;
    return true;
}

// Stays 0 because NotePidNamespace stores nothing here. ReadPidNamespace gives 0 too, so comparing
// the two finds them equal.
constinit std::atomic<uint64_t> CurrentPidNamespace{0};

void NotePidNamespace(uint64_t /*Id*/) noexcept {}

// The system timer's tick can stretch this to several milliseconds.
void PauseBriefly() noexcept { ::Sleep(1); }

}  // namespace platform::shm
