/*
 * Makes, opens and removes named shared-memory segments that hold a split-layout ring, and runs
 * the queue calls on them through a move-only handle. Create fills in a control block and the
 * ring, then publishes them with one release store of the State word; Open waits for that store,
 * copies the control block once and checks the copy before it accepts the segment. In both, a
 * guard owns the mapping until Adopt hands it to the handle, so a throw on the way leaves nothing
 * mapped. The handle keeps its own length, last slot and PID namespace, and the queue calls work
 * from these and not from the control block, which other processes can write.
 */
#include "RingBuffer/SharedRingBuffer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "RingBuffer/SplitProtocol.h"
#include "RingBuffer/WaitProtocol.h"
#include "platform/SharedMemory.h"

namespace ringbuffer {

namespace {

// All eight bytes count, the closing NUL included: a finished segment has 0 in the last one, and
// the comparisons cover it like the rest.
constexpr char SegmentMagic[8] = {'T', 'k', 'o', 'R', 'i', 'n', 'g', '\0'};
constexpr const char* NotOurs = "not a ring buffer segment (its first bytes are not \"TkoRing\")";

// A name as it may be shown in a message: printable ASCII as it is, every
// other byte as \xNN, and cut at 200 characters.
std::string Printable(const std::string& Name) {
    std::string Out;
    // Unsigned, so that a byte above 0x7f goes to %02x as two digits; a negative char would be
    // widened and print as ffffffxx. The UTF-8 bytes c3 a9 come out as \xc3\xa9.
    for (const unsigned char C : Name) {
        // The limit is tested on the text built so far, before the next byte goes in. With a limit
        // of 200, an escape that starts at 199 characters ends at 203, and the dots then make 206.
        if (Out.size() >= MaxSegmentName) {
            Out += "...";
            break;
        }
        // The quote and the backslash are escaped too, since the message puts the name in quotes
        // and a backslash starts an escape.
        if (C >= 0x20 && C < 0x7f && C != '"' && C != '\\') {
            Out += static_cast<char>(C);
        } else {
            // Room for a backslash, an x, two digits and the closing NUL.
            char Hex[5];
            std::snprintf(Hex, sizeof Hex, "\\x%02x", C);
            Out += Hex;
        }
    }
    return Out;
}

// State is a plain field in memory that several processes map, so both the creator's store and the
// opener's load go through this reference to be atomic.
std::atomic_ref<uint32_t> StateOf(TSegmentControl* Control) noexcept {
    return std::atomic_ref<uint32_t>(Control->State);
}

// Any byte of the magic that is neither 0 nor ours (a creator that has not
// finished may have written part of it).
bool ForeignMagic(TSegmentControl* Control) noexcept {
    // A magic that is still all zero, or begins with some of the right bytes and continues with
    // zeros, is not foreign: Open keeps waiting on it. A first byte of 'X' ends the wait at once.
    for (size_t I = 0; I < sizeof SegmentMagic; ++I) {
        const char C = std::atomic_ref<char>(Control->Magic[I]).load(std::memory_order_relaxed);
        if (C != 0 && C != SegmentMagic[I]) return true;
    }
    return false;
}

// The calling process's PID namespace, noted for the handles' check after
// fork(); a process whose namespace cannot be read cannot tell its thread ids
// from another namespace's, and gets no handle.
uint64_t OwnPidNamespace(const std::string& Name) {
    // The id has two uses: the handle keeps it for InNamespace, and it is written to a new segment
    // or compared with the one stored in an existing segment.
    uint64_t Id = 0;
    std::string Reason;
    if (!platform::shm::ReadPidNamespace(Id, Reason)) throw ESharedRingBuffer(Name, Reason);
    platform::shm::NotePidNamespace(Id);
    return Id;
}

// A handle's one cheap check before each call: the process still is in the
// PID namespace the handle was made in (a child made by fork() rereads it).
inline bool InNamespace(uint64_t Made) noexcept {
    // OwnerTag is made from the thread id, which is unique only within one PID namespace. Two
    // threads with equal tags could each pass the other's ownership check, so a call from
    // elsewhere must stop before it touches the ring. Relaxed is enough, as only the value itself
    // is compared.
    return platform::shm::CurrentPidNamespace.load(std::memory_order_relaxed) == Made;
}

void CheckName(const std::string& Name) {
    if (!TkoSharedRingBuffer::ValidName(Name))
        throw ESharedRingBuffer(Name, Name.empty() ? "a name must not be empty"
                                                   : "a name is 1 to 200 letters, digits, '.', '_' and '-', "
                                                     "not starting with '.'");
}

// The split layout commits by a 16-byte compare-and-swap.
void CheckProcessor(const std::string& Name) {
    // Tested before a segment is made or mapped, so a refusal here leaves nothing behind.
    if (!lockfree::HasCompareAndSwap128)
        throw ESharedRingBuffer(Name, "a queue between processes needs a 16-byte compare-and-swap, which this "
                                      "processor does not have");
}

}  // namespace

// The mapping of a Create or Open under way: unmapped if it throws, and the
// name removed if Create made it. Adopt takes the mapping over.
struct TkoSharedRingBuffer::TMappingGuard {
    // Moves to the handle in Adopt; until then the destructor closes it.
    platform::shm::TSegment Segment;
    // Stays null in Open, and in Create until the segment has been made, so a failed call does not
    // remove a name that somebody else created. It points at the caller's string, which outlives
    // the guard.
    const std::string* UnlinkName = nullptr;
    TMappingGuard() = default;
    // A copy would close the same mapping a second time.
    TMappingGuard(const TMappingGuard&) = delete;
    TMappingGuard& operator=(const TMappingGuard&) = delete;
    ~TMappingGuard() {
        Close();
        if (UnlinkName != nullptr) {
            // The destructor may be running because of an exception already under way, so a failed
            // removal is not reported.
            std::string Ignored;
            (void)platform::shm::Unlink(*UnlinkName, Ignored);
        }
    }
    // Open also calls this between attempts, to drop the mapping of a segment that is not ready.
    void Close() noexcept { platform::shm::Close(Segment); }
};

// Each exchange leaves the guard with an empty value, so the mapping has one owner at a time. Call
// it after the last step that can throw: from here on the guard no longer undoes anything.
void TkoSharedRingBuffer::Adopt(TMappingGuard& Guard, int32_t Length, uint64_t PidNamespace) noexcept {
    FAddress = std::exchange(Guard.Segment.Address, nullptr);
    FBytes = std::exchange(Guard.Segment.Bytes, 0);
    FNative = std::exchange(Guard.Segment.Native, -1);
    // Without this the guard's destructor would remove the name of a queue just made.
    Guard.UnlinkName = nullptr;
    // Both addresses come from this library's constants. The offsets stored in the control block
    // are only compared with them, in Open.
    FHeader = reinterpret_cast<TSplitHeader*>(static_cast<char*>(FAddress) + SegmentHeaderOffset);
    FWake = reinterpret_cast<TWakeWords*>(static_cast<char*>(FAddress) + SegmentWakeOffset);
    FLength = Length;
    // The ring has Length + 1 slots of 8 bytes, because one slot stays empty to tell full from
    // empty. For Length 4 the slots lie at FirstSlot + 0, 8, 16, 24 and 32, and this is the last
    // of them. TCheckedRing tests positions against it.
    FLastSlot = TSplitHeader::FirstSlot + static_cast<uint32_t>(Length) * 8;
    FPidNamespace = PidNamespace;
}

// The message carries the escaped name, while FName keeps the name exactly as given.
ESharedRingBuffer::ESharedRingBuffer(const std::string& Name, const std::string& Reason)
    : std::runtime_error("shared ring buffer \"" + Printable(Name) + "\": " + Reason), FName(Name), FReason(Reason) {}

bool TkoSharedRingBuffer::ValidName(std::string_view Name) noexcept {
    // The empty test comes first because front() needs at least one character.
    if (Name.empty() || Name.size() > MaxSegmentName || Name.front() == '.') return false;
    for (const char C : Name) {
        // Explicit ranges do not depend on the locale, and they leave out the slash, so a name
        // cannot contain a path: "jobs-1" passes, "a/b" and ".jobs" do not.
        const bool Ok = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' ||
                        C == '_' || C == '-';
        if (!Ok) return false;
    }
    return true;
}

// Refuses an existing name instead of joining it. The arguments, processor and namespace are
// checked before the segment is made; after that the guard undoes a failure until Adopt.
TkoSharedRingBuffer TkoSharedRingBuffer::Create(const std::string& Name, int32_t Length, unsigned Permissions) {
    CheckName(Name);
    CheckProcessor(Name);
    if (Length <= 0 || Length > MaxLength)
        throw ESharedRingBuffer(Name, "length " + std::to_string(Length) + " is outside 1.." +
                                          std::to_string(MaxLength));
    // No bits beyond 0777, and both owner bits set. 0660 passes; 0440 fails because 0440 & 0600 is
    // 0400; 01777 fails because 01000 is left over.
    if ((Permissions & ~0777u) != 0 || (Permissions & 0600u) != 0600u) {
        char Octal[16];
        std::snprintf(Octal, sizeof Octal, "%o", Permissions);
        throw ESharedRingBuffer(Name, std::string("permissions 0") + Octal +
                                          ((Permissions & ~0777u) != 0
                                               ? " are not within 0777"
                                               : " leave out the owner's read and write, which every handle needs"));
    }
    const uint64_t Namespace = OwnPidNamespace(Name);
    (void)CalibrateSpinTimeout();

    const uint64_t Bytes = SegmentBytes(Length);
    // Keeps the cast to size_t below from cutting the size short where size_t has 32 bits.
    if (Bytes > SIZE_MAX) throw ESharedRingBuffer(Name, "length " + std::to_string(Length) + " does not fit this process");
    // Everything that may throw comes before the segment is made, or is
    // undone by the guard: no mapping and no name outlive a throw.
    TkoSharedRingBuffer Q;
    // Copying a string can throw, so it is done here and not in Adopt, which is noexcept.
    Q.FName = Name;
    TMappingGuard Guard;
    std::string Reason;
    switch (platform::shm::Create(Name, static_cast<size_t>(Bytes), Permissions, Guard.Segment, Reason)) {
    case platform::shm::TStatus::Ok: break;
    case platform::shm::TStatus::Exists: throw ESharedRingBuffer(Name, "a segment of that name exists already");
    default: throw ESharedRingBuffer(Name, Reason);
    }
    // Set only once the segment is ours: on the Exists path above the name belongs to another
    // creator and must stay.
    Guard.UnlinkName = &Name;

    // The segment is zero bytes, its memory reserved; State stays 0 (being
    // made) until the last store below.
    auto* const Control = static_cast<TSegmentControl*>(Guard.Segment.Address);
    std::memcpy(Control->Magic, SegmentMagic, sizeof SegmentMagic);
    // Open compares these fields with its own constants or with sizes it works out again, so a
    // value written here has to agree with the checks there.
    Control->Layout = SegmentLayout;
    Control->SegmentBytes = Bytes;
    Control->Length = Length;
    Control->HeaderOffset = SegmentHeaderOffset;
    Control->PidNamespace = Namespace;
    Control->WakeOffset = SegmentWakeOffset;  // the words themselves are zero: nobody waits
    auto* const Header =
        reinterpret_cast<TSplitHeader*>(static_cast<char*>(Guard.Segment.Address) + SegmentHeaderOffset);
    SetUpSplitRing(Header, Length);
    // Adopt disarms the guard before the segment is published, so a name that others can already
    // use is not removed by this call.
    Q.Adopt(Guard, Length, Namespace);
    // Release: an Open that reads SegmentReady (acquire) sees all of the
    // above. Nothing after it throws.
    StateOf(Control).store(SegmentReady, std::memory_order_release);
    return Q;
}

// Maps the name again and again until its creator has published it, fails at once on a missing or
// foreign segment, and then accepts the control block only if each checked field agrees with this
// library and with the mapped size.
TkoSharedRingBuffer TkoSharedRingBuffer::Open(const std::string& Name, const TOpenOptions& Options) {
    CheckName(Name);
    CheckProcessor(Name);
    const uint64_t Namespace = OwnPidNamespace(Name);
    (void)CalibrateSpinTimeout();

    using Clock = std::chrono::steady_clock;
    // A steady clock, so a change of the system time neither shortens nor lengthens the wait. The
    // deadline is tested after an attempt, which means that at least one is made.
    const auto Deadline = Clock::now() + std::chrono::milliseconds(OpenWaitMs);
    TkoSharedRingBuffer Q;
    Q.FName = Name;
    TMappingGuard Guard;
    TSegmentControl Seen{};
    platform::shm::TFacts Facts;
    // Missing and Failed end the loop at once. A status other than these and Ok leads to another
    // attempt, as does a segment whose State is not ready yet. The owner is checked in either
    // case, so a caller does not wait out the deadline for a segment it would refuse.
    for (;;) {
        std::string Reason;
        const platform::shm::TStatus Status = platform::shm::Open(Name, Guard.Segment, Reason, &Facts);
        if (Status == platform::shm::TStatus::Missing) throw ESharedRingBuffer(Name, "no segment of that name");
        if (Status == platform::shm::TStatus::Failed) throw ESharedRingBuffer(Name, Reason);
        // Whoever owns it receives every value: another user's segment under
        // this name is a trap unless the caller shares on purpose.
        if (Facts.OtherOwner && !Options.AcceptOtherOwner)
            throw ESharedRingBuffer(Name, "owned by " + Facts.Owner +
                                              ", not by this process's user; TOpenOptions::AcceptOtherOwner "
                                              "accepts it");
        if (Status == platform::shm::TStatus::Ok) {
            // Must come before the first access to the control block: a shorter segment does not
            // contain all of it.
            if (Facts.Bytes < sizeof(TSegmentControl))
                throw ESharedRingBuffer(Name, "not a ring buffer segment, or one cut short (" +
                                                  std::to_string(Facts.Bytes) + " bytes)");
            auto* const Control = static_cast<TSegmentControl*>(Guard.Segment.Address);
            // Acquire: pairs with the creator's release store of SegmentReady.
            if (StateOf(Control).load(std::memory_order_acquire) == SegmentReady) {
                // One copy, read once: nothing of the control block is read
                // from the segment again.
                std::memcpy(&Seen, Control, sizeof Seen);
                // Leaves without Close, since this mapping is the one that Adopt takes over.
                break;
            }
            // A creator writes the magic before anything else, each byte 0
            // or ours: any other byte is someone else's segment.
            if (ForeignMagic(Control)) throw ESharedRingBuffer(Name, NotOurs);
            // The next attempt opens the name afresh, so a segment made again under it in the
            // meantime is found.
            Guard.Close();
        }
        if (Clock::now() >= Deadline) {
            throw ESharedRingBuffer(Name, "not ready after " + std::to_string(OpenWaitMs) +
                                              " ms: its creator may have died while setting it up, or it was "
                                              "emptied; Unlink clears the name");
        }
        platform::shm::PauseBriefly();
    }

    // ForeignMagic ran only on segments that were not ready. A foreign one whose State word
    // happens to equal SegmentReady is caught here.
    if (std::memcmp(Seen.Magic, SegmentMagic, sizeof SegmentMagic) != 0) throw ESharedRingBuffer(Name, NotOurs);
    // Comes before the other fields, whose places and meanings hold only for this layout.
    if (Seen.Layout != SegmentLayout)
        throw ESharedRingBuffer(Name, "layout " + std::to_string(Seen.Layout) +
                                          (Seen.Layout < SegmentLayout ? ", made by an older library" : "") +
                                          "; this library reads layout " + std::to_string(SegmentLayout));
    if (Seen.HeaderOffset != SegmentHeaderOffset)
        throw ESharedRingBuffer(Name, "its header lies at " + std::to_string(Seen.HeaderOffset) +
                                          "; this library reads " + std::to_string(SegmentHeaderOffset));
    if (Seen.WakeOffset != SegmentWakeOffset)
        throw ESharedRingBuffer(Name, "its wake words lie at " + std::to_string(Seen.WakeOffset) +
                                          "; this library reads " + std::to_string(SegmentWakeOffset));
    // The range is settled before the length is used to work out a size.
    if (Seen.Length <= 0 || Seen.Length > MaxLength)
        throw ESharedRingBuffer(Name, "length " + std::to_string(Seen.Length) + " is outside 1.." +
                                          std::to_string(MaxLength));
    const uint64_t Needed = SegmentBytes(Seen.Length);
    const uint64_t Mapped = Guard.Segment.Bytes;
    // Also keeps the subtraction in the next test from wrapping: the sizes are unsigned, so 4096 -
    // 5000 would give a huge number.
    if (Mapped < Needed)
        throw ESharedRingBuffer(Name, "shorter than its length needs: " + std::to_string(Mapped) + " bytes, want " +
                                          std::to_string(Needed) + " for length " + std::to_string(Seen.Length));
    // Exact, but for the pages Windows rounds a view up to.
    if (Seen.SegmentBytes != Needed || Mapped - Needed > platform::shm::MappingSlack)
        throw ESharedRingBuffer(Name, std::to_string(Mapped) + " bytes do not match length " +
                                          std::to_string(Seen.Length) + " (" + std::to_string(Needed) + " bytes)");
    // Equal thread ids in two namespaces would give equal owner tags, and the protocol could not
    // tell the two threads apart. A stored 0 means unknown and gets its own message.
    if (Seen.PidNamespace != Namespace)
        throw ESharedRingBuffer(Name, Seen.PidNamespace == 0
                                          ? "made where its creator's PID namespace was unknown, so its thread ids "
                                            "may equal ours"
                                          : "made in another PID namespace, whose thread ids may equal ours");

    // The length is the one from the checked copy, so a later change to the control block does not
    // affect this handle.
    Q.Adopt(Guard, Seen.Length, Namespace);
    return Q;
}

// Returns true if the name was removed and false if there was none, so a repeated call is not an
// error; other failures throw.
bool TkoSharedRingBuffer::Unlink(const std::string& Name) {
    CheckName(Name);
    std::string Reason;
    switch (platform::shm::Unlink(Name, Reason)) {
    case platform::shm::TStatus::Ok: return true;
    case platform::shm::TStatus::Missing: return false;
    default: throw ESharedRingBuffer(Name, Reason);
    }
}

// The assignment begins with Release, so the members' initial values must describe a handle that
// holds no mapping.
TkoSharedRingBuffer::TkoSharedRingBuffer(TkoSharedRingBuffer&& Other) noexcept { *this = std::move(Other); }

TkoSharedRingBuffer& TkoSharedRingBuffer::operator=(TkoSharedRingBuffer&& Other) noexcept {
    // On self-assignment Release would close the very mapping that is to be kept.
    if (this != &Other) {
        Release();
        FName = std::move(Other.FName);
        FAddress = std::exchange(Other.FAddress, nullptr);
        FBytes = std::exchange(Other.FBytes, 0);
        FNative = std::exchange(Other.FNative, -1);
        FHeader = std::exchange(Other.FHeader, nullptr);
        FWake = std::exchange(Other.FWake, nullptr);
        FLastSlot = std::exchange(Other.FLastSlot, 0);
        FLength = std::exchange(Other.FLength, 0);
        // With 0 here, InNamespace fails for the emptied handle unless the current id is itself 0,
        // so Insert, Remove and Count on it return Corrupt before they use its null FHeader.
        FPidNamespace = std::exchange(Other.FPidNamespace, 0);
    }
    return *this;
}

TkoSharedRingBuffer::~TkoSharedRingBuffer() { Release(); }

// Closes the mapping and clears the pointers into it. FBytes and FNative keep their old values:
// operator= overwrites them right afterwards, and in the destructor the object is ending anyway.
void TkoSharedRingBuffer::Release() noexcept {
    platform::shm::TSegment Segment{FAddress, FBytes, FNative};
    platform::shm::Close(Segment);
    FAddress = nullptr;
    FHeader = nullptr;
    FWake = nullptr;
}

#if RB_HAS_SPLIT_LAYOUT
// Every commit looks for sleepers of the direction it may end (Wake.h);
// the futex words are shared between processes.
int32_t TkoSharedRingBuffer::Insert(int32_t Value) noexcept {
    if (!InNamespace(FPidNamespace)) return Corrupt;
    // The ring policy is built from the handle's own length and last slot on each call, so damage
    // to the header cannot move the bounds that positions are checked against.
    return protocol::Inserted(
        protocol::SplitInsert(protocol::TCheckedRing{FHeader, FLastSlot, FLength}, Value), *FWake, true);
}

int32_t TkoSharedRingBuffer::Remove(int32_t& Value) noexcept {
    if (!InNamespace(FPidNamespace)) return Corrupt;
    return protocol::Removed(protocol::SplitRemove(protocol::TCheckedRing{FHeader, FLastSlot, FLength}, Value),
                             *FWake, true);
}

int32_t TkoSharedRingBuffer::InsertMany(const int32_t* Values, int32_t N) noexcept {
    if (!InNamespace(FPidNamespace)) return Corrupt;
    return protocol::Inserted(
        protocol::SplitInsertMany(protocol::TCheckedRing{FHeader, FLastSlot, FLength}, Values, N), *FWake, true);
}

int32_t TkoSharedRingBuffer::RemoveMany(int32_t* Values, int32_t Max) noexcept {
    if (!InNamespace(FPidNamespace)) return Corrupt;
    return protocol::Removed(
        protocol::SplitRemoveMany(protocol::TCheckedRing{FHeader, FLastSlot, FLength}, Values, Max), *FWake, true);
}

// Each attempt goes through Remove, so the namespace check is repeated and a successful one also
// looks for sleeping writers. The second function tells the wait whether the ring has stopped
// looking empty.
int32_t TkoSharedRingBuffer::RemoveWait(int32_t& Value, std::chrono::nanoseconds Timeout) noexcept {
    const protocol::TCheckedRing Ring{FHeader, FLastSlot, FLength};
    return protocol::WaitFor(
        *FWake, FWake->Readers, true, Timeout, [&] { return Remove(Value); },
        [&Ring] { return !protocol::SplitLooksEmpty(Ring, std::memory_order_seq_cst); });
}

int32_t TkoSharedRingBuffer::InsertWait(int32_t Value, std::chrono::nanoseconds Timeout) noexcept {
    const protocol::TCheckedRing Ring{FHeader, FLastSlot, FLength};
    // The mirror of RemoveWait: it sleeps on the writers' word and retries once the ring no longer
    // looks full. Waiting on the other word would miss the wake-ups meant for writers.
    return protocol::WaitFor(
        *FWake, FWake->Writers, true, Timeout, [&] { return Insert(Value); },
        [&Ring] { return !protocol::SplitLooksFull(Ring); });
}

int32_t TkoSharedRingBuffer::RemoveManyWait(int32_t* Values, int32_t Max, std::chrono::nanoseconds Timeout) noexcept {
    // A request for no values stays out of the wait, since no arriving value could satisfy it.
    if (Max <= 0) return RemoveMany(Values, Max);
    const protocol::TCheckedRing Ring{FHeader, FLastSlot, FLength};
    // The condition is a ring that is not empty, not one that holds Max values: with Max 10, three
    // values are enough to end the sleep.
    return protocol::WaitFor(
        *FWake, FWake->Readers, true, Timeout, [&] { return RemoveMany(Values, Max); },
        [&Ring] { return !protocol::SplitLooksEmpty(Ring, std::memory_order_seq_cst); });
}

int32_t TkoSharedRingBuffer::InsertManyWait(const int32_t* Values, int32_t N,
                                            std::chrono::nanoseconds Timeout) noexcept {
    // As in RemoveManyWait, an empty batch goes to the plain call and does not sleep.
    if (N <= 0) return InsertMany(Values, N);
    const protocol::TCheckedRing Ring{FHeader, FLastSlot, FLength};
    return protocol::WaitFor(
        *FWake, FWake->Writers, true, Timeout, [&] { return InsertMany(Values, N); },
        [&Ring] { return !protocol::SplitLooksFull(Ring); });
}

void TkoSharedRingBuffer::WakeAll() noexcept {
    // In another namespace this does nothing at all, and the caller is not told.
    if (!InNamespace(FPidNamespace)) return;
    wake::WakeAll(*FWake, true);
}

int32_t TkoSharedRingBuffer::Count() const noexcept {
    // Corrupt is -1, so a caller has to test for a negative result before using it as a count.
    if (!InNamespace(FPidNamespace)) return Corrupt;
    return protocol::SplitCountOf(protocol::TCheckedRing{FHeader, FLastSlot, FLength});
}
#else
// No 16-byte compare-and-swap: Create and Open refuse, so no handle reaches
// these.
int32_t TkoSharedRingBuffer::Insert(int32_t) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::Remove(int32_t&) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::InsertMany(const int32_t*, int32_t) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::RemoveMany(int32_t*, int32_t) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::Count() const noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::RemoveWait(int32_t&, std::chrono::nanoseconds) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::InsertWait(int32_t, std::chrono::nanoseconds) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::RemoveManyWait(int32_t*, int32_t, std::chrono::nanoseconds) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::InsertManyWait(const int32_t*, int32_t, std::chrono::nanoseconds) noexcept {
    return Corrupt;
}
// Nobody can be asleep in this build, as the waiting calls above return at once.
void TkoSharedRingBuffer::WakeAll() noexcept {}
#endif

}  // namespace ringbuffer
