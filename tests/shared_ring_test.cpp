// The shared-memory queue as one process sees it: names, making, attaching
// and removing segments, the segments Open refuses, and a header that another
// process scribbled on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RingBuffer/SharedRingBuffer.h"
#include "platform/SharedMemory.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#else
#include <process.h>
#endif

using namespace ringbuffer;

namespace {

int ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// A segment name of this test process's own, removed when the test ends,
// whatever it did.
class SegmentName {
public:
    SegmentName() : FName("rbtest-shared-" + std::to_string(ProcessId()) + "-" + std::to_string(Next++)) {}
    ~SegmentName() {
        try {
            TkoSharedRingBuffer::Unlink(FName);
        } catch (...) {
        }
    }
    operator const std::string&() const { return FName; }
    const std::string& str() const { return FName; }

private:
    static inline int Next = 0;
    std::string FName;
};

// The message of the error that Fn throws; fails the test when it throws none.
template <typename Fn>
std::string ErrorOf(Fn&& F) {
    try {
        F();
    } catch (const ESharedRingBuffer& E) {
        return E.what();
    }
    ADD_FAILURE() << "no ESharedRingBuffer thrown";
    return {};
}

}  // namespace

TEST(SharedRingBuffer, NamesAreCheckedBeforeAnySystemCall) {
    struct Case {
        std::string Name;
        bool Valid;
    } Cases[] = {
        {"a", true},
        {"rb.queue_1-A", true},
        {std::string(200, 'x'), true},
        {"", false},
        {std::string(201, 'x'), false},
        {".hidden", false},
        {"a/b", false},
        {"../etc", false},
        {"a b", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"\xff", false},
        {"Global\\x", false},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(TkoSharedRingBuffer::ValidName(C.Name), C.Valid) << C.Name;
        if (C.Valid) continue;
        for (auto Call : {+[](const std::string& N) { (void)TkoSharedRingBuffer::Create(N, 4); },
                          +[](const std::string& N) { (void)TkoSharedRingBuffer::Open(N); },
                          +[](const std::string& N) { (void)TkoSharedRingBuffer::Unlink(N); }}) {
            const std::string Message = ErrorOf([&] { Call(C.Name); });
            EXPECT_NE(Message.find("shared ring buffer \""), std::string::npos) << Message;
            EXPECT_EQ(Message.find('\n'), std::string::npos) << "a name's bytes are shown escaped: " << Message;
        }
    }
}

TEST(SharedRingBuffer, TwoHandlesOnOneSegmentShareOneQueue) {
    const SegmentName Name;
    TkoSharedRingBuffer A = TkoSharedRingBuffer::Create(Name, 3);
    TkoSharedRingBuffer B = TkoSharedRingBuffer::Open(Name);
    EXPECT_EQ(A.Length(), 3);
    EXPECT_EQ(B.Length(), 3);
    EXPECT_GE(SpinTimeout.load(), 1u) << "Create and Open calibrate";
    int32_t V = 0;
    EXPECT_EQ(B.Remove(V), 0) << "a new queue is empty";
    EXPECT_EQ(A.Insert(10), 1);
    EXPECT_EQ(A.Insert(11), 2);
    EXPECT_EQ(A.Insert(12), 3);
    EXPECT_EQ(A.Insert(13), 0) << "full at its length";
    EXPECT_EQ(B.Count(), 3);
    for (int32_t Expected : {10, 11, 12}) {
        EXPECT_GE(B.Remove(V), 1);
        EXPECT_EQ(V, Expected);
    }
    EXPECT_EQ(A.Count(), 0);

    // A moved handle keeps the mapping; the moved-from one holds none.
    TkoSharedRingBuffer C = std::move(B);
    EXPECT_EQ(C.Insert(7), 1);
    EXPECT_EQ(B.Header(), nullptr);
    B = std::move(C);
    EXPECT_EQ(B.Remove(V), 1);
    EXPECT_EQ(V, 7);
}

TEST(SharedRingBuffer, CreateOpenAndUnlinkSayWhatWentWrong) {
    const SegmentName Name;
    {
        TkoSharedRingBuffer A = TkoSharedRingBuffer::Create(Name, 8);
        const std::string Again = ErrorOf([&] { (void)TkoSharedRingBuffer::Create(Name, 8); });
        EXPECT_NE(Again.find(Name.str()), std::string::npos) << Again;
        EXPECT_NE(Again.find("exists already"), std::string::npos) << Again;
        EXPECT_EQ(A.Insert(5), 1) << "the second Create left the first queue alone";
    }
#if !defined(_WIN32)
    // The destructor leaves the segment; Unlink removes it (on Windows the
    // last handle did).
    EXPECT_TRUE(TkoSharedRingBuffer::Unlink(Name));
#endif
    EXPECT_FALSE(TkoSharedRingBuffer::Unlink(Name));
    const std::string Missing = ErrorOf([&] { (void)TkoSharedRingBuffer::Open(Name); });
    EXPECT_NE(Missing.find("no segment of that name"), std::string::npos) << Missing;

    for (int32_t Length : {0, -1, MaxLength + 1}) {
        const std::string Bad = ErrorOf([&] { (void)TkoSharedRingBuffer::Create(Name, Length); });
        EXPECT_NE(Bad.find("length " + std::to_string(Length)), std::string::npos) << Bad;
    }
    const std::string Bits = ErrorOf([&] { (void)TkoSharedRingBuffer::Create(Name, 4, 01777); });
    EXPECT_NE(Bits.find("permissions 01777"), std::string::npos) << Bits;
    // Every handle maps the segment for reading and writing, its owner's too.
    for (unsigned Mode : {0u, 0400u, 0200u, 0066u, 0466u}) {
        const std::string Owner = ErrorOf([&] { (void)TkoSharedRingBuffer::Create(Name, 4, Mode); });
        EXPECT_NE(Owner.find("leave out the owner's read and write"), std::string::npos) << Owner;
    }
    EXPECT_FALSE(TkoSharedRingBuffer::Unlink(Name)) << "a refused Create makes nothing";
}

#if !defined(_WIN32)
TEST(SharedRingBuffer, PermissionsAreExactlyTheOnesAskedFor) {
    const mode_t Saved = ::umask(077);
    for (unsigned Mode : {0600u, 0640u, 0666u}) {
        const SegmentName Name;
        TkoSharedRingBuffer Q = TkoSharedRingBuffer::Create(Name, 2, Mode);
        struct stat St {};
        ASSERT_EQ(::stat(("/dev/shm/" + Name.str()).c_str(), &St), 0);
        EXPECT_EQ(St.st_mode & 0777, Mode) << std::oct << Mode;
    }
    {
        const SegmentName Name;
        TkoSharedRingBuffer Q = TkoSharedRingBuffer::Create(Name, 2);
        struct stat St {};
        ASSERT_EQ(::stat(("/dev/shm/" + Name.str()).c_str(), &St), 0);
        EXPECT_EQ(St.st_mode & 0777, 0600u) << "the owner only by default";
    }
    ::umask(Saved);
}
#endif

// Segments that Open must refuse, made by hand: each starts as a good control
// block for a queue of 4 and has one thing changed.
struct ForeignCase {
    const char* Name;
    void (*Spoil)(TSegmentControl&);
    int64_t SizeChange;  // added to the segment's right size
    std::string Reason;  // part of the message
};

// A segment of a queue of 4 changed by Change bytes, as Open's messages give it.
std::string BytesOf4(int64_t Change) { return std::to_string(static_cast<int64_t>(SegmentBytes(4)) + Change); }
void PrintTo(const ForeignCase& C, std::ostream* Os) { *Os << C.Name; }

class OpenRefuses : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(OpenRefuses, ASegmentItCannotTrust) {
    const ForeignCase& C = GetParam();
    const SegmentName Name;
    const int32_t Length = 4;
    const auto Bytes = static_cast<size_t>(static_cast<int64_t>(SegmentBytes(Length)) + C.SizeChange);
    platform::shm::TSegment Raw;
    std::string Reason;
    ASSERT_EQ(platform::shm::Create(Name, Bytes, 0600, Raw, Reason), platform::shm::TStatus::Ok) << Reason;
    TSegmentControl Control{};
    std::memcpy(Control.Magic, "TkoRing", 8);
    Control.Layout = SegmentLayout;
    Control.State = SegmentReady;
    Control.SegmentBytes = SegmentBytes(Length);
    Control.Length = Length;
    Control.HeaderOffset = SegmentHeaderOffset;
    Control.WakeOffset = SegmentWakeOffset;
    Control.PidNamespace = platform::shm::PidNamespace();
    C.Spoil(Control);
    if (Control.PidNamespace == 1 && platform::shm::PidNamespace() == 0) {
        platform::shm::Close(Raw);
        GTEST_SKIP() << "no PID namespaces on this system";
    }
    std::memcpy(Raw.Address, &Control, std::min(sizeof Control, Bytes));

    const std::string Message = ErrorOf([&] { (void)TkoSharedRingBuffer::Open(Name); });
    EXPECT_NE(Message.find(Name.str()), std::string::npos) << Message;
    EXPECT_NE(Message.find(C.Reason), std::string::npos) << Message;
    platform::shm::Close(Raw);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRefuses,
    ::testing::Values(
        // its creator never finished (or died): Open waits OpenWaitMs, then
        // says what may have happened and what clears the name
        ForeignCase{"HalfMade", [](TSegmentControl& C) { C.State = 0; }, 0, "Unlink clears the name"},
        ForeignCase{"NotOurs", [](TSegmentControl& C) { std::memcpy(C.Magic, "PostgreS", 8); }, 0,
                    "not a ring buffer segment"},
        // another program's segment is not waited for as if its creator were
        // still setting it up
        ForeignCase{"NotOursNotReady",
                    [](TSegmentControl& C) {
                        std::memcpy(C.Magic, "PostgreS", 8);
                        C.State = 0;
                    },
                    0, "its first bytes are not"},
        ForeignCase{"OtherLayout", [](TSegmentControl& C) { C.Layout = 4; }, 0, "layout 4"},
        ForeignCase{"OlderCompactLayout", [](TSegmentControl& C) { C.Layout = 1; }, 0,
                    "layout 1, made by an older library; this library reads layout 3"},
        // the split layout without the waiting calls' words
        ForeignCase{"OlderSplitLayout", [](TSegmentControl& C) { C.Layout = 2; }, 0,
                    "layout 2, made by an older library; this library reads layout 3"},
        ForeignCase{"HeaderElsewhere", [](TSegmentControl& C) { C.HeaderOffset = 64; }, 0, "header lies at 64"},
        ForeignCase{"WakeWordsElsewhere", [](TSegmentControl& C) { C.WakeOffset = 0; }, 0,
                    "its wake words lie at 0"},
        ForeignCase{"LengthZero", [](TSegmentControl& C) { C.Length = 0; }, 0, "length 0"},
        ForeignCase{"LengthBeyondTheSegment",
                    [](TSegmentControl& C) {
                        C.Length = 1000;
                        C.SegmentBytes = SegmentBytes(1000);
                    },
                    0, "shorter than its length needs"},
        // cut short after it was made (ftruncate by any process that can open it)
        ForeignCase{"SizeOfAnotherLength", [](TSegmentControl&) {}, 1 << 20, "do not match length 4"},
#if !defined(_WIN32)
        // a POSIX segment can be shrunk under its users; a Windows view is
        // rounded up to pages and cannot
        ForeignCase{"Shrunk", [](TSegmentControl&) {}, -8,
                    "shorter than its length needs: " + BytesOf4(-8) + " bytes, want " + BytesOf4(0)},
        ForeignCase{"ShrunkIntoItsControlBlock", [](TSegmentControl&) {}, 30 - static_cast<int64_t>(SegmentBytes(4)),
                    "(30 bytes)"},
        // only Windows rounds a mapping up to pages
        ForeignCase{"APageLarger", [](TSegmentControl&) {}, 4096, BytesOf4(4096) + " bytes do not match length 4"},
        ForeignCase{"ABitLarger", [](TSegmentControl&) {}, 8, BytesOf4(8) + " bytes do not match length 4"},
        // a creator that could not read its namespace wrote 0
        ForeignCase{"UnknownPidNamespace", [](TSegmentControl& C) { C.PidNamespace = 0; }, 0,
                    "PID namespace was unknown"},
#endif
        ForeignCase{"AnotherPidNamespace", [](TSegmentControl& C) { C.PidNamespace = 1; }, 0,
                    "another PID namespace"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Another process wrote nonsense into the header. The handle keeps its own
// length, so no position read from the segment sends a call outside the
// mapping: a call that meets one says Corrupt and leaves its side free. Each
// side's own position and its reading of the other side's are checked when
// the side's calls use them: a scribbled reading is met by the side that
// keeps it, a scribbled position by its own side and by Count.
struct ScribbleCase {
    const char* Name;
    bool OnWrite;      // the write side's word, else the read side's
    bool OnReading;    // the side's reading of the other side (Seen), else its Pos
    uint32_t Offset;   // relative to LastSlot when Relative, else absolute
    bool Relative;
};
void PrintTo(const ScribbleCase& C, std::ostream* Os) { *Os << C.Name; }

class ScribbledHeader : public ::testing::TestWithParam<ScribbleCase> {};

TEST_P(ScribbledHeader, IsReportedAndNothingOutsideTheMappingIsTouched) {
    const ScribbleCase& C = GetParam();
    const SegmentName Name;
    TkoSharedRingBuffer Q = TkoSharedRingBuffer::Create(Name, 4);
    TkoSharedRingBuffer Other = TkoSharedRingBuffer::Open(Name);
    ASSERT_EQ(Q.Insert(1), 1);
    TSplitHeader* const H = Q.Header();
    const uint32_t LastSlot = TSplitHeader::FirstSlot + 4 * 8;
    const uint32_t Bad = C.Relative ? LastSlot + C.Offset : C.Offset;
    TSplitSide& Side = C.OnWrite ? H->Write : H->Read;
    const lockfree::TQuad Was = Side.Word;
    Side.Word = C.OnReading ? SideWord(PosOf(Was), LapOf(Was), 0, Bad) : SideWord(Bad, LapOf(Was), 0, SeenOf(Was));
    // Also the header's own length and last slot: the handle never reads them.
    H->Size = 0x7fffffff;
    H->LastSlot = 0xfffffff8u;
    Q.Control()->Length = 0x7fffffff;

    int32_t V = 0;
    if (C.OnWrite) {
        EXPECT_EQ(Q.Insert(2), TkoSharedRingBuffer::Corrupt);
        EXPECT_EQ(H->WriteTag(), 0u) << "the write side was given back";
    } else {
        EXPECT_EQ(Q.Remove(V), TkoSharedRingBuffer::Corrupt);
        EXPECT_EQ(H->ReadTag(), 0u) << "the read side was given back";
    }
    EXPECT_EQ(C.OnReading ? Side.Seen() : Side.Pos(), Bad) << "nothing was moved from a corrupt position";
    const int32_t Counted = C.OnReading ? 1 : TkoSharedRingBuffer::Corrupt;
    EXPECT_EQ(Q.Count(), Counted);
    EXPECT_EQ(Other.Count(), Counted) << "every handle sees it";
    EXPECT_EQ(Other.Length(), 4) << "a handle's length is its own";
}

// The whole header overwritten with ones: both sides' words alike, so even
// the look before a Remove finds the positions equal. Every call reports it.
TEST(ScribbledHeaderWhole, EveryCallReportsIt) {
    const SegmentName Name;
    TkoSharedRingBuffer Q = TkoSharedRingBuffer::Create(Name, 4);
    std::memset(static_cast<void*>(Q.Header()), 0xff, sizeof(TSplitHeader));
    int32_t V = 0;
    int32_t Many[2] = {1, 2};
    EXPECT_EQ(Q.Insert(1), TkoSharedRingBuffer::Corrupt);
    EXPECT_EQ(Q.InsertMany(Many, 2), TkoSharedRingBuffer::Corrupt);
    EXPECT_EQ(Q.Remove(V), TkoSharedRingBuffer::Corrupt);
    EXPECT_EQ(Q.RemoveMany(Many, 2), TkoSharedRingBuffer::Corrupt);
    EXPECT_EQ(Q.Count(), TkoSharedRingBuffer::Corrupt);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScribbledHeader,
                         ::testing::Values(ScribbleCase{"WritePosPastTheRing", true, false, 8, true},
                                           ScribbleCase{"WritePosFarAway", true, false, 0x7ffffff0u, false},
                                           ScribbleCase{"WritePosBetweenSlots", true, false, 28 + 384, false},
                                           ScribbleCase{"WritePosInTheHeader", true, false, 8, false},
                                           ScribbleCase{"ReadPosPastTheRing", false, false, 8, true},
                                           ScribbleCase{"ReadPosZero", false, false, 0, false},
                                           ScribbleCase{"ReadPosBetweenSlots", false, false, 33 + 384, false},
                                           ScribbleCase{"WritersReadingPastTheRing", true, true, 8, true},
                                           ScribbleCase{"WritersReadingInTheHeader", true, true, 128, false},
                                           ScribbleCase{"ReadersReadingPastTheRing", false, true, 8, true},
                                           ScribbleCase{"ReadersReadingBetweenSlots", false, true, 4 + 384, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });
