#pragma once
// What the queues of peers/ipc/ share: the rule for segment names, the error
// they throw, and a named shared-memory segment with a small control block
// that a creator fills before it marks the segment ready (RobustMutexRing and
// VyukovShm; POSIX only).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "RingBuffer/SharedRingBuffer.h"
#include "platform/SharedMemory.h"

namespace peers::ipc {

// Every failure of Create and Open: the message names the queue kind, the
// segment (with anything unprintable escaped) and the reason.
class EIpcQueue : public std::runtime_error {
public:
    EIpcQueue(std::string_view Kind, const std::string& Segment, const std::string& Reason)
        : std::runtime_error(std::string(Kind) + " queue \"" + Printable(Segment) + "\": " + Reason),
          FSegment(Segment),
          FReason(Reason) {}
    const std::string& Segment() const noexcept { return FSegment; }
    const std::string& Reason() const noexcept { return FReason; }

    // Name with bytes outside printable ASCII as \xNN, cut after 220 bytes.
    static std::string Printable(std::string_view Name) {
        std::string Out;
        for (size_t I = 0; I < Name.size() && I < 220; ++I) {
            const auto C = static_cast<unsigned char>(Name[I]);
            if (C >= 0x20 && C < 0x7f && C != '\\' && C != '"') {
                Out += static_cast<char>(C);
            } else {
                char Hex[8];
                std::snprintf(Hex, sizeof Hex, "\\x%02x", C);
                Out += Hex;
            }
        }
        if (Name.size() > 220) Out += "...";
        return Out;
    }

private:
    std::string FSegment;
    std::string FReason;
};

namespace detail {

// The rule of TkoSharedRingBuffer: 1 to 200 letters, digits, '.', '_' and
// '-', not starting with '.'. No other name reaches a system call.
inline void CheckSegmentName(std::string_view Kind, const std::string& Segment) {
    if (!ringbuffer::TkoSharedRingBuffer::ValidName(Segment))
        throw EIpcQueue(Kind, Segment,
                        Segment.empty() ? "a name must not be empty"
                                        : "a name is 1 to 200 letters, digits, '.', '_' and '-', not starting with '.'");
}

inline bool ValidSegmentName(std::string_view Segment) noexcept {
    return ringbuffer::TkoSharedRingBuffer::ValidName(Segment);
}

// The first 64 bytes of a RobustMutexRing or VyukovShm segment. The creator
// writes everything, then stores State = Ready (release); Open waits for that
// and reads the rest once. Nothing here is trusted after Open: the handle
// keeps its own copy of the length.
struct TControl {
    char Magic[8];               // the queue kind's tag, 0-terminated
    uint32_t Layout;             // the kind's layout version
    std::atomic<uint32_t> State;  // 0 while the creator sets up; Ready after
    uint64_t Bytes;              // the whole segment's size
    int64_t Length;              // the queue's length
    uint8_t Reserved[32];
};
static_assert(sizeof(TControl) == 64, "the control block is the segment's first 64 bytes");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared atomics must be lock-free to work across processes");

inline constexpr uint32_t Ready = 0x52454459;  // "REDY"
inline constexpr int OpenWaitMs = 1000;

// A mapped segment: unmapped (never removed) on destruction. Move-only.
class TMapping {
public:
    TMapping() noexcept = default;
    explicit TMapping(platform::shm::TSegment S) noexcept : FSegment(S) {}
    TMapping(TMapping&& Other) noexcept : FSegment(std::exchange(Other.FSegment, platform::shm::TSegment{})) {}
    TMapping& operator=(TMapping&& Other) noexcept {
        if (this != &Other) {
            platform::shm::Close(FSegment);
            FSegment = std::exchange(Other.FSegment, platform::shm::TSegment{});
        }
        return *this;
    }
    TMapping(const TMapping&) = delete;
    TMapping& operator=(const TMapping&) = delete;
    ~TMapping() { platform::shm::Close(FSegment); }

    void* Address() const noexcept { return FSegment.Address; }
    size_t Bytes() const noexcept { return FSegment.Bytes; }
    TControl* Control() const noexcept { return static_cast<TControl*>(FSegment.Address); }

private:
    platform::shm::TSegment FSegment;
};

// Makes the segment SystemName of Bytes zero bytes, owner-only (0600), and
// maps it. The caller fills it and then calls Publish.
inline TMapping CreateSegment(std::string_view Kind, const std::string& Segment, const std::string& SystemName,
                              size_t Bytes) {
    platform::shm::TSegment S;
    std::string Reason;
    switch (platform::shm::Create(SystemName, Bytes, 0600, S, Reason)) {
    case platform::shm::TStatus::Ok: return TMapping(S);
    case platform::shm::TStatus::Exists:
        throw EIpcQueue(Kind, Segment, "a segment of this name exists (/dev/shm/" + SystemName + ")");
    default: throw EIpcQueue(Kind, Segment, Reason.empty() ? "cannot create it" : Reason);
    }
}

// Fills the control block and marks the segment ready, after the caller has
// set up everything behind it.
inline void Publish(TMapping& M, const char (&Magic)[8], uint32_t Layout, int64_t Length) {
    TControl* C = M.Control();
    std::memcpy(C->Magic, Magic, sizeof C->Magic);
    C->Layout = Layout;
    C->Bytes = M.Bytes();
    C->Length = Length;
    C->State.store(Ready, std::memory_order_release);
}

// Attaches to SystemName and checks its control block: the kind's tag and
// layout, a length in 1..MaxLength, and a size that is BytesFor(length). Waits
// up to OpenWaitMs for a creator still setting it up. Sets Length to the
// segment's length.
template <typename BytesForFn>
TMapping OpenSegment(std::string_view Kind, const std::string& Segment, const std::string& SystemName,
                     const char (&Magic)[8], uint32_t Layout, int64_t MinLength, int64_t MaxLength,
                     BytesForFn BytesFor, int64_t& Length) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OpenWaitMs);
    for (;;) {
        platform::shm::TSegment S;
        std::string Reason;
        const auto Status = platform::shm::Open(SystemName, S, Reason);
        if (Status == platform::shm::TStatus::Missing) throw EIpcQueue(Kind, Segment, "no such segment");
        if (Status == platform::shm::TStatus::Failed)
            throw EIpcQueue(Kind, Segment, Reason.empty() ? "cannot open it" : Reason);
        if (Status == platform::shm::TStatus::Ok) {
            TMapping M(S);
            if (M.Bytes() < sizeof(TControl))
                throw EIpcQueue(Kind, Segment, "the segment is too small to be a queue of this kind");
            TControl* C = M.Control();
            if (C->State.load(std::memory_order_acquire) == Ready) {
                if (std::memcmp(C->Magic, Magic, sizeof Magic) != 0 || C->Layout != Layout)
                    throw EIpcQueue(Kind, Segment, "the segment is not a queue of this kind and layout");
                const int64_t L = C->Length;
                if (L < MinLength || L > MaxLength)
                    throw EIpcQueue(Kind, Segment, "the segment's length " + std::to_string(L) + " is out of range");
                if (static_cast<uint64_t>(BytesFor(L)) != M.Bytes())
                    throw EIpcQueue(Kind, Segment, "the segment's size does not match its length");
                Length = L;
                return M;
            }
        }
        // Empty, or not ready yet: its creator is still setting it up.
        if (std::chrono::steady_clock::now() >= Deadline)
            throw EIpcQueue(Kind, Segment, "its creator did not finish setting it up");
        platform::shm::PauseBriefly();
    }
}

// Removes SystemName if Segment is a valid name; never throws.
inline void UnlinkSegment(const std::string& Segment, const std::string& SystemName) noexcept {
    if (!ValidSegmentName(Segment)) return;
    std::string Reason;
    (void)platform::shm::Unlink(SystemName, Reason);
}

}  // namespace detail
}  // namespace peers::ipc
