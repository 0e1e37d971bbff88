#pragma once
// TkoSharedRingBuffer: the queue of RingBuffer.h in a named shared-memory
// segment, for writer and reader threads of any number of processes at once.
//
// The ring is in the split layout (SplitRingBuffer.h): each side on a cache
// line of its own, so that the header's lines cross between processors once
// per many values, not twice per value. So Insert's and Remove's counts are
// one side's view, as that header says. It needs a 16-byte compare-and-swap:
// on 32-bit x86 Create and Open refuse.
//
// Guarantees: those of TkoRingBuffer, across processes. Every value is
// removed exactly once, each writer's values in the order it inserted them;
// the queue holds at most Length values; a thread that stops while it holds a
// side (stalled, frozen by SIGSTOP or a debugger, or killed with its whole
// process) delays the others on its side by one timed wait at most, and is
// then taken over. In particular:
//  * a writer killed at any point loses at most the one value its Insert had
//    not committed (that Insert never returned); every value it inserted
//    before arrives;
//  * a reader killed at any point loses at most the values its call had
//    committed but not yet handed back: one for Remove, the whole batch for
//    RemoveMany;
//  * no process, alive, stopped or dead, can wedge the others; but see below
//    for one that keeps writing into the header.
//
// Against the segment's own memory: other processes can write anything into
// it. No value found there (a position, a tag, a length) makes a call read or
// write outside its mapping: the length and the ring's geometry are kept in
// the handle, and every position read from the segment is checked before it
// is used. A call that finds a corrupt position returns Corrupt (-1), having
// released its side; `Count` does the same. Values themselves cannot be
// checked: a process that scribbles on slots changes values, and one that
// keeps writing changing odd tags into a side's word holds that side for as
// long as it does so (each write looks like a new owner to take over from).
//
// The protection covers the words in the segment, not its size: POSIX shared
// memory cannot be sealed against shrinking, and a process that shrinks it
// (ftruncate, `truncate -s 0 /dev/shm/<Name>`) ends every process attached to
// it with SIGBUS at its next call. Give write access only to processes
// trusted not to do that. `Open` of a shrunk segment says so.
//
// Who may open it: every handle maps the segment for reading and writing, so
// a reader needs write permission as much as a writer (0644 does not let
// another user's reader in), and `Create` refuses permission bits without the
// owner's read and write. By default `Open` refuses a segment owned by
// another user: /dev/shm is writable by all, and whoever creates the name
// first would receive every value sent through it. TOpenOptions's
// AcceptOtherOwner accepts one, for sharing between users on purpose (with
// 0660 or 0666 at Create). On Windows the name lives in the session's own
// namespace ("Local\") and the owner is not checked.
//
// Room: `Create` reserves all of the segment's memory before it returns
// (posix_fallocate); where /dev/shm has too little, it throws "not enough
// room in /dev/shm for N bytes" and leaves nothing behind.
//
// Tags: a thread's tag is 2 * (kernel thread id) + 1, as in TkoRingBuffer.
// Thread ids are unique among the living threads of one PID namespace, so
// every process that opens a segment must share the PID namespace of the one
// that created it; `Open` refuses a segment made in another (containers that
// share /dev/shm but not their process ids), and `Create` and `Open` refuse
// to work where /proc/self/ns/pid cannot be read (a segment that says 0 is
// another namespace's too). A child made by fork() fetches its own id, never
// inheriting its parent's thread's, and rereads its PID namespace: a handle
// carried into a child in another namespace (the parent called
// unshare(CLONE_NEWPID) or setns() before the fork) returns Corrupt from
// every call and touches nothing. Not covered: a child made by a raw clone()
// or vfork() that skips fork()'s handlers. On Windows thread ids are unique
// across the whole system.
//
// Caller's obligations
//  * Every process calibrates once (the first Create or Open does it; more
//    threads may open segments at once).
//  * A handle may be used by any number of threads of its process at once;
//    moving or destroying it, while no other thread uses it. Nothing but the
//    destructor and assignment on a moved-from handle.
//  * The segment stays until Unlink: the destructor unmaps and never
//    removes it. On Windows a segment lives while any process holds a handle
//    to it, and Unlink can only report whether the name exists.
//
// Names: 1 to 200 characters of letters, digits, '.', '_' and '-', not
// starting with '.'. On Linux the segment is /dev/shm/<Name>; on Windows the
// named file mapping "Local\<Name>".
//
// Every failure of Create, Open and Unlink throws ESharedRingBuffer, whose
// message names the segment and the reason. A Create or Open that throws
// leaves no mapping, and a Create no segment.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SplitRingBuffer.h"
#include "RingBuffer/Wake.h"

namespace ringbuffer {

class ESharedRingBuffer : public std::runtime_error {
public:
    ESharedRingBuffer(const std::string& Name, const std::string& Reason);
    const std::string& Name() const noexcept { return FName; }
    const std::string& Reason() const noexcept { return FReason; }

private:
    std::string FName;
    std::string FReason;
};

// The segment's first 64 bytes, written by its creator before State turns
// Ready, and read once by every Open. None of it is read again after Open.
struct TSegmentControl {
    char Magic[8];          // "TkoRing" and a 0 byte
    uint32_t Layout;        // SegmentLayout of the creator's library
    uint32_t State;         // 0 while the creator sets up; SegmentReady after (release store)
    uint64_t SegmentBytes;  // SegmentBytes(Length)
    int32_t Length;         // the queue's length, 1..MaxLength
    uint32_t HeaderOffset;  // where the ring's header lies: SegmentHeaderOffset
    uint64_t PidNamespace;  // the creator's PID namespace; 0 where unknown
    uint32_t WakeOffset;    // where the wake words lie: SegmentWakeOffset
    uint8_t Reserved[20];   // zero
};
static_assert(sizeof(TSegmentControl) == 64, "the control block is the segment's first 64 bytes");

// The segment's layout, from its start:
//    0                    the control block (TSegmentControl), padded to a line;
//    SegmentWakeOffset    the waiting calls' words (TWakeWords, Wake.h), each
//                         on a line of its own;
//    SegmentHeaderOffset  the ring in the split layout (SplitRingBuffer.h).
// 3: that. 2 was the same without the wake words; 1 the compact layout of
// RingBuffer.h. Open refuses every other layout.
inline constexpr uint32_t SegmentLayout = 3;
inline constexpr uint32_t SegmentReady = 0x52454459;  // "REDY"
inline constexpr uint32_t SegmentWakeOffset = WakeLine;
// The header's lines are SplitLine-aligned.
inline constexpr uint32_t SegmentHeaderOffset = SegmentWakeOffset + sizeof(TWakeWords);
static_assert(sizeof(TSegmentControl) <= SegmentWakeOffset && SegmentHeaderOffset % SplitLine == 0,
              "the control block, the wake words and the header each start on a line");
inline constexpr size_t MaxSegmentName = 200;

// Bytes of a segment for a queue of Length: the control block (padded to
// SegmentHeaderOffset), the split header and Length + 1 slots.
constexpr uint64_t SegmentBytes(int32_t Length) noexcept {
    return SegmentHeaderOffset + SplitRingBytes(Length);
}

// How Open treats a segment it might not trust.
struct TOpenOptions {
    // Accept a segment owned by another user (POSIX): for sharing between
    // users on purpose. By default Open refuses one, naming its owner.
    bool AcceptOtherOwner = false;
};

class TkoSharedRingBuffer : public wake::TAnyDurationWaits<TkoSharedRingBuffer> {
public:
    // The result of Insert, Remove and Count that found the segment corrupt,
    // or that were called in a process of another PID namespace than the
    // one the handle was made in (a child after unshare(CLONE_NEWPID)).
    static constexpr int32_t Corrupt = -1;

    // Makes the segment Name with an empty queue of Length (1..MaxLength),
    // readable and writable by the permission bits given (0600: the owner
    // only; the process's umask does not narrow them; the owner's read and
    // write are required). Fails if the name exists, or when /dev/shm lacks
    // room for it. On Windows the permissions are not used: the segment gets
    // the system's default for named objects (the owner and the
    // administrators).
    static TkoSharedRingBuffer Create(const std::string& Name, int32_t Length, unsigned Permissions = 0600);
    // Attaches to the segment Name. Waits up to OpenWaitMs for a creator that
    // is still setting it up (after that, the creator may have died: Unlink
    // clears the name); refuses at once a segment owned by another user
    // (unless Options accept it) and one that is not a ring buffer's; refuses
    // a segment of another layout, a length out of range, a size other than
    // its length needs (exactly; on Windows up to 64 KiB more, as views are
    // rounded up to pages), and one made in another PID namespace.
    static TkoSharedRingBuffer Open(const std::string& Name, const TOpenOptions& Options = {});
    // Removes the name; processes attached keep their mapping. True when the
    // name existed.
    static bool Unlink(const std::string& Name);
    // Whether Name is a segment name that Create, Open and Unlink take.
    static bool ValidName(std::string_view Name) noexcept;

    static constexpr int OpenWaitMs = 1000;

    TkoSharedRingBuffer(TkoSharedRingBuffer&& Other) noexcept;
    TkoSharedRingBuffer& operator=(TkoSharedRingBuffer&& Other) noexcept;
    TkoSharedRingBuffer(const TkoSharedRingBuffer&) = delete;
    TkoSharedRingBuffer& operator=(const TkoSharedRingBuffer&) = delete;
    // Unmaps; never removes the segment.
    ~TkoSharedRingBuffer();

    // As TkoRingBuffer::Insert: the number of values held just after this
    // insert (1..Length), 0 when full; or Corrupt.
    int32_t Insert(int32_t Value) noexcept;
    // As TkoRingBuffer::Remove: the number of values held just before this
    // removal (1..Length), 0 when empty; or Corrupt (Value is then
    // unspecified).
    int32_t Remove(int32_t& Value) noexcept;
    // As TkoRingBuffer::InsertMany and RemoveMany (one batch, committed
    // whole); or Corrupt.
    int32_t InsertMany(const int32_t* Values, int32_t N) noexcept;
    int32_t RemoveMany(int32_t* Values, int32_t Max) noexcept;
    // The number of values held from one reading of each side, 0..Length,
    // exact while neither side moves (see SplitRingBuffer.h); or Corrupt.
    int32_t Count() const noexcept;

    // The waiting calls of TkoRingBuffer (RingBuffer.h), between the
    // processes of the segment: a sleeper sleeps on a shared futex word in
    // the segment, in slices of wake::SliceMs, and is woken by any process's
    // commit. A process killed or stopped while it sleeps or wakes costs the
    // others at most a slice of sleep, or wake calls for Slice + Margin
    // (Wake.h). Corrupt from the call they repeat is theirs too. On Windows
    // the sleepers poll in slices of platform::futex::PollSlice instead.
    int32_t RemoveWait(int32_t& Value, std::chrono::nanoseconds Timeout) noexcept;
    int32_t InsertWait(int32_t Value, std::chrono::nanoseconds Timeout) noexcept;
    int32_t RemoveManyWait(int32_t* Values, int32_t Max, std::chrono::nanoseconds Timeout) noexcept;
    int32_t InsertManyWait(const int32_t* Values, int32_t N, std::chrono::nanoseconds Timeout) noexcept;
    // Ends every wait on this segment at that moment, in every process.
    void WakeAll() noexcept;
    // The same for any std::chrono duration (Wake.h).
    using TAnyDurationWaits::RemoveWait;
    using TAnyDurationWaits::InsertWait;
    using TAnyDurationWaits::RemoveManyWait;
    using TAnyDurationWaits::InsertManyWait;
    // The length, as this handle read it at Create or Open.
    int32_t Length() const noexcept { return FLength; }
    const std::string& Name() const noexcept { return FName; }

    // The ring's header and the segment's control block, inside the mapping.
    TSplitHeader* Header() const noexcept { return FHeader; }
    TSegmentControl* Control() const noexcept { return static_cast<TSegmentControl*>(FAddress); }
    // The wake words, inside the mapping.
    TWakeWords* WakeWords() const noexcept { return FWake; }

private:
    struct TMappingGuard;

    TkoSharedRingBuffer() noexcept = default;
    void Adopt(TMappingGuard& Guard, int32_t Length, uint64_t PidNamespace) noexcept;
    void Release() noexcept;

    std::string FName;
    void* FAddress = nullptr;  // the mapping
    size_t FBytes = 0;         // its size
    intptr_t FNative = -1;     // the system's handle of the mapping (Windows); -1 where none is kept
    TSplitHeader* FHeader = nullptr;
    TWakeWords* FWake = nullptr;
    uint32_t FLastSlot = 0;  // offset of Slots[FLength]
    int32_t FLength = 0;
    uint64_t FPidNamespace = 0;  // the PID namespace the handle was made in
};

}  // namespace ringbuffer
