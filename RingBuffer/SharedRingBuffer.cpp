#include "RingBuffer/SharedRingBuffer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "RingBuffer/SplitProtocol.h"
#include "platform/SharedMemory.h"

namespace ringbuffer {

namespace {

constexpr char SegmentMagic[8] = {'T', 'k', 'o', 'R', 'i', 'n', 'g', '\0'};

// A name as it may be shown in a message: printable ASCII as it is, every
// other byte as \xNN, and cut at 200 characters.
std::string Printable(const std::string& Name) {
    std::string Out;
    for (const unsigned char C : Name) {
        if (Out.size() >= MaxSegmentName) {
            Out += "...";
            break;
        }
        if (C >= 0x20 && C < 0x7f && C != '"' && C != '\\') {
            Out += static_cast<char>(C);
        } else {
            char Hex[5];
            std::snprintf(Hex, sizeof Hex, "\\x%02x", C);
            Out += Hex;
        }
    }
    return Out;
}

std::atomic_ref<uint32_t> StateOf(TSegmentControl* Control) noexcept {
    return std::atomic_ref<uint32_t>(Control->State);
}

void CheckName(const std::string& Name) {
    if (!TkoSharedRingBuffer::ValidName(Name))
        throw ESharedRingBuffer(Name, Name.empty() ? "a name must not be empty"
                                                   : "a name is 1 to 200 letters, digits, '.', '_' and '-', "
                                                     "not starting with '.'");
}

// The split layout commits by a 16-byte compare-and-swap.
void CheckProcessor(const std::string& Name) {
    if (!lockfree::HasCompareAndSwap128)
        throw ESharedRingBuffer(Name, "a queue between processes needs a 16-byte compare-and-swap, which this "
                                      "processor does not have");
}

}  // namespace

ESharedRingBuffer::ESharedRingBuffer(const std::string& Name, const std::string& Reason)
    : std::runtime_error("shared ring buffer \"" + Printable(Name) + "\": " + Reason), FName(Name), FReason(Reason) {}

bool TkoSharedRingBuffer::ValidName(std::string_view Name) noexcept {
    if (Name.empty() || Name.size() > MaxSegmentName || Name.front() == '.') return false;
    for (const char C : Name) {
        const bool Ok = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' ||
                        C == '_' || C == '-';
        if (!Ok) return false;
    }
    return true;
}

TkoSharedRingBuffer TkoSharedRingBuffer::Create(const std::string& Name, int32_t Length, unsigned Permissions) {
    CheckName(Name);
    CheckProcessor(Name);
    if (Length <= 0 || Length > MaxLength)
        throw ESharedRingBuffer(Name, "length " + std::to_string(Length) + " is outside 1.." +
                                          std::to_string(MaxLength));
    if ((Permissions & ~0777u) != 0) {
        char Octal[16];
        std::snprintf(Octal, sizeof Octal, "%o", Permissions);
        throw ESharedRingBuffer(Name, std::string("permissions 0") + Octal + " are not within 0777");
    }
    (void)CalibrateSpinTimeout();

    const uint64_t Bytes = SegmentBytes(Length);
    if (Bytes > SIZE_MAX) throw ESharedRingBuffer(Name, "length " + std::to_string(Length) + " does not fit this process");
    platform::shm::TSegment Segment;
    std::string Reason;
    switch (platform::shm::Create(Name, static_cast<size_t>(Bytes), Permissions, Segment, Reason)) {
    case platform::shm::TStatus::Ok: break;
    case platform::shm::TStatus::Exists: throw ESharedRingBuffer(Name, "a segment of that name exists already");
    default: throw ESharedRingBuffer(Name, Reason);
    }

    // The segment is zero bytes; State stays 0 (being made) until the last
    // store below.
    auto* const Control = static_cast<TSegmentControl*>(Segment.Address);
    std::memcpy(Control->Magic, SegmentMagic, sizeof SegmentMagic);
    Control->Layout = SegmentLayout;
    Control->SegmentBytes = Bytes;
    Control->Length = Length;
    Control->HeaderOffset = SegmentHeaderOffset;
    Control->PidNamespace = platform::shm::PidNamespace();
    auto* const Header = reinterpret_cast<TSplitHeader*>(static_cast<char*>(Segment.Address) + SegmentHeaderOffset);
    TkoSplitRingBuffer::SetUp(Header, Length);
    // Release: an Open that reads SegmentReady (acquire) sees all of the above.
    StateOf(Control).store(SegmentReady, std::memory_order_release);

    TkoSharedRingBuffer Q;
    Q.FName = Name;
    Q.FAddress = Segment.Address;
    Q.FBytes = Segment.Bytes;
    Q.FNative = Segment.Native;
    Q.FHeader = Header;
    Q.FLength = Length;
    Q.FLastSlot = TSplitHeader::FirstSlot + static_cast<uint32_t>(Length) * 8;
    return Q;
}

TkoSharedRingBuffer TkoSharedRingBuffer::Open(const std::string& Name) {
    CheckName(Name);
    CheckProcessor(Name);
    (void)CalibrateSpinTimeout();

    using Clock = std::chrono::steady_clock;
    const auto Deadline = Clock::now() + std::chrono::milliseconds(OpenWaitMs);
    platform::shm::TSegment Segment;
    TSegmentControl Seen{};
    for (;;) {
        std::string Reason;
        const platform::shm::TStatus Status = platform::shm::Open(Name, Segment, Reason);
        if (Status == platform::shm::TStatus::Missing) throw ESharedRingBuffer(Name, "no segment of that name");
        if (Status == platform::shm::TStatus::Failed) throw ESharedRingBuffer(Name, Reason);
        if (Status == platform::shm::TStatus::Ok) {
            if (Segment.Bytes < sizeof(TSegmentControl)) {
                platform::shm::Close(Segment);
                throw ESharedRingBuffer(Name, "not a ring buffer segment (" + std::to_string(Segment.Bytes) +
                                                  " bytes)");
            }
            auto* const Control = static_cast<TSegmentControl*>(Segment.Address);
            // Acquire: pairs with the creator's release store of SegmentReady.
            if (StateOf(Control).load(std::memory_order_acquire) == SegmentReady) {
                // One copy, read once: nothing of the control block is read
                // from the segment again.
                std::memcpy(&Seen, Control, sizeof Seen);
                break;
            }
            platform::shm::Close(Segment);
        }
        if (Clock::now() >= Deadline) {
            throw ESharedRingBuffer(Name, "not ready after " + std::to_string(OpenWaitMs) +
                                              " ms: its creator has not finished setting it up (or it is not a "
                                              "ring buffer segment)");
        }
        platform::shm::PauseBriefly();
    }

    const auto Refuse = [&](const std::string& Reason) {
        platform::shm::Close(Segment);
        return ESharedRingBuffer(Name, Reason);
    };
    if (std::memcmp(Seen.Magic, SegmentMagic, sizeof SegmentMagic) != 0)
        throw Refuse("not a ring buffer segment");
    if (Seen.Layout != SegmentLayout)
        throw Refuse("layout " + std::to_string(Seen.Layout) +
                     (Seen.Layout < SegmentLayout ? ", made by an older library" : "") +
                     "; this library reads layout " + std::to_string(SegmentLayout));
    if (Seen.HeaderOffset != SegmentHeaderOffset)
        throw Refuse("its header lies at " + std::to_string(Seen.HeaderOffset) + "; this library reads " +
                     std::to_string(SegmentHeaderOffset));
    if (Seen.Length <= 0 || Seen.Length > MaxLength)
        throw Refuse("length " + std::to_string(Seen.Length) + " is outside 1.." + std::to_string(MaxLength));
    const uint64_t Needed = SegmentBytes(Seen.Length);
    // The mapping must hold the whole ring. Windows rounds a view up to pages;
    // more than that is another segment's size.
    if (Seen.SegmentBytes != Needed || Segment.Bytes < Needed || Segment.Bytes - Needed >= 65536)
        throw Refuse(std::to_string(Segment.Bytes) + " bytes do not match length " + std::to_string(Seen.Length) +
                     " (" + std::to_string(Needed) + " bytes)");
    const uint64_t Ours = platform::shm::PidNamespace();
    if (Seen.PidNamespace != 0 && Ours != 0 && Seen.PidNamespace != Ours)
        throw Refuse("made in another PID namespace, whose thread ids may equal ours");

    TkoSharedRingBuffer Q;
    Q.FName = Name;
    Q.FAddress = Segment.Address;
    Q.FBytes = Segment.Bytes;
    Q.FNative = Segment.Native;
    Q.FHeader = reinterpret_cast<TSplitHeader*>(static_cast<char*>(Segment.Address) + SegmentHeaderOffset);
    Q.FLength = Seen.Length;
    Q.FLastSlot = TSplitHeader::FirstSlot + static_cast<uint32_t>(Seen.Length) * 8;
    return Q;
}

bool TkoSharedRingBuffer::Unlink(const std::string& Name) {
    CheckName(Name);
    std::string Reason;
    switch (platform::shm::Unlink(Name, Reason)) {
    case platform::shm::TStatus::Ok: return true;
    case platform::shm::TStatus::Missing: return false;
    default: throw ESharedRingBuffer(Name, Reason);
    }
}

TkoSharedRingBuffer::TkoSharedRingBuffer(TkoSharedRingBuffer&& Other) noexcept { *this = std::move(Other); }

TkoSharedRingBuffer& TkoSharedRingBuffer::operator=(TkoSharedRingBuffer&& Other) noexcept {
    if (this != &Other) {
        Release();
        FName = std::move(Other.FName);
        FAddress = std::exchange(Other.FAddress, nullptr);
        FBytes = std::exchange(Other.FBytes, 0);
        FNative = std::exchange(Other.FNative, -1);
        FHeader = std::exchange(Other.FHeader, nullptr);
        FLastSlot = std::exchange(Other.FLastSlot, 0);
        FLength = std::exchange(Other.FLength, 0);
    }
    return *this;
}

TkoSharedRingBuffer::~TkoSharedRingBuffer() { Release(); }

void TkoSharedRingBuffer::Release() noexcept {
    platform::shm::TSegment Segment{FAddress, FBytes, FNative};
    platform::shm::Close(Segment);
    FAddress = nullptr;
    FHeader = nullptr;
}

#if RB_HAS_SPLIT_LAYOUT
int32_t TkoSharedRingBuffer::Insert(int32_t Value) noexcept { return protocol::SplitInsert(protocol::TCheckedRing{FHeader, FLastSlot, FLength}, Value); }

int32_t TkoSharedRingBuffer::Remove(int32_t& Value) noexcept { return protocol::SplitRemove(protocol::TCheckedRing{FHeader, FLastSlot, FLength}, Value); }

int32_t TkoSharedRingBuffer::InsertMany(const int32_t* Values, int32_t N) noexcept {
    return protocol::SplitInsertMany(protocol::TCheckedRing{FHeader, FLastSlot, FLength}, Values, N);
}

int32_t TkoSharedRingBuffer::RemoveMany(int32_t* Values, int32_t Max) noexcept {
    return protocol::SplitRemoveMany(protocol::TCheckedRing{FHeader, FLastSlot, FLength}, Values, Max);
}

int32_t TkoSharedRingBuffer::Count() const noexcept { return protocol::SplitCountOf(protocol::TCheckedRing{FHeader, FLastSlot, FLength}); }
#else
// No 16-byte compare-and-swap: Create and Open refuse, so no handle reaches
// these.
int32_t TkoSharedRingBuffer::Insert(int32_t) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::Remove(int32_t&) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::InsertMany(const int32_t*, int32_t) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::RemoveMany(int32_t*, int32_t) noexcept { return Corrupt; }
int32_t TkoSharedRingBuffer::Count() const noexcept { return Corrupt; }
#endif

}  // namespace ringbuffer
