// Numbers to text and back: FormatCount, TryStrToInt, the error box's text.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "platform/Text.h"

using namespace platform;

namespace {

// One input and the exact text expected for it. Value is long double and the rows use the L
// suffix, so a fraction such as 0.4999 is not first rounded to double.
struct FormatCase {
    long double Value;
    const char* Text;
};

// GoogleTest finds this by argument-dependent lookup and names a failing row by its expected text
// instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& Out, const FormatCase& C) { return Out << C.Text; }

class FormatCountTest : public testing::TestWithParam<FormatCase> {};

// The separators are passed in, so no row depends on the locale of the machine.
TEST_P(FormatCountTest, WritesCommaGroupsAndFullStop) {
    EXPECT_EQ(FormatCount(GetParam().Value, TFormatSettings{",", "."}), GetParam().Text);
}

// The value 12345678904.5 shows why rounding must happen once. Its first ten digits are 1234567890
// and the rest, 4.5 out of 10, is below half, giving 1.23456789E10. Rounding to 12345678905 first
// would make the rest exactly half and give 1.234567891E10. A carry can also lengthen the number:
// 99999999995 rounds up to 1E11.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatCountTest,
    testing::Values(
        // zero and magnitudes below 0.5
        FormatCase{0.0L, "0"}, FormatCase{-0.0L, "0"}, FormatCase{0.4999L, "0"}, FormatCase{-0.49L, "0"},
        // halves go away from zero, both signs
        FormatCase{0.5L, "1"}, FormatCase{-0.5L, "-1"}, FormatCase{1.5L, "2"}, FormatCase{2.5L, "3"},
        FormatCase{-2.5L, "-3"}, FormatCase{1234.5L, "1,235"}, FormatCase{1234.4999L, "1,234"},
        // grouping by threes
        FormatCase{999.0L, "999"}, FormatCase{1000.0L, "1,000"}, FormatCase{1000000.0L, "1,000,000"},
        FormatCase{-1234567.0L, "-1,234,567"}, FormatCase{4000000.0L, "4,000,000"},
        // ten integer digits stay whole; rounding into the eleventh digit does not
        FormatCase{9999999999.0L, "9,999,999,999"}, FormatCase{9999999999.4L, "9,999,999,999"},
        FormatCase{9999999999.5L, "1E10"}, FormatCase{-9999999999.5L, "-1E10"},
        FormatCase{10000000000.0L, "1E10"},
        // exponent form: ten significant digits, trailing zeros dropped
        FormatCase{12800000000.0L, "1.28E10"}, FormatCase{25000000000.0L, "2.5E10"},
        FormatCase{12345678904.0L, "1.23456789E10"}, FormatCase{12345678905.0L, "1.234567891E10"},
        // rounding to ten digits works on the value, not on its whole number:
        // 12345678904.5 must not round up twice
        FormatCase{12345678904.5L, "1.23456789E10"}, FormatCase{-12345678905.0L, "-1.234567891E10"},
        FormatCase{99999999995.0L, "1E11"}, FormatCase{99999999994.0L, "9.999999999E10"},
        FormatCase{1.28e12L, "1.28E12"}, FormatCase{1e20L, "1E20"}, FormatCase{1.5e40L, "1.5E40"}));

TEST(FormatCount, UsesTheGivenSeparators) {
    const TFormatSettings German{".", ","};
    EXPECT_EQ(FormatCount(1234567.0L, German), "1.234.567");
    // The exponent form has one digit before the decimal separator, so only that separator shows.
    EXPECT_EQ(FormatCount(12800000000.0L, German), "1,28E10");
    const TFormatSettings NoGrouping{"", ","};
    EXPECT_EQ(FormatCount(1234567.0L, NoGrouping), "1234567");
    // A separator is a string, not a single char: this one takes several bytes in UTF-8.
    const TFormatSettings NarrowSpace{"\u202f", "."};
    EXPECT_EQ(FormatCount(1234567.0L, NarrowSpace), "1\u202f234\u202f567");
}

// A whole count keeps every digit where FormatCount would take the exponent
// form, with the same groups below.
TEST(FormatCount, WholeCountKeepsEveryDigit) {
    const TFormatSettings German{".", ","};
    // 9999999999 is the largest whole number FormatCount still writes in full, so up to here both
    // functions must agree.
    for (const uint64_t V : {uint64_t{0}, uint64_t{999}, uint64_t{1000}, uint64_t{1234567}, uint64_t{9999999999}})
        EXPECT_EQ(FormatWholeCount(V, German), FormatCount(static_cast<long double>(V), German)) << V;
    EXPECT_EQ(FormatWholeCount(12800000000, German), "12.800.000.000");
    // All 64 bits are set. A detour through double would round this up to
    // 18,446,744,073,709,551,616.
    EXPECT_EQ(FormatWholeCount(UINT64_MAX, TFormatSettings{",", "."}), "18,446,744,073,709,551,615");
    EXPECT_EQ(FormatWholeCount(1234567, TFormatSettings{"", ","}), "1234567");
}

TEST(FormatCount, CommaAndFullStopUnderTheCLocale) {
    // The C locale itself defines no thousands separator, so the comma expected below cannot be
    // copied straight from it.
    std::setlocale(LC_NUMERIC, "C");
    const TFormatSettings S = UserFormatSettings();
    EXPECT_EQ(S.ThousandSeparator, ",");
    EXPECT_EQ(S.DecimalSeparator, ".");
    EXPECT_EQ(FormatCount(12800000000.0L), "1.28E10");
    EXPECT_EQ(FormatCount(1000000.0L), "1,000,000");
}

// Value counts only when Ok is true; the 0 in refused rows is a filler.
struct ParseCase {
    const char* Text;
    bool Ok;
    int32_t Value;
};

// The quotes keep empty and blank inputs visible in a failure message.
std::ostream& operator<<(std::ostream& Out, const ParseCase& C) { return Out << '"' << C.Text << '"'; }

class TryStrToIntTest : public testing::TestWithParam<ParseCase> {};

TEST_P(TryStrToIntTest, ReadsIntegersAndRefusesTheRest) {
    // No row expects 12345, so a refusal that wrote to V, even a 0, would show.
    int32_t V = 12345;
    EXPECT_EQ(TryStrToInt(GetParam().Text, V), GetParam().Ok);
    EXPECT_EQ(V, GetParam().Ok ? GetParam().Value : 12345);  // a refusal leaves Value alone
}

// Decimal input must fit the signed range, but hexadecimal input may fill all 32 bits: $FFFFFFFF
// is read as -1, while $100000000 needs a 33rd bit and is refused. A sign goes before the $
// prefix. Leading spaces are accepted; a leading tab or a trailing space is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryStrToIntTest,
    testing::Values(ParseCase{"4", true, 4}, ParseCase{"  12", true, 12}, ParseCase{"+7", true, 7},
                    ParseCase{"-5", true, -5}, ParseCase{"0", true, 0}, ParseCase{"500", true, 500},
                    ParseCase{"2147483647", true, 2147483647}, ParseCase{"-2147483648", true, INT32_MIN},
                    ParseCase{"$10", true, 16}, ParseCase{"0x1F", true, 31}, ParseCase{"-$10", true, -16},
                    ParseCase{"$FFFFFFFF", true, -1}, ParseCase{"", false, 0}, ParseCase{" ", false, 0},
                    ParseCase{"-", false, 0}, ParseCase{"+", false, 0}, ParseCase{"$", false, 0},
                    ParseCase{"0x", false, 0}, ParseCase{"12 ", false, 0}, ParseCase{"1.5", false, 0},
                    ParseCase{"1,000", false, 0}, ParseCase{"abc", false, 0}, ParseCase{"2147483648", false, 0},
                    ParseCase{"-2147483649", false, 0}, ParseCase{"99999999999", false, 0},
                    ParseCase{"$100000000", false, 0}, ParseCase{"\t5", false, 0}));

// Only the last character decides. In ASCII 'e' (101) is above '.' (46) and gets a full stop; '.'
// itself, '-' (45) and '!' (33) do not. Empty text stays empty.
TEST(ErrorBoxText, AddsAFullStopAfterACharacterThatSortsAfterIt) {
    EXPECT_EQ(ErrorBoxText("Thread creation error: Resource temporarily unavailable"),
              "Thread creation error: Resource temporarily unavailable.");
    EXPECT_EQ(ErrorBoxText("Error: Therad and Message Index not EQU."), "Error: Therad and Message Index not EQU.");
    EXPECT_EQ(ErrorBoxText("Out of memory!"), "Out of memory!");  // '!' sorts before '.'
    EXPECT_EQ(ErrorBoxText("range 1-"), "range 1-");
    EXPECT_EQ(ErrorBoxText(""), "");
}

// Both slash and backslash end the directory part, and .exe is dropped. The first character keeps
// its case, so rbtest stays as it is while RBTEST becomes Rbtest.
TEST(ApplicationTitle, IsTheFileNameLowerCaseAfterItsFirstCharacter) {
    EXPECT_EQ(ApplicationTitle("/usr/local/bin/rbtest"), "rbtest");
    EXPECT_EQ(ApplicationTitle("C:\\Bench\\RbTest.exe"), "Rbtest");
    EXPECT_EQ(ApplicationTitle("./RBTEST"), "Rbtest");
}

TEST(IntToStr, PlainDecimal) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-42), "-42");
    EXPECT_EQ(IntToStr(1000000), "1000000");
    // The smallest value has no positive counterpart in int64_t, so negating it before writing the
    // digits would overflow.
    EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
}

}  // namespace
