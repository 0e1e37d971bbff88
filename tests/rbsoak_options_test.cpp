// rbsoak's command line as a table: good lines with what they set, bad lines
// with exit code 2 and their one line.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "RingBuffer/Version.h"
#include "stress/SoakOptions.h"

namespace {

using rbstress::ParseSoakOptions;

// Splits on whitespace with no quoting, so a table line cannot hold an argument that itself
// contains a blank. An empty line gives an empty vector, which is how the first row tests the
// defaults. The program's name is not part of the result.
std::vector<std::string> Split(const std::string& Line) {
    std::vector<std::string> Args;
    std::istringstream In(Line);
    for (std::string A; In >> A;) Args.push_back(A);
    return Args;
}

// Only the fields written here are checked by the table, so a new option needs a new piece here
// and in every expected line. Floating-point fields use the stream's default of six significant
// digits: 0.1 prints as 0.1 and 10000 as 10000, but a longer fraction would be rounded before it
// is compared.
std::string Describe(const rbstress::SoakConfig& C) {
    std::ostringstream S;
    S << "v" << C.Values << " W" << C.Writers << " R" << C.Readers << " len" << C.Length << " freeze "
      << C.Freezes.MinFreezeMs << "-" << C.Freezes.MaxFreezeMs << " gap" << C.Freezes.MeanGapMs << " seed"
      << C.Freezes.Seed << " s" << C.MaxSeconds << " p" << C.ProgressSeconds << (C.Freeze ? "" : " nofreeze");
    return S.str();
}

// Both pointers refer to string literals, which live as long as the program, so the test framework
// can copy a case and use it later.
struct Case {
    const char* Line;
    const char* Expected;  // what it sets, or the error line
};
// Shown by the test runner in place of the case's bytes.
void PrintTo(const Case& C, std::ostream* Os) { *Os << C.Line; }

// The plain tests further down share this name without a clash: the instantiated rows are
// registered as Table/SoakLine, a suite of their own, so they may use a different fixture class.
class SoakLine : public testing::TestWithParam<Case> {};

TEST_P(SoakLine, SetsWhatItSaysOrRefusesInOneLine) {
    const auto P = ParseSoakOptions(Split(GetParam().Line));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Describe begins with "v", so a line of settings is not mistaken for an error.
    if (std::string(GetParam().Expected).rfind("rbsoak: ", 0) == 0) {
        EXPECT_EQ(P.ExitCode, 2);
        EXPECT_EQ(P.Error, GetParam().Expected);
        // A refusal must leave standard output empty, as its text belongs in Error alone.
        EXPECT_EQ(P.Out, "");
    } else {
        // -1 means the line was accepted and the run may go on; 0 is kept for --help and
        // --version, which end the program successfully.
        EXPECT_EQ(P.ExitCode, -1) << P.Error;
        // The whole configuration is compared, untouched defaults included, so an option that
        // disturbs another setting fails here too.
        EXPECT_EQ(Describe(P.Config), GetParam().Expected);
    }
}

// Rows are named by position (Line0, Line1), as gtest names allow no blanks or dashes; a row put
// in the middle renames those after it. Limits across options, worked: 3 writers times
// 1,073,741,823 is 3,221,225,469, so 4e9 is refused although it is within the range of --values
// alone. 0e-400 is a true zero, hence no time limit, and a 10,000 ms freeze is accepted beside it.
INSTANTIATE_TEST_SUITE_P(
    Table, SoakLine,
    testing::Values(
        Case{"", "v100000000 W4 R4 len16 freeze 0.1-10 gap2 seed1 s0 p1"},
        Case{"--values 1e9 --writers 8 --readers 2 --length 1", "v1000000000 W8 R2 len1 freeze 0.1-10 gap2 seed1 s0 p1"},
        Case{"--values 2.5e6 --seed 0 --no-freeze", "v2500000 W4 R4 len16 freeze 0.1-10 gap2 seed0 s0 p1 nofreeze"},
        Case{"--values 4294967295 --writers 1", "v4294967295 W1 R4 len16 freeze 0.1-10 gap2 seed1 s0 p1"},
        Case{"--min-freeze-ms 0 --max-freeze-ms 10000 --gap-ms 0.5 --seconds 11 --progress 0.1",
             "v100000000 W4 R4 len16 freeze 0-10000 gap0.5 seed1 s11 p0.1"},
        // Numbers: plain decimal in their ranges, nothing else.
        Case{"--values nan", "rbsoak: --values: 'nan' is not a whole number (see rbsoak --help)"},
        Case{"--values 1e30", "rbsoak: --values: 1e30 is out of range 1 to 4,294,967,295 (see rbsoak --help)"},
        Case{"--values 1.5", "rbsoak: --values: '1.5' is not a whole number (see rbsoak --help)"},
        Case{"--values 0x10", "rbsoak: --values: '0x10' is not a whole number (see rbsoak --help)"},
        Case{"--values 010", "rbsoak: --values: '010' is not a whole number (no leading zeros) (see rbsoak --help)"},
        Case{"--values 0", "rbsoak: --values: 0 is out of range 1 to 4,294,967,295 (see rbsoak --help)"},
        Case{"--writers 0", "rbsoak: --writers: 0 is out of range 1 to 128 (see rbsoak --help)"},
        Case{"--writers 1.5", "rbsoak: --writers: '1.5' is not a whole number (see rbsoak --help)"},
        Case{"--writers 1e1", "rbsoak: --writers: '1e1' is not a whole number (see rbsoak --help)"},
        Case{"--readers 129", "rbsoak: --readers: 129 is out of range 1 to 128 (see rbsoak --help)"},
        Case{"--length 0", "rbsoak: --length: 0 is out of range 1 to 268,435,450 (see rbsoak --help)"},
        Case{"--seed -1", "rbsoak: --seed: -1 is out of range 0 to 9,223,372,036,854,775,807 (see rbsoak --help)"},
        Case{"--max-freeze-ms 1e19", "rbsoak: --max-freeze-ms: 1e19 is out of range 0 to 10,000 (see rbsoak --help)"},
        Case{"--max-freeze-ms 1e6", "rbsoak: --max-freeze-ms: 1e6 is out of range 0 to 10,000 (see rbsoak --help)"},
        Case{"--min-freeze-ms -1", "rbsoak: --min-freeze-ms: -1 is out of range 0 to 10,000 (see rbsoak --help)"},
        Case{"--gap-ms inf", "rbsoak: --gap-ms: 'inf' is not a number (see rbsoak --help)"},
        Case{"--seconds nan", "rbsoak: --seconds: 'nan' is not a number (see rbsoak --help)"},
        Case{"--progress 0", "rbsoak: --progress: 0 is out of range 0.1 to 3,600 (see rbsoak --help)"},
        // Across options.
        Case{"--values 4e9 --writers 3",
             "rbsoak: --values: with 3 writers each can send at most 1,073,741,823 values, so --values can be at "
             "most 3,221,225,469"},
        Case{"--min-freeze-ms 5 --max-freeze-ms 2", "rbsoak: --min-freeze-ms 5 is above --max-freeze-ms 2"},
        Case{"--seconds 1 --max-freeze-ms 1000", "rbsoak: --max-freeze-ms 1000 is not below --seconds 1 (1,000 ms)"},
        // A number too small to tell from 0 would read as 0 (no limit).
        Case{"--seconds 1e-400", "rbsoak: --seconds: '1e-400' is too small: it would read as 0 (see rbsoak --help)"},
        Case{"--seconds 0e-400 --max-freeze-ms 10000", "v100000000 W4 R4 len16 freeze 0.1-10000 gap2 seed1 s0 p1"},
        Case{"--seconds 2e7", "rbsoak: --seconds: 2e7 is out of range 0 to 10,000,000 (see rbsoak --help)"},
        Case{"--seconds 1e400", "rbsoak: --seconds: 1e400 is out of range 0 to 10,000,000 (see rbsoak --help)"},
        // The freezes' shape without freezes.
        Case{"--no-freeze --min-freeze-ms 5", "rbsoak: --min-freeze-ms shapes the freezes, which --no-freeze turns off"},
        Case{"--max-freeze-ms 5 --no-freeze", "rbsoak: --max-freeze-ms shapes the freezes, which --no-freeze turns off"},
        Case{"--no-freeze --gap-ms 1", "rbsoak: --gap-ms shapes the freezes, which --no-freeze turns off"},
        // A flag takes no value; what was typed is echoed with bytes that
        // are not text written out.
        Case{"--no-freeze=0", "rbsoak: --no-freeze takes no value (see rbsoak --help)"},
        Case{"--values 1\xff", "rbsoak: --values: '1\\xff' is not a whole number (see rbsoak --help)"},
        // The CLI11 errors, in one line.
        Case{"--writers", "rbsoak: --writers needs a value (see rbsoak --help)"},
        Case{"--writers 2 --writers 3", "rbsoak: --writers is given more than once (see rbsoak --help)"},
        Case{"--no-freeze --no-freeze", "rbsoak: --no-freeze is given more than once (see rbsoak --help)"},
        Case{"--seed=1 --seed 2", "rbsoak: --seed is given more than once (see rbsoak --help)"},
        Case{"--frobnicate", "rbsoak: unknown option or stray argument: --frobnicate (see rbsoak --help)"}),
    [](const auto& Info) { return "Line" + std::to_string(Info.index); });

// Tiny without an exponent: as small as 1e-400, refused the same way.
TEST(SoakLine, ATinyDecimalIsRefusedAsTooSmall) {
    // One 1 in the 400th decimal place is far below the smallest positive double, about 4.9e-324,
    // so converting it gives 0.
    const std::string Tiny = "0." + std::string(399, '0') + "1";
    const auto P = ParseSoakOptions({"--gap-ms", Tiny});
    EXPECT_EQ(P.ExitCode, 2);
    // The argument is echoed in full, all 402 characters, not shortened.
    EXPECT_EQ(P.Error, "rbsoak: --gap-ms: '" + Tiny + "' is too small: it would read as 0 (see rbsoak --help)");
}

// --help on standard output: every option, and the exit codes the manual
// page (made from it) must list.
TEST(SoakLine, HelpGoesToStandardOutput) {
    const auto P = ParseSoakOptions({"--help"});
    EXPECT_EQ(P.ExitCode, 0);
    std::string H;  // wrapped lines joined, each run of blanks one blank
    // A blank or newline is dropped when the text so far already ends in a blank, and a kept
    // newline becomes a blank. So "could not", a line break and an indent, then "be written" reads
    // as one phrase, and the search does not depend on where the help wraps.
    for (char C : P.Out)
        if ((C != ' ' && C != '\n') || H.empty() || H.back() != ' ') H.push_back(C == '\n' ? ' ' : C);
    // 130 and 143 are 128 plus the signal's number, 2 for SIGINT and 15 for SIGTERM.
    for (const char* Expected : {"--max-freeze-ms", "--version", "130 or 143 interrupted by SIGINT or SIGTERM",
                                 "1 a violation, an error, or standard output that could not be written"})
        EXPECT_NE(H.find(Expected), std::string::npos) << Expected << "\nin\n" << P.Out;
    EXPECT_EQ(P.Error, "");
}

// --version: exit code 0 and the version on standard output.
TEST(SoakLine, VersionPrintsTheLibraryVersion) {
    // A valid option comes first to show that --version still ends the parse with 0 instead of
    // starting a run.
    const auto P = ParseSoakOptions({"--writers", "2", "--version"});
    EXPECT_EQ(P.ExitCode, 0);
    // The three literals are joined at compile time, so the macro must be a string literal. The
    // match is exact, down to the single newline.
    EXPECT_EQ(P.Out, "rbsoak " RINGBUFFER_VERSION "\n");
    EXPECT_EQ(P.Error, "");
}

}  // namespace
