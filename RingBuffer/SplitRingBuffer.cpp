#include "RingBuffer/SplitRingBuffer.h"

namespace ringbuffer {

void SetUpSplitRing(TSplitHeader* Header, int32_t Length) noexcept {
    Header->Size = Length;
    Header->LastSlot = TSplitHeader::FirstSlot + static_cast<uint32_t>(Length) * 8;
    // Both sides free at the first slot, each reading the other there.
    const lockfree::TQuad Start = SideWord(TSplitHeader::FirstSlot, 0, 0, TSplitHeader::FirstSlot);
    Header->Write.Word = Start;
    Header->Read.Word = Start;
}

}  // namespace ringbuffer

#if RB_HAS_SPLIT_LAYOUT

#include <cstdlib>
#include <new>
#include <string>

#include "RingBuffer/SplitProtocol.h"
#include "RingBuffer/WaitProtocol.h"
#include "platform/Exceptions.h"

namespace ringbuffer {

namespace {
// The block as calloc handed it out sits just before the header, in the
// slack that aligning the header left; at least 8 bytes of it, since calloc's
// blocks are 8-aligned and the header is SplitLine-aligned.
void*& BlockOf(TSplitHeader* Header) noexcept { return reinterpret_cast<void**>(Header)[-1]; }
}  // namespace

TkoSplitRingBuffer::~TkoSplitRingBuffer() {
    if (FHeader != nullptr) std::free(BlockOf(FHeader));
}

void TkoSplitRingBuffer::Initialize(int32_t Length) {
    RB_CHECK(Length > 0, "Assertion failure");
    RB_CHECK(FHeader == nullptr, "PraxRingBuffer: Error multiple Initialize");
    RB_CHECK(Length <= MaxLength, "PraxRingBuffer: Length " + std::to_string(Length) + " above 268435450");

    // Cleared, so every slot starts as (0, 0); SplitLine of slack for the
    // header's alignment and the block's address before it.
    void* const Block = std::calloc(1, SplitRingBytes(Length) + SplitLine);
    if (Block == nullptr) throw std::bad_alloc();
    const uintptr_t At = (reinterpret_cast<uintptr_t>(Block) + SplitLine) & ~static_cast<uintptr_t>(SplitLine - 1);
    auto* const Header = reinterpret_cast<TSplitHeader*>(At);
    BlockOf(Header) = Block;
    SetUpSplitRing(Header, Length);
    FHeader = Header;
    (void)CalibrateSpinTimeout();
}

// Every commit looks for sleepers of the direction it may end (Wake.h).
int32_t TkoSplitRingBuffer::Insert(int32_t Value) noexcept {
    return protocol::Inserted(protocol::SplitInsert(protocol::THeapRing{FHeader}, Value), FWake, false);
}

int32_t TkoSplitRingBuffer::Remove(int32_t& Value) noexcept {
    return protocol::Removed(protocol::SplitRemove(protocol::THeapRing{FHeader}, Value), FWake, false);
}

int32_t TkoSplitRingBuffer::InsertMany(const int32_t* Values, int32_t N) noexcept {
    return protocol::Inserted(protocol::SplitInsertMany(protocol::THeapRing{FHeader}, Values, N), FWake, false);
}

int32_t TkoSplitRingBuffer::RemoveMany(int32_t* Values, int32_t Max) noexcept {
    return protocol::Removed(protocol::SplitRemoveMany(protocol::THeapRing{FHeader}, Values, Max), FWake, false);
}

int32_t TkoSplitRingBuffer::RemoveWait(int32_t& Value, std::chrono::nanoseconds Timeout) noexcept {
    const protocol::THeapRing Ring{FHeader};
    return protocol::WaitFor(
        FWake, FWake.Readers, false, Timeout, [&] { return Remove(Value); },
        [&Ring] { return !protocol::SplitLooksEmpty(Ring, std::memory_order_seq_cst); });
}

int32_t TkoSplitRingBuffer::InsertWait(int32_t Value, std::chrono::nanoseconds Timeout) noexcept {
    const protocol::THeapRing Ring{FHeader};
    return protocol::WaitFor(
        FWake, FWake.Writers, false, Timeout, [&] { return Insert(Value); },
        [&Ring] { return !protocol::SplitLooksFull(Ring); });
}

int32_t TkoSplitRingBuffer::RemoveManyWait(int32_t* Values, int32_t Max, std::chrono::nanoseconds Timeout) noexcept {
    if (Max <= 0) return 0;
    const protocol::THeapRing Ring{FHeader};
    return protocol::WaitFor(
        FWake, FWake.Readers, false, Timeout, [&] { return RemoveMany(Values, Max); },
        [&Ring] { return !protocol::SplitLooksEmpty(Ring, std::memory_order_seq_cst); });
}

int32_t TkoSplitRingBuffer::InsertManyWait(const int32_t* Values, int32_t N,
                                           std::chrono::nanoseconds Timeout) noexcept {
    if (N <= 0) return 0;
    const protocol::THeapRing Ring{FHeader};
    return protocol::WaitFor(
        FWake, FWake.Writers, false, Timeout, [&] { return InsertMany(Values, N); },
        [&Ring] { return !protocol::SplitLooksFull(Ring); });
}

void TkoSplitRingBuffer::WakeAll() noexcept { wake::WakeAll(FWake, false); }

int32_t TkoSplitRingBuffer::Count() const noexcept { return protocol::SplitCountOf(protocol::THeapRing{FHeader}); }

}  // namespace ringbuffer

#endif
