/*
 * Checks how a queue's storage is laid out and how its positions move, using one thread, so each
 * return value can be predicted exactly. A ring of Size values has Size + 1 slots; one stays
 * empty, so equal read and write positions mean empty, never full. Insert returns the count after
 * adding and Remove the count before taking, with 0 for full or empty. Tests that need a certain
 * position set it through PlacePositions after Initialize, then go on through the public calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "QueueTestSupport.h"
#include "RingBuffer/RingBuffer.h"
#include "platform/Exceptions.h"

using namespace ringbuffer;
using rbtest::PlacePositions;
using rbtest::SlotIndex;

namespace {
// Every test here runs on a calibrated module, as the product does after start-up.
class RingStorage : public ::testing::Test {
protected:
    void SetUp() override {
        // SpinTimeout is shared by the whole process, so only the first test that finds it at 0
        // runs the start-up.
        if (SpinTimeout.load() == 0) StartupRingBufferModule();
    }
};

// Only EAssertionFailed is turned into text; any other exception passes through and fails the
// calling test.
std::string InitializeError(TkoRingBuffer& Q, int32_t Length) {
    try {
        Q.Initialize(Length);
    } catch (const platform::EAssertionFailed& E) {
        return E.what();
    }
    return "";
}
}  // namespace

TEST_F(RingStorage, FreshQueueIsEmptyWithPositionsOnFirstSlot) {
    TkoRingBuffer Q;
    Q.Initialize(5);
    auto* H = Q.Header();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(H) % 16, 0u);
    EXPECT_EQ(Q.Count(), 0);
    EXPECT_EQ(SlotIndex(H->ReadPos()), 0);
    EXPECT_EQ(SlotIndex(H->WritePos()), 0);
    // Slots 0 to 5 make six for a length of 5, the extra one being the gap.
    EXPECT_EQ(SlotIndex(H->LastSlot), 5);
    EXPECT_EQ(H->Size, 5);
}

TEST_F(RingStorage, InitializeChecksRunInOrderAndLeaveTheQueueAsItWas) {
    struct Case {
        bool AlreadyInitialized;
        int32_t Length;
        const char* Text;
    } Cases[] = {
        {false, 0, "Assertion failure"},
        {false, -1, "Assertion failure"},
        {true, 0, "Assertion failure"},  // first check before the second
        {true, 4, "PraxRingBuffer: Error multiple Initialize"},
        {false, MaxLength + 1, "PraxRingBuffer: Length 268435451 above 268435450"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        TkoRingBuffer Q;
        if (C.AlreadyInitialized) Q.Initialize(3);
        auto* Before = Q.Header();
        if (Before) {
            // The stored value is a marker: a refused second Initialize must leave the same
            // header, still counting 1.
            ASSERT_EQ(Q.Insert(77), 1);
        }
        const std::string Message = InitializeError(Q, C.Length);
        // rfind with start 0 matches only at the beginning, so this is a prefix test that leaves
        // the source line number open.
        EXPECT_EQ(Message.rfind(std::string(C.Text) + " (RingBuffer.cpp, line ", 0), 0u) << Message;
        EXPECT_EQ(Message.back(), ')');
        EXPECT_EQ(Q.Header(), Before);
        if (Before) {
            EXPECT_EQ(Q.Count(), 1);
            EXPECT_EQ(Before->Size, 3);
        }
    }
}

TEST_F(RingStorage, DestroyingAQueueNeverInitialisedIsHarmless) {
    auto* Q = new TkoRingBuffer;
    EXPECT_EQ(Q->Header(), nullptr);
    delete Q;
}

TEST(RingLayout, HeaderPlacementKeepsHeaderAndSlotsInsideTheBlock) {
    struct Case {
        uintptr_t Misalign;
        size_t Offset;
    } Cases[] = {{0, 0}, {4, 12}, {8, 8}, {12, 4}};
    for (int32_t Length : {1, 3, 1000}) {
        for (const auto& C : Cases) {
            // 0x10000 is a multiple of 16, so Misalign alone is the block's remainder. No memory
            // is touched; only the address arithmetic is tested.
            const uintptr_t Block = 0x10000 + C.Misalign;
            const size_t Offset = HeaderOffsetInBlock(Block);
            EXPECT_EQ(Offset, C.Offset);
            EXPECT_EQ((Block + Offset) % 16, 0u);
            // A header of 24 bytes, then Length + 1 slots of 8. The tightest case is misalign 4:
            // for length 1, 12 + 24 + 16 = 52, exactly BlockSize(1).
            const size_t End = Offset + 24 + (static_cast<size_t>(Length) + 1) * 8;
            EXPECT_LE(End, BlockSize(Length)) << "Length " << Length << " misalign " << C.Misalign;
        }
    }
    // Four bytes below 2^31; one more slot of 8 bytes would pass it.
    EXPECT_EQ(BlockSize(MaxLength), 2'147'483'644u);
    EXPECT_EQ(BlockSize(100'000'000), 800'000'044u);
}

TEST_F(RingStorage, LengthOneHoldsOneValue) {
    TkoRingBuffer Q;
    Q.Initialize(1);
    EXPECT_EQ(Q.Insert(5), 1);
    EXPECT_EQ(Q.Insert(6), 0);
    // A refused Insert must leave the tag at 0, as must the refused Remove below.
    EXPECT_EQ(Q.Header()->WriteTag(), 0u);
    int32_t V = 0;
    EXPECT_EQ(Q.Remove(V), 1);
    EXPECT_EQ(V, 5);
    EXPECT_EQ(Q.Remove(V), 0);
    EXPECT_EQ(Q.Header()->ReadTag(), 0u);
}

TEST_F(RingStorage, LengthThreeSequenceWrapsWritePos) {
    TkoRingBuffer Q;
    Q.Initialize(3);
    EXPECT_EQ(Q.Insert(10), 1);
    EXPECT_EQ(Q.Insert(20), 2);
    EXPECT_EQ(Q.Insert(30), 3);
    EXPECT_EQ(Q.Insert(40), 0);
    EXPECT_EQ(Q.Header()->WriteTag(), 0u);
    EXPECT_EQ(Q.Count(), 3);
    int32_t V = 0;
    EXPECT_EQ(Q.Remove(V), 3);
    EXPECT_EQ(V, 10);
    // Three inserts moved the write position from 0 to 3, the last slot, so the next one has to
    // wrap to 0.
    EXPECT_EQ(SlotIndex(Q.Header()->WritePos()), 3);
    EXPECT_EQ(Q.Insert(40), 3);
    EXPECT_EQ(SlotIndex(Q.Header()->WritePos()), 0);
    EXPECT_EQ(Q.Count(), 3);
    EXPECT_EQ(Q.Remove(V), 3);
    EXPECT_EQ(V, 20);
    EXPECT_EQ(Q.Count(), 2);
    EXPECT_EQ(Q.Remove(V), 2);
    EXPECT_EQ(V, 30);
    EXPECT_EQ(Q.Remove(V), 1);
    EXPECT_EQ(V, 40);
    EXPECT_EQ(Q.Remove(V), 0);
}

TEST_F(RingStorage, CountOfPlacedPositions) {
    TkoRingBuffer Q;
    Q.Initialize(3);
    struct Case {
        int Read, Write, Count;
    } Cases[] = {{1, 0, 3}, {2, 0, 2}, {0, 3, 3}, {0, 0, 0}, {3, 3, 0}, {3, 1, 2}};
    for (const auto& C : Cases) {
        PlacePositions(Q, C.Read, C.Write);
        EXPECT_EQ(Q.Count(), C.Count) << "Read " << C.Read << " Write " << C.Write;
    }
}

TEST_F(RingStorage, FullQueueCountsSizeWhereverTheGapLies) {
    constexpr int32_t Size = 4;
    // Size + 1 starts put the gap in each slot once: from start 2, four inserts take the write
    // position through 3, 4 and 0 to 1, just behind the read position.
    for (int Start = 0; Start <= Size; ++Start) {
        TkoRingBuffer Q;
        Q.Initialize(Size);
        PlacePositions(Q, Start, Start);
        for (int32_t I = 1; I <= Size; ++I) ASSERT_EQ(Q.Insert(I), I) << "start " << Start;
        EXPECT_EQ(Q.Count(), Size) << "start " << Start;
        EXPECT_EQ(Q.Insert(99), 0) << "start " << Start;
        EXPECT_EQ(Q.Count(), Size);
        int32_t V = 0;
        for (int32_t I = 1; I <= Size; ++I) {
            ASSERT_EQ(Q.Remove(V), Size - I + 1);
            EXPECT_EQ(V, I);
        }
    }
}

TEST_F(RingStorage, EveryValueIsCarriedUnchanged) {
    TkoRingBuffer Q;
    Q.Initialize(8);
    const int32_t Values[] = {0, -1, INT32_MIN, INT32_MAX, 2147483647, -7, 1};
    for (int32_t V : Values) ASSERT_GT(Q.Insert(V), 0);
    for (int32_t Expected : Values) {
        // 12345 is not among the values, so a Remove that failed to set V would show.
        int32_t V = 12345;
        ASSERT_GT(Q.Remove(V), 0);
        EXPECT_EQ(V, Expected);
    }
}

// A 64-bit heap hands out 16-byte-aligned blocks, so there the header always
// lies at offset 0. A 32-bit Windows heap aligns blocks to 8 bytes only, and
// about half of them put the header 8 bytes in: the one place where the
// placement meets a real block (Count's aligned 16-byte load faults on a
// header that is not 16-byte aligned).
TEST_F(RingStorage, HeadersInRealHeapBlocksAre16ByteAlignedAndTheRingWorks) {
    constexpr int32_t Lengths = 64, Copies = 4;
    int Unaligned = 0;
    for (int32_t Length = 1; Length <= Lengths; ++Length) {
        void* const Probe = std::malloc(BlockSize(Length));
        ASSERT_NE(Probe, nullptr);
        // Adds 1 for a block off a 16-byte boundary, otherwise 0.
        Unaligned += reinterpret_cast<uintptr_t>(Probe) % 16 != 0;
        std::free(Probe);
    }
    if (Unaligned == 0)
        GTEST_SKIP() << "this heap aligns every block to 16 bytes: headers lie at offset 0, as in every other test";

    // Held at once, so that every queue gets a block of its own.
    std::vector<std::unique_ptr<TkoRingBuffer>> Queues;
    for (int32_t Length = 1; Length <= Lengths; ++Length)
        for (int Copy = 0; Copy < Copies; ++Copy) {
            SCOPED_TRACE("length " + std::to_string(Length));
            // The vector may move its pointers as it grows, but the queues stay where they are, so
            // Q remains valid.
            auto& Q = *Queues.emplace_back(std::make_unique<TkoRingBuffer>());
            Q.Initialize(Length);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(Q.Header()) % 16, 0u);
            // Lengths stay below 1000, so a value tells which copy it was put in, and a queue
            // writing into another copy's slots would show up when drained.
            for (int32_t I = 1; I <= Length; ++I) ASSERT_EQ(Q.Insert(Copy * 1000 + I), I);
            ASSERT_EQ(Q.Insert(-1), 0);
            EXPECT_EQ(Q.Count(), Length);
        }
    for (size_t N = 0; N < Queues.size(); ++N) {
        auto& Q = *Queues[N];
        const int32_t Length = Q.Header()->Size;
        // Queues were added copy by copy within each length, so the index gives the copy back: N =
        // 5 is length 2, copy 1.
        const auto Copy = static_cast<int32_t>(N % Copies);
        for (int32_t I = 1; I <= Length; ++I) {
            int32_t V = 0;
            ASSERT_EQ(Q.Remove(V), Length - I + 1);
            ASSERT_EQ(V, Copy * 1000 + I);
        }
        EXPECT_EQ(Q.Count(), 0);
    }
}
