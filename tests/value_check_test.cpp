// The value code and the exactly-once check of peers/ValueCheck.h as a table:
// what readers received, and what the check must say about it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "peers/ValueCheck.h"

namespace {

using peers::TValueCode;

TEST(ValueCode, WriterIdentityTakesTheHighBitsTheWritersNeed) {
    struct Case {
        int32_t Writers;
        int SeqBits;
        int64_t MaxLinks;
    } Cases[] = {{1, 32, 4294967295}, {2, 31, 2147483647}, {4, 30, 1073741823}, {5, 29, 536870911},
                 {32, 27, 134217727}, {33, 26, 67108863}, {128, 25, 33554431}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Writers);
        EXPECT_EQ(TValueCode::MaxLinksFor(C.Writers), C.MaxLinks);
        const auto Code = TValueCode::For(C.Writers, C.MaxLinks);
        ASSERT_TRUE(Code);
        EXPECT_EQ(Code->SeqBits(), C.SeqBits);
        EXPECT_FALSE(TValueCode::For(C.Writers, C.MaxLinks + 1));
        // The last writer's last value comes back apart, and no value is 0.
        const int32_t V = Code->Encode(C.Writers - 1, static_cast<int32_t>(std::min<int64_t>(C.MaxLinks, 100000000)));
        EXPECT_EQ(Code->WriterOf(V), static_cast<uint32_t>(C.Writers - 1));
        EXPECT_EQ(Code->SeqOf(V), static_cast<uint32_t>(std::min<int64_t>(C.MaxLinks, 100000000)));
        EXPECT_NE(Code->Encode(0, 1), 0);
    }
}

// What each reader received: (writer 1.., sequence number) in arrival order.
using Arrivals = std::vector<std::pair<int, int>>;

struct CheckCase {
    const char* Name;
    int Writers;
    std::vector<Arrivals> Readers;
    int64_t Lost, Duplicated, OutOfOrder, Invented;
    std::vector<std::string> Details;
};
// Shown by the test runner in place of the case's bytes.
void PrintTo(const CheckCase& C, std::ostream* Os) { *Os << C.Name; }

constexpr int N = 10;

// Writer W's values 1..N in order, without Skip, each of Twice once more
// right after itself (so still in order).
Arrivals Values(int W, std::vector<int> Skip = {}, std::vector<int> Twice = {}) {
    Arrivals A;
    for (int S = 1; S <= N; ++S) {
        if (std::find(Skip.begin(), Skip.end(), S) == Skip.end()) A.push_back({W, S});
        if (std::find(Twice.begin(), Twice.end(), S) != Twice.end()) A.push_back({W, S});
    }
    return A;
}

Arrivals Join(Arrivals A, const Arrivals& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

class CheckTable : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTable, SaysWhatWentWrong) {
    const CheckCase& C = GetParam();
    const auto Code = *TValueCode::For(C.Writers, N);
    std::vector<peers::TReaderCheck> Checks(C.Readers.size(), peers::TReaderCheck(Code, C.Writers, N));
    for (size_t R = 0; R < C.Readers.size(); ++R)
        for (const auto& [W, S] : C.Readers[R])
            Checks[R].Receive(W == 0 ? S : Code.Encode(W - 1, S));  // writer 0: a raw value
    std::vector<const peers::TReaderCheck*> All;
    for (const auto& Check : Checks) All.push_back(&Check);

    const peers::TCheckReport Report = peers::Combine(C.Writers, N, All);

    EXPECT_EQ(Report.Lost, C.Lost);
    EXPECT_EQ(Report.Duplicated, C.Duplicated);
    EXPECT_EQ(Report.OutOfOrder, C.OutOfOrder);
    EXPECT_EQ(Report.Invented, C.Invented);
    EXPECT_EQ(Report.Details, C.Details);
    EXPECT_EQ(Report.ExactlyOnce(), C.Lost == 0 && C.Duplicated == 0 && C.Invented == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTable,
    testing::Values(
        CheckCase{"Clean", 2, {Values(1), Values(2)}, 0, 0, 0, 0, {}},
        // One writer's values spread over two readers, each in order.
        CheckCase{"SplitOverReaders", 1, {{{1, 1}, {1, 3}, {1, 4}, {1, 8}}, {{1, 2}, {1, 5}, {1, 6}, {1, 7}, {1, 9}, {1, 10}}},
                  0, 0, 0, 0, {}},
        CheckCase{"OneLost", 2, {Values(1), Values(2, {7})}, 1, 0, 0, 0, {"writer 2: value 7 lost"}},
        CheckCase{"OneTwice", 1, {Values(1, {}, {7})}, 0, 1, 0, 0, {"writer 1: value 7 arrived twice"}},
        CheckCase{"OneTwiceAtTwoReaders", 1, {Values(1), {{1, 10}}}, 0, 1, 0, 0, {"writer 1: value 10 arrived twice"}},
        // A second copy behind later values is out of order too.
        CheckCase{"OneTwiceLate", 1, {Join(Values(1), {{1, 4}})}, 0, 1, 1, 0,
                  {"writer 1: value 4 arrived twice", "reader 1: writer 1 value 4 after 10"}},
        CheckCase{"OneLostOneTwice", 1, {Values(1, {7}, {9})}, 1, 1, 0, 0,
                  {"writer 1: value 7 lost and value 9 arrived twice"}},
        CheckCase{"TwoLost", 1, {Values(1, {3, 5})}, 2, 0, 0, 0, {"writer 1: 2 values lost"}},
        CheckCase{"TwoTwice", 1, {Values(1, {}, {3, 5})}, 0, 2, 0, 0, {"writer 1: 2 values arrived more than once"}},
        // 3 and 4 lost, 7 twice: one value short, and the sums cancel.
        CheckCase{"LossesHiddenInTheCount", 1, {Values(1, {3, 4}, {7})}, 2, 1, 0, 0,
                  {"writer 1: 9 of 10 values arrived; their sums show values lost and others duplicated"}},
        CheckCase{"NothingFromAWriter", 2, {Values(1)}, 10, 0, 0, 0, {"writer 2: 10 values lost"}},
        CheckCase{"Swapped", 1, {{{1, 1}, {1, 2}, {1, 4}, {1, 3}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}}},
                  0, 0, 1, 0, {"reader 1: writer 1 value 3 after 4"}},
        // A fourth writer of three (3 << 30 | 1), a sequence number 0 and one
        // beyond N.
        CheckCase{"Invented", 3, {Join(Values(1), {{4, 1}}), Join(Join(Values(2), Values(3)), {{0, 0}, {0, 11}})}, 0,
                  0, 0, 3,
                  {"reader 1: value -1073741823 that no writer sent", "reader 2: value 0 that no writer sent",
                   "reader 2: value 11 that no writer sent"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
