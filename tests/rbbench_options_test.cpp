// rbbench's command line as a table: good lines with what they set, bad lines
// with exit code 2 and their one line on standard error, and --help.
#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Bench.h"
#include "cli/Options.h"
#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/SplitRingBuffer.h"
#include "RingBuffer/Version.h"
#include "cli/clock/Clock.h"

// The queues of this build, as rbbench lists them: oneTBB's is not built for
// Windows, the split layout not for 32-bit x86.
#if RB_HAS_SPLIT_LAYOUT
#define OUR_NAMES "ours, ours-split"
#else
// The names are string literals, not a run-time list, so the macros below can join them to their
// neighbours at compile time. A table of const char* expectations needs that.
#define OUR_NAMES "ours"
#endif
#if RB_PEER_TBB
// The order counts as much as the names: the bad lines compare the error for an unknown queue
// character by character, and the --help test searches for this same text. A queue added to
// rbbench, dropped or moved has to be changed here too, in both branches.
#define QUEUE_NAMES OUR_NAMES ", vyukov, atomic_queue, boost, tbb, moodycamel, mutex"
#else
// The same list without tbb. With the choice above there are four possible texts, and each
// expectation takes the one that fits the build it is compiled in.
#define QUEUE_NAMES OUR_NAMES ", vyukov, atomic_queue, boost, moodycamel, mutex"
#endif

// The queues across processes (--processes), as rbbench lists them.
#define PROCESS_QUEUE_NAMES "ours, posixmq, boostipc, robustmutex, vyukovshm"

namespace {

using rbbench::ParseOptions;
using rbbench::TOptions;

// Cuts a line at white space, as a shell does for plain words, but knows no quotes or escapes. An
// argument that is empty or holds a blank or a line break cannot be written in the tables; the
// tests for those hand ParseOptions a vector of their own.
std::vector<std::string> Split(const std::string& Line) {
    std::vector<std::string> Args;
    // The stream skips leading and repeated white space, so no empty argument comes out, and the
    // empty line gives an empty vector: rbbench called with no arguments.
    std::istringstream In(Line);
    // The loop ends when an extraction finds no further word. "--writers 2" gives two arguments,
    // "--writers=16" stays one, so the tables can test both ways of giving a value.
    for (std::string A; In >> A;) Args.push_back(A);
    return Args;
}

// What a good line sets, as one text, so that a case names what it expects.
std::string Describe(const TOptions& O) {
    // The text has a fixed head (writers, readers, length, links, repeat, queue) and a tail with
    // whatever differs from the defaults. The tail's order is that of the statements here, not of
    // the command line: "--freeze 50,10 --json out.json" reads "json=out.json freeze=50,10". Since
    // the result is compared whole, an option that changes some other setting shows up as text too
    // many.
    std::ostringstream S;
    // With --compare the queue's name gives way to the word "compare", so what Queue holds in that
    // case is not checked by the tables.
    S << "W" << O.Settings.WritersCount << " R" << O.Settings.ReadersCount << " len" << O.Settings.RingBufferLength
      << " N" << O.Settings.LinksPerWriter << " x" << O.Repeat << " " << (O.Compare ? "compare" : O.Queue)
      << (O.Verify ? " verify" : "") << (O.JsonPath.empty() ? "" : " json=" + O.JsonPath);
    // Written before the precision is raised, so with the stream's usual six significant digits.
    // That is enough for the limits: 0.1 and 10000 come out as typed, and 0.5e1 as 5.
    if (O.Freeze) S << " freeze=" << O.Freeze->Rate << "," << O.Freeze->MaxMs;
    // The default stays unwritten, so "--pin none" must read the same as a line without --pin.
    if (O.Pin != rbbench::TPin::None) S << " pin=" << rbbench::PinName(O.Pin);
    // Also set without --latency on the line: "--rate 50k" expects "latency" here, while
    // "--processes --rate 1k" expects it missing.
    if (O.Latency) S << " latency";
    // A count of 0 stands for no ping-pong. It cannot be asked for, as the option's range starts
    // at 1.
    if (O.PingPong > 0) S << " pingpong=" << O.PingPong;
    // Here 0 can be typed, and "--busy 0" must give the same text as no --busy.
    if (O.Busy > 0) S << " busy=" << O.Busy;
    // 100 repeats the default that --help states. Should the default change, every good line
    // without --settle would gain a " settle=" and fail. 0 is a real setting, not "none", and is
    // written as "settle=0".
    if (O.SettleMs != 100) S << " settle=" << O.SettleMs;
    // Rates are floating-point numbers, and with six digits 1500000 would print as 1.5e+06. Twelve
    // digits keep the largest rate, 1000000000, in plain form. The setting stays on the stream, so
    // it also covers the sweep's rates below.
    S << std::setprecision(12);
    // 0 means no offered load. With "--sweep rate=..." this field is expected to stay 0, and the
    // rates appear in the sweep's part alone.
    if (O.Rate > 0) S << " rate=" << O.Rate;
    // "all" is the default, so "--freeze-who all" leaves no trace in the text, and an unexpected
    // change to writers or readers does.
    if (O.FreezeWho != rbbench::TFreezeWho::All) S << " freeze-who=" << rbbench::FreezeWhoName(O.FreezeWho);
    // The watchdog is written whenever processes are on, default or not, since it means nothing
    // without them. Plain "--processes" therefore expects "watchdog=10".
    if (O.Processes) S << " processes watchdog=" << O.WatchdogSeconds;
    // One value per call is the default, so "--batch 1" reads like a line without --batch.
    if (O.Settings.Batch != 1) S << " batch=" << O.Settings.Batch;
    // A sweep does not change the head of the text: "--sweep writers=1,2,4 readers=2" still begins
    // "W4 R1", the single settings, and the swept values follow after "sweep".
    if (O.Sweep) {
        // Writes one axis as NAME=a,b,c: the first value follows "=", the others ",". It takes the
        // stream by reference because it adds to the same text. An empty axis would show as a bare
        // name and so fail the comparison rather than vanish.
        auto List = [&S](const char* Name, const std::vector<int32_t>& V) {
            S << " " << Name;
            for (size_t I = 0; I < V.size(); ++I) S << (I == 0 ? "=" : ",") << V[I];
        };
        S << " sweep";
        // These three axes are written whether they were swept or not. One that was not swept has
        // to hold the single setting: "--sweep length=16,1024 --readers 3" expects "W=4 R=3
        // L=16,1024". This checks that the parser fills every axis a run would loop over.
        List("W", O.Sweep->Writers);
        List("R", O.Sweep->Readers);
        List("L", O.Sweep->Lengths);
        // The rates are left out when they are just the single setting, to keep the other sweeps'
        // expectations short. Without any rate the list is {0}, equal to {O.Rate}, and nothing is
        // written. With "rate=1k" it is {1000} against {0}, so even one swept rate appears.
        if (O.Sweep->Rates != std::vector<double>{O.Rate})  // the one offered load (0: none) unless swept
            for (size_t I = 0; I < O.Sweep->Rates.size(); ++I) S << (I == 0 ? " rate=" : ",") << O.Sweep->Rates[I];
        // The same for batches: "--batch 8 --sweep writers=1,2" has the list {8} and the setting
        // 8, so "B" is missing and "batch=8" stands before "sweep". A sweep over the single value
        // 1 would leave no trace either, as 1 is the default.
        if (O.Sweep->Batches != std::vector<int32_t>{O.Settings.Batch}) List("B", O.Sweep->Batches);
    }
    return S.str();
}

// One row of the good table. It holds plain pointers and owns nothing, which is enough because the
// rows are built from string literals that live as long as the program.
struct GoodCase {
    // The arguments without the program's name, cut apart by Split.
    const char* Line;
    // The text Describe must give, not an echo of the line: defaults that were not typed are part
    // of it.
    const char* Sets;
};
// Shown by the test runner in place of the case's bytes.
void PrintTo(const GoodCase& C, std::ostream* Os) { *Os << C.Line; }

// Needs no state of its own; it ties the test body to its parameter type. The body runs for each
// row of the table below, and on Linux also for the rows with --processes.
class GoodLine : public testing::TestWithParam<GoodCase> {};

// The lines are parsed as for a process that may use CPUs 0 and 1.
TEST_P(GoodLine, SetsWhatItSays) {
    // The CPUs are passed in rather than asked of the machine, so that "--pin split", which needs
    // two, is accepted even where the tests run on one CPU.
    const auto P = ParseOptions(Split(GetParam().Line), {0, 1});
    // -1 is the parser's sign for "go on and run", as opposed to the exit codes 0, 1 and 2. The
    // check does not stop the test, so a failing row also shows its error and what was set.
    EXPECT_EQ(P.ExitCode, -1) << P.Error;
    EXPECT_EQ(P.Error, "");
    // A comparison of the whole text, so a new part in Describe that is written by default has to
    // be added to every row.
    EXPECT_EQ(Describe(P.Options), GetParam().Sets);
}

// The --verify rows sit right at the edge. A value's bits are shared between its writer and its
// sequence number: 128 writers leave 25 bits, and 2^25 - 1 = 33,554,431 is the most links. From 33
// writers on 26 bits remain, good for 67,108,863; with 32 there is room for the full 100,000,000,
// so there the option's own limit decides. Cases are named by their index, because a command line
// has characters that GoogleTest does not allow in a test name; a row put in the middle renames
// those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodLine,
    testing::Values(
        // The window's defaults.
        GoodCase{"", "W4 R1 len1000 N1000000 x1 ours"},
        // The window's limits, both ends.
        GoodCase{"--writers 1 --readers 1 --length 1 --links 1", "W1 R1 len1 N1 x1 ours"},
        GoodCase{"--writers 128 --readers 128 --length 100000000 --links 100000000",
                 "W128 R128 len100000000 N100000000 x1 ours"},
        GoodCase{"--writers=16 --readers=16", "W16 R16 len1000 N1000000 x1 ours"},
        GoodCase{"--repeat 1000 --compare", "W4 R1 len1000 N1000000 x1000 compare"},
        GoodCase{"--queue moodycamel --verify", "W4 R1 len1000 N1000000 x1 moodycamel verify"},
        GoodCase{"--freeze 50,10 --json out.json", "W4 R1 len1000 N1000000 x1 ours json=out.json freeze=50,10"},
        GoodCase{"--freeze 0.1,1 --compare", "W4 R1 len1000 N1000000 x1 compare freeze=0.1,1"},
        GoodCase{"--freeze 10000,10000", "W4 R1 len1000 N1000000 x1 ours freeze=10000,10000"},
        GoodCase{"--freeze 1e1,0.5e1 --writers 10", "W10 R1 len1000 N1000000 x1 ours freeze=10,5"},
        // --verify at the edge of what the values' bits hold.
        GoodCase{"--verify --writers 128 --links 33554431", "W128 R1 len1000 N33554431 x1 ours verify"},
        GoodCase{"--verify --writers 32 --links 100000000", "W32 R1 len1000 N100000000 x1 ours verify"},
        // A peer that changes the length runs, and says so in its output.
        GoodCase{"--queue atomic_queue --length 1", "W4 R1 len1 N1000000 x1 atomic_queue"},
        // --compare runs with a length some peers cannot do: its table says so.
        GoodCase{"--compare --length 1", "W4 R1 len1 N1000000 x1 compare"},
        // Placement, latency, ping-pong, load, sweeps.
        GoodCase{"--pin split --latency", "W4 R1 len1000 N1000000 x1 ours pin=split latency"},
        GoodCase{"--pin spread --busy 128", "W4 R1 len1000 N1000000 x1 ours pin=spread busy=128"},
        GoodCase{"--pin none --busy 1", "W4 R1 len1000 N1000000 x1 ours busy=1"},
        GoodCase{"--busy 0", "W4 R1 len1000 N1000000 x1 ours"},  // the JSON's 0: none
        GoodCase{"--settle 0", "W4 R1 len1000 N1000000 x1 ours settle=0"},
        GoodCase{"--settle 10000", "W4 R1 len1000 N1000000 x1 ours settle=10000"},
        // Counts of values take the exponent form, as rbsoak's --values.
        GoodCase{"--links 1e3 --pingpong 2.5e6", "W4 R1 len1000 N1000 x1 ours pingpong=2500000"},
        GoodCase{"--links 1E8", "W4 R1 len1000 N100000000 x1 ours"},
        GoodCase{"--pingpong 1 --compare --pin split", "W4 R1 len1000 N1000000 x1 compare pin=split pingpong=1"},
        GoodCase{"--pingpong 100000000", "W4 R1 len1000 N1000000 x1 ours pingpong=100000000"},
        // ping-pong has one writer per queue: vyukov's limit on writers does not apply.
        GoodCase{"--latency --writers 128 --links 33554431", "W128 R1 len1000 N33554431 x1 ours latency"},
        GoodCase{"--sweep writers=1,2,4 readers=2 --compare",
                 "W4 R1 len1000 N1000000 x1 compare sweep W=1,2,4 R=2 L=1000"},
        GoodCase{"--sweep length=16,1024 --readers 3", "W4 R3 len1000 N1000000 x1 ours sweep W=4 R=3 L=16,1024"},
        GoodCase{"--sweep readers=1 writers=128,1 length=1 --repeat 3",
                 "W4 R1 len1000 N1000000 x3 ours sweep W=128,1 R=1 L=1"},
        // Offered load: k and M, decimals, the limits; it implies --latency.
        GoodCase{"--rate 50k", "W4 R1 len1000 N1000000 x1 ours latency rate=50000"},
        GoodCase{"--rate 1.5M --compare --pin split --repeat 3 --busy 2",
                 "W4 R1 len1000 N1000000 x3 compare pin=split latency busy=2 rate=1500000"},
        GoodCase{"--rate 1", "W4 R1 len1000 N1000000 x1 ours latency rate=1"},
        GoodCase{"--rate 1000M", "W4 R1 len1000 N1000000 x1 ours latency rate=1000000000"},
        GoodCase{"--rate 2500 --freeze 50,10 --freeze-who writers",
                 "W4 R1 len1000 N1000000 x1 ours freeze=50,10 latency rate=2500 freeze-who=writers"},
        GoodCase{"--freeze 50,10 --freeze-who readers", "W4 R1 len1000 N1000000 x1 ours freeze=50,10 freeze-who=readers"},
        GoodCase{"--freeze 50,10 --freeze-who all", "W4 R1 len1000 N1000000 x1 ours freeze=50,10"},
        GoodCase{"--sweep rate=1k,2.5k,1M writers=2",
                 "W4 R1 len1000 N1000000 x1 ours latency sweep W=2 R=1 L=1000 rate=1000,2500,1000000"},
        // Values per call: the limits, a batch longer than the queue and
        // than the links (it inserts what fits), with the instruments; the
        // sweep's axis, alone and with others.
        GoodCase{"--batch 1", "W4 R1 len1000 N1000000 x1 ours"},
        GoodCase{"--batch 1000000 --length 10 --links 100", "W4 R1 len10 N100 x1 ours batch=1000000"},
        GoodCase{"--batch 32 --compare --verify --latency --rate 10k --freeze 50,10",
                 "W4 R1 len1000 N1000000 x1 compare verify freeze=50,10 latency rate=10000 batch=32"},
        GoodCase{"--compare --sweep batch=1,8,32,128", "W4 R1 len1000 N1000000 x1 compare sweep W=4 R=1 L=1000 B=1,8,32,128"},
        GoodCase{"--batch 8 --sweep writers=1,2", "W4 R1 len1000 N1000000 x1 ours batch=8 sweep W=1,2 R=1 L=1000"},
        GoodCase{"--sweep writers=2 readers=2 length=64 rate=1k batch=1000000",
                 "W4 R1 len1000 N1000000 x1 ours latency sweep W=2 R=2 L=64 rate=1000 B=1000000"}),
    [](const auto& Info) { return "Line" + std::to_string(Info.index); });

// One row of the bad table, again made of pointers to literals.
struct BadCase {
    // A line may hold more than one thing to refuse; the row then also fixes which of them is
    // reported.
    const char* Line;
    // Complete from "rbbench: " on, but without the line end, which BenchMain adds when it prints.
    // Not every message closes with the hint at --help, so the hint is part of what a row checks.
    const char* Error;  // the one line on standard error
};
// Shown by the test runner in place of the case's bytes.
void PrintTo(const BadCase& C, std::ostream* Os) { *Os << C.Line; }

// A type apart from GoodLine because its rows carry an error instead of settings. It too is
// instantiated twice, with the second set below for --processes.
class BadLine : public testing::TestWithParam<BadCase> {};

// What the parser settled before it met the fault is not looked at: after exit code 2 the options
// carry no promise here, only the code and the two texts do.
TEST_P(BadLine, ExitsWithCode2AndOneLine) {
    // The same two CPUs as for the good lines, so that no row is refused for want of a CPU instead
    // of for the reason it names.
    const auto P = ParseOptions(Split(GetParam().Line), {0, 1});
    EXPECT_EQ(P.ExitCode, 2);
    EXPECT_EQ(P.Error, GetParam().Error);
    // The comparison above cannot tell whether the expected text itself is one line. This check
    // does, so a row whose message was written with a line break fails even if the parser agrees
    // with it.
    EXPECT_EQ(P.Error.find('\n'), std::string::npos);
    // Out is what would go to standard output, as for --help. It has to stay empty so that a
    // script reading rbbench's output gets nothing from a bad call.
    EXPECT_EQ(P.Out, "");
}

// Some rows need arithmetic or order. The large sweep has 11 x 10 x 11 = 1,210 settings, above the
// limit of 1,000, though each axis is fine alone. "rate=1k,1000" is a repeat because the values
// are compared after parsing, not as typed. Ping-pong with vyukov reports "--writers 1", not the
// default 4, as it has one writer per queue. A pair that excludes each other is named in one fixed
// order, whichever came first on the line. The --json rows reach the file system: they rely on
// /nonexistent-dir being absent.
INSTANTIATE_TEST_SUITE_P(
    Table, BadLine,
    testing::Values(
        BadCase{"--writers 0", "rbbench: --writers: 0 is out of range 1 to 128 (see rbbench --help)"},
        BadCase{"--writers 129", "rbbench: --writers: 129 is out of range 1 to 128 (see rbbench --help)"},
        BadCase{"--readers -1", "rbbench: --readers: -1 is out of range 1 to 128 (see rbbench --help)"},
        BadCase{"--readers +1", "rbbench: --readers: '+1' is not a whole number (see rbbench --help)"},
        BadCase{"--length 100000001",
                "rbbench: --length: 100000001 is out of range 1 to 100,000,000 (see rbbench --help)"},
        BadCase{"--links 99999999999999999999",
                "rbbench: --links: 99999999999999999999 is out of range 1 to 100,000,000 (see rbbench --help)"},
        BadCase{"--links abc", "rbbench: --links: 'abc' is not a whole number (see rbbench --help)"},
        BadCase{"--links 1.5", "rbbench: --links: '1.5' is not a whole number (see rbbench --help)"},
        BadCase{"--links 1e9", "rbbench: --links: 1e9 is out of range 1 to 100,000,000 (see rbbench --help)"},
        BadCase{"--writers 1e1", "rbbench: --writers: '1e1' is not a whole number (see rbbench --help)"},
        BadCase{"--links 0x10", "rbbench: --links: '0x10' is not a whole number (see rbbench --help)"},
        BadCase{"--links 1,000", "rbbench: --links: '1,000' is not a whole number (see rbbench --help)"},
        // Plain decimal only: a leading 0 is no octal (CLI11 would read 010 as 8).
        BadCase{"--writers 010",
                "rbbench: --writers: '010' is not a whole number (no leading zeros) (see rbbench --help)"},
        BadCase{"--writers 0177",
                "rbbench: --writers: '0177' is not a whole number (no leading zeros) (see rbbench --help)"},
        BadCase{"--links 08", "rbbench: --links: '08' is not a whole number (no leading zeros) (see rbbench --help)"},
        BadCase{"--length 010",
                "rbbench: --length: '010' is not a whole number (no leading zeros) (see rbbench --help)"},
        BadCase{"--repeat 010",
                "rbbench: --repeat: '010' is not a whole number (no leading zeros) (see rbbench --help)"},
        BadCase{"--readers 1.0", "rbbench: --readers: '1.0' is not a whole number (see rbbench --help)"},
        BadCase{"--freeze 050,10",
                "rbbench: --freeze: RATE '050' is not a number (no leading zeros) (see rbbench --help)"},
        BadCase{"--freeze 50,nan", "rbbench: --freeze: MAX_MS 'nan' is not a number (see rbbench --help)"},
        BadCase{"--freeze 0x10,10", "rbbench: --freeze: RATE '0x10' is not a number (see rbbench --help)"},
        BadCase{"--repeat 0", "rbbench: --repeat: 0 is out of range 1 to 1,000 (see rbbench --help)"},
        BadCase{"--writers", "rbbench: --writers needs a value (see rbbench --help)"},
        BadCase{"--writers 2 --writers 3", "rbbench: --writers is given more than once (see rbbench --help)"},
        BadCase{"--frobnicate", "rbbench: unknown option or stray argument: --frobnicate (see rbbench --help)"},
        BadCase{"7 --verify 8", "rbbench: unknown options or stray arguments: 7 8 (see rbbench --help)"},
        BadCase{"--queue lmax",
                "rbbench: --queue: unknown queue 'lmax'; the queues are " QUEUE_NAMES " (see rbbench --help)"},
        BadCase{"--compare --queue boost", "rbbench: --queue excludes --compare (see rbbench --help)"},
        BadCase{"--queue vyukov --length 1",
                "rbbench: --queue vyukov cannot run with --length 1 and --writers 4: needs length >= 2: with one "
                "cell a full cell looks free"},
        BadCase{"--queue boost --length 70000",
                "rbbench: --queue boost cannot run with --length 70000 and --writers 4: length above 65534 (a "
                "fixed-size pool has at most 65535 nodes, one of them the dummy)"},
        BadCase{"--verify --writers 128 --links 33554432",
                "rbbench: --verify: with 128 writers the values keep 25 bits for the sequence numbers, so --links "
                "can be at most 33,554,431"},
        BadCase{"--verify --writers 33 --links 100000000",
                "rbbench: --verify: with 33 writers the values keep 26 bits for the sequence numbers, so --links "
                "can be at most 67,108,863"},
        BadCase{"--json", "rbbench: --json needs a value (see rbbench --help)"},
        BadCase{"--json /nonexistent-dir/out.json",
                "rbbench: --json: cannot write /nonexistent-dir/out.json: No such file or directory"},
        BadCase{"--json /", "rbbench: --json: cannot write /: it is a directory"},
        BadCase{"--freeze 50", "rbbench: --freeze: '50' is not RATE,MAX_MS (two numbers and a comma, e.g. 50,10) "
                               "(see rbbench --help)"},
        BadCase{"--freeze 50,10,3", "rbbench: --freeze: '50,10,3' is not RATE,MAX_MS (two numbers and a comma, "
                                    "e.g. 50,10) (see rbbench --help)"},
        BadCase{"--freeze 0,10", "rbbench: --freeze: RATE 0 is out of range 0.1 to 10,000 (see rbbench --help)"},
        BadCase{"--freeze 50,0.5", "rbbench: --freeze: MAX_MS 0.5 is out of range 1 to 10,000 (see rbbench --help)"},
        BadCase{"--freeze fast,10", "rbbench: --freeze: RATE 'fast' is not a number (see rbbench --help)"},
        BadCase{"--freeze 50,inf", "rbbench: --freeze: MAX_MS 'inf' is not a number (see rbbench --help)"},
        BadCase{"--pin", "rbbench: --pin needs a value (see rbbench --help)"},
        BadCase{"--pin sideways", "rbbench: --pin: 'sideways' is not none, split or spread (see rbbench --help)"},
        BadCase{"--pin Split", "rbbench: --pin: 'Split' is not none, split or spread (see rbbench --help)"},
        BadCase{"--latency --writers 128 --links 33554432",
                "rbbench: --latency: with 128 writers the values keep 25 bits for the sequence numbers, so --links "
                "can be at most 33,554,431"},
        BadCase{"--pingpong 0", "rbbench: --pingpong: 0 is out of range 1 to 100,000,000 (see rbbench --help)"},
        BadCase{"--pingpong 100000001",
                "rbbench: --pingpong: 100000001 is out of range 1 to 100,000,000 (see rbbench --help)"},
        BadCase{"--pingpong 2.5e-1", "rbbench: --pingpong: '2.5e-1' is not a whole number (see rbbench --help)"},
        BadCase{"--pingpong 10 --latency", "rbbench: --latency excludes --pingpong (see rbbench --help)"},
        BadCase{"--pingpong 10 --freeze 50,10", "rbbench: --freeze excludes --pingpong (see rbbench --help)"},
        BadCase{"--pingpong 10 --verify", "rbbench: --verify excludes --pingpong (see rbbench --help)"},
        BadCase{"--pingpong 10 --sweep writers=1", "rbbench: --pingpong excludes --sweep (see rbbench --help)"},
        BadCase{"--pingpong 10 --queue vyukov --length 1",
                "rbbench: --queue vyukov cannot run with --length 1 and --writers 1: needs length >= 2: with one "
                "cell a full cell looks free"},
        BadCase{"--settle -1", "rbbench: --settle: -1 is out of range 0 to 10,000 (see rbbench --help)"},
        BadCase{"--settle 10001", "rbbench: --settle: 10001 is out of range 0 to 10,000 (see rbbench --help)"},
        BadCase{"--busy -1", "rbbench: --busy: -1 is out of range 0 to 128 (see rbbench --help)"},
        BadCase{"--busy 129", "rbbench: --busy: 129 is out of range 0 to 128 (see rbbench --help)"},
        // One rule for every option: given at most once, flags and lists too.
        BadCase{"--verify --verify", "rbbench: --verify is given more than once (see rbbench --help)"},
        BadCase{"--sweep writers=1 --sweep readers=2",
                "rbbench: --sweep is given more than once (see rbbench --help)"},
        BadCase{"--json=a.json --json b.json", "rbbench: --json is given more than once (see rbbench --help)"},
        BadCase{"--compare --latency --compare", "rbbench: --compare is given more than once (see rbbench --help)"},
        BadCase{"--busy four", "rbbench: --busy: 'four' is not a whole number (see rbbench --help)"},
        BadCase{"--sweep", "rbbench: --sweep needs a value (see rbbench --help)"},
        BadCase{"--sweep writers", "rbbench: --sweep: 'writers' is not writers=LIST, readers=LIST, length=LIST, "
                                   "rate=LIST or batch=LIST (e.g. writers=1,2,4) (see rbbench --help)"},
        BadCase{"--sweep threads=1,2", "rbbench: --sweep: 'threads=1,2' is not writers=LIST, readers=LIST, "
                                       "length=LIST, rate=LIST or batch=LIST (e.g. writers=1,2,4) (see rbbench --help)"},
        BadCase{"--sweep writers=1,,2",
                "rbbench: --sweep: writers: an empty value is not a whole number (see rbbench --help)"},
        BadCase{"--sweep writers=", "rbbench: --sweep: writers: an empty value is not a whole number (see rbbench "
                                    "--help)"},
        BadCase{"--sweep readers=1,129",
                "rbbench: --sweep: readers: 129 is out of range 1 to 128 (see rbbench --help)"},
        BadCase{"--sweep length=0", "rbbench: --sweep: length: 0 is out of range 1 to 100,000,000 (see rbbench --help)"},
        BadCase{"--sweep writers=1 writers=2", "rbbench: --sweep: writers is given more than once"},
        BadCase{"--sweep writers=1,1,2", "rbbench: --sweep: writers: 1 is named twice (see rbbench --help)"},
        BadCase{"--sweep writers=1 readers=1 length=1 writers=2",
                "rbbench: --sweep: writers is given more than once"},
        BadCase{"--sweep writers=1 7", "rbbench: --sweep: '7' is not writers=LIST, readers=LIST, length=LIST, "
                                       "rate=LIST or batch=LIST (e.g. writers=1,2,4) (see rbbench --help)"},
        // Offered load: none, negative, beyond what the clock can tell apart,
        // malformed, with ping-pong.
        BadCase{"--rate 0", "rbbench: --rate: '0' is out of range 1 to 1,000,000,000 values per second per writer "
                            "(a send time needs at least a nanosecond of its own) (see rbbench --help)"},
        BadCase{"--rate -5k", "rbbench: --rate: '-5k' is out of range 1 to 1,000,000,000 values per second per "
                              "writer (a send time needs at least a nanosecond of its own) (see rbbench --help)"},
        BadCase{"--rate 1001M", "rbbench: --rate: '1001M' is out of range 1 to 1,000,000,000 values per second per "
                                "writer (a send time needs at least a nanosecond of its own) (see rbbench --help)"},
        BadCase{"--rate 0.5", "rbbench: --rate: '0.5' is out of range 1 to 1,000,000,000 values per second per "
                              "writer (a send time needs at least a nanosecond of its own) (see rbbench --help)"},
        BadCase{"--rate 5G", "rbbench: --rate: '5G' is not a rate (values per second, e.g. 50000, 50k or 1.5M) "
                             "(see rbbench --help)"},
        BadCase{"--rate k", "rbbench: --rate: 'k' is not a rate (values per second, e.g. 50000, 50k or 1.5M) "
                            "(see rbbench --help)"},
        BadCase{"--rate 5K", "rbbench: --rate: '5K' is not a rate (values per second, e.g. 50000, 50k or 1.5M) "
                             "(see rbbench --help)"},
        BadCase{"--rate 5k --pingpong 100", "rbbench: --pingpong excludes --rate (see rbbench --help)"},
        BadCase{"--sweep rate=1k,1000", "rbbench: --sweep: rate: 1000 is named twice (see rbbench --help)"},
        BadCase{"--sweep rate=0", "rbbench: --sweep: rate: '0' is out of range 1 to 1,000,000,000 values per second "
                                  "per writer (a send time needs at least a nanosecond of its own) (see rbbench "
                                  "--help)"},
        BadCase{"--freeze-who writers", "rbbench: --freeze-who requires --freeze (see rbbench --help)"},
        BadCase{"--freeze 50,10 --freeze-who others",
                "rbbench: --freeze-who: 'others' is not writers, readers or all (see rbbench --help)"},
        BadCase{"--sweep length=16,1 --queue vyukov",
                "rbbench: --queue vyukov cannot run with --length 1 and --writers 4: needs length >= 2: with one "
                "cell a full cell looks free"},
        // Values per call: none, negative, above the limit, not a plain
        // whole number, with ping-pong; the sweep's axis likewise.
        BadCase{"--batch 0", "rbbench: --batch: 0 is out of range 1 to 1,000,000 (see rbbench --help)"},
        BadCase{"--batch -8", "rbbench: --batch: -8 is out of range 1 to 1,000,000 (see rbbench --help)"},
        BadCase{"--batch 1000001", "rbbench: --batch: 1000001 is out of range 1 to 1,000,000 (see rbbench --help)"},
        BadCase{"--batch 1e3", "rbbench: --batch: '1e3' is not a whole number (see rbbench --help)"},
        BadCase{"--batch 08", "rbbench: --batch: '08' is not a whole number (no leading zeros) (see rbbench --help)"},
        BadCase{"--batch", "rbbench: --batch needs a value (see rbbench --help)"},
        BadCase{"--batch 8 --batch 8", "rbbench: --batch is given more than once (see rbbench --help)"},
        BadCase{"--batch 8 --pingpong 10", "rbbench: --batch excludes --pingpong (see rbbench --help)"},
        BadCase{"--sweep batch=0", "rbbench: --sweep: batch: 0 is out of range 1 to 1,000,000 (see rbbench --help)"},
        BadCase{"--sweep batch=8,1000001",
                "rbbench: --sweep: batch: 1000001 is out of range 1 to 1,000,000 (see rbbench --help)"},
        BadCase{"--sweep batch=8,8", "rbbench: --sweep: batch: 8 is named twice (see rbbench --help)"},
        BadCase{"--sweep batch=1 batch=8", "rbbench: --sweep: batch is given more than once"},
        BadCase{"--sweep writers=1,33 --verify --links 100000000",
                "rbbench: --verify: with 33 writers the values keep 26 bits for the sequence numbers, so --links "
                "can be at most 67,108,863"},
        BadCase{"--sweep writers=1,2,3,4,5,6,7,8,9,10,11 readers=1,2,3,4,5,6,7,8,9,10 length=1,2,3,4,5,6,7,8,9,10,11",
                "rbbench: --sweep: 1,210 settings; at most 1,000"},
        // An axis both swept and set on its own.
        BadCase{"--sweep rate=1k --rate 2k",
                "rbbench: --sweep rate=... and --rate cannot go together: the sweep sets the rate"},
        BadCase{"--sweep writers=1,2 --writers 4",
                "rbbench: --sweep writers=... and --writers cannot go together: the sweep sets the writers"},
        BadCase{"--readers 2 --sweep writers=1 readers=1,2",
                "rbbench: --sweep readers=... and --readers cannot go together: the sweep sets the readers"},
        BadCase{"--sweep length=16,32 --length=64",
                "rbbench: --sweep length=... and --length cannot go together: the sweep sets the length"},
        BadCase{"--sweep batch=1,8 --batch 8",
                "rbbench: --sweep batch=... and --batch cannot go together: the sweep sets the batch"},
        // A flag takes no value, whatever the value.
        BadCase{"--verify=0", "rbbench: --verify takes no value (see rbbench --help)"},
        BadCase{"--verify=1", "rbbench: --verify takes no value (see rbbench --help)"},
        BadCase{"--verify=garbage", "rbbench: --verify takes no value (see rbbench --help)"},
        BadCase{"--compare=0 --queue boost", "rbbench: --compare takes no value (see rbbench --help)"},
        BadCase{"--latency= --writers 2", "rbbench: --latency takes no value (see rbbench --help)"},
        // --json's value is a file name, never the next option or "-".
        BadCase{"--json --verify", "rbbench: --json: '--verify' is an option, not a file name (a file of that name "
                                   "is ./--verify) (see rbbench --help)"},
        BadCase{"--json -", "rbbench: --json: '-' is not a file name (standard output is /dev/stdout) (see rbbench "
                            "--help)"},
        BadCase{"--json=-x.json", "rbbench: --json: '-x.json' is an option, not a file name (a file of that name "
                                  "is ./-x.json) (see rbbench --help)"},
        // What was typed is echoed with bytes that are not text written out.
        BadCase{"--pin \xff\x01", "rbbench: --pin: '\\xff\\x01' is not none, split or spread (see rbbench --help)"}),
    [](const auto& Info) { return "Line" + std::to_string(Info.index); });

// --processes: what runs over processes takes, and what it refuses (the
// instruments that live in one process's memory, the busy threads a fork
// must not meet); the queues of each kind are known only with it or without.
#if defined(__linux__)
INSTANTIATE_TEST_SUITE_P(
    Processes, GoodLine,
    testing::Values(GoodCase{"--processes", "W4 R1 len1000 N1000000 x1 ours processes watchdog=10"},
                    GoodCase{"--processes --compare --verify --pin split --repeat 3 --watchdog 1",
                             "W4 R1 len1000 N1000000 x3 compare verify pin=split processes watchdog=1"},
                    GoodCase{"--watchdog 3600 --processes --pingpong 1e3",
                             "W4 R1 len1000 N1000000 x1 ours pingpong=1000 processes watchdog=3600"},
                    GoodCase{"--processes --sweep writers=1,2 --settle 0",
                             "W4 R1 len1000 N1000000 x1 ours settle=0 processes watchdog=10 sweep W=1,2 R=1 L=1000"},
                    // Values per call over processes, as between threads.
                    GoodCase{"--processes --batch 1", "W4 R1 len1000 N1000000 x1 ours processes watchdog=10"},
                    GoodCase{"--processes --compare --verify --batch 1000000 --length 10",
                             "W4 R1 len10 N1000000 x1 compare verify processes watchdog=10 batch=1000000"},
                    GoodCase{"--processes --sweep batch=1,8,32 writers=1,2",
                             "W4 R1 len1000 N1000000 x1 ours processes watchdog=10 sweep W=1,2 R=1 L=1000 B=1,8,32"},
                    // An offered load over processes: the ages only, its calls not timed (no --latency).
                    GoodCase{"--processes --rate 1k", "W4 R1 len1000 N1000000 x1 ours rate=1000 processes watchdog=10"},
                    GoodCase{"--processes --batch 8 --rate 1k",
                             "W4 R1 len1000 N1000000 x1 ours rate=1000 processes watchdog=10 batch=8"},
                    GoodCase{"--processes --sweep rate=1k,2k",
                             "W4 R1 len1000 N1000000 x1 ours processes watchdog=10 sweep W=4 R=1 L=1000 rate=1000,2000"}),
    [](const auto& Info) { return "Line" + std::to_string(Info.index); });
#endif

// The first rows run on every platform, also where --processes itself is refused. There
// "--processes --latency" must still report the two options that exclude each other, and
// "--processes --watchdog 0" the range, so these checks have to come before the one for the
// platform. The instantiation's name, Processes, goes in front of the test names and keeps Line0
// here apart from Line0 of the first table.
INSTANTIATE_TEST_SUITE_P(
    Processes, BadLine,
    testing::Values(
        BadCase{"--processes --latency", "rbbench: --latency excludes --processes (see rbbench --help)"},
        BadCase{"--processes --freeze 50,10", "rbbench: --freeze excludes --processes (see rbbench --help)"},
        BadCase{"--processes --busy 1", "rbbench: --busy excludes --processes (see rbbench --help)"},
        // Batches over processes: still not with the instruments of one
        // process's memory, nor with the one value of a ping-pong.
        BadCase{"--processes --batch 8 --latency", "rbbench: --latency excludes --processes (see rbbench --help)"},
        BadCase{"--processes --batch 8 --pingpong 10", "rbbench: --batch excludes --pingpong (see rbbench --help)"},
        BadCase{"--watchdog 5", "rbbench: --watchdog requires --processes (see rbbench --help)"},
        BadCase{"--processes --watchdog 0", "rbbench: --watchdog: 0 is out of range 1 to 3,600 (see rbbench --help)"},
        BadCase{"--processes --watchdog 3601",
                "rbbench: --watchdog: 3601 is out of range 1 to 3,600 (see rbbench --help)"},
#if defined(__linux__)
        // The values carry their writer under --rate also where it does not imply --latency.
        BadCase{"--processes --rate 1k --writers 128 --links 33554432",
                "rbbench: --rate: with 128 writers the values keep 25 bits for the sequence numbers, so --links "
                "can be at most 33,554,431"},
        BadCase{"--processes --sweep rate=1k writers=1,128 --links 33554432",
                "rbbench: --rate: with 128 writers the values keep 25 bits for the sequence numbers, so --links "
                "can be at most 33,554,431"},
        BadCase{"--processes --queue vyukov", "rbbench: --queue: unknown queue 'vyukov'; the queues are " PROCESS_QUEUE_NAMES
                                              " (with --processes) (see rbbench --help)"},
#else
        BadCase{"--processes", "rbbench: --processes: writers and readers as processes run on Linux only"},
        BadCase{"--processes --pingpong 10", "rbbench: --processes: writers and readers as processes run on Linux only"},
#endif
        // A queue across processes is no queue of a thread run.
        BadCase{"--queue posixmq",
                "rbbench: --queue: unknown queue 'posixmq'; the queues are " QUEUE_NAMES " (see rbbench --help)"}),
    [](const auto& Info) { return "Line" + std::to_string(Info.index); });

// --pin split on a process that may use one CPU: refused, like any bad input.
TEST(BenchMain, SplitOnOneCpuIsRefused) {
    // The CPU is number 5, not 0 or 1, so that the message can show both the count of CPUs and the
    // number of the one allowed without the two being mistaken for each other.
    const auto P = ParseOptions({"--pin", "split"}, {5});
    EXPECT_EQ(P.ExitCode, 2);
    // "may use 1" is the count and "CPU 5" the list. The text gives no hint at --help, since the
    // fault lies in where the process may run, not in how the option was written.
    EXPECT_EQ(P.Error,
              "rbbench: --pin split needs at least 2 CPUs, one for the writers and one for the readers; this process "
              "may use 1 (CPU 5)");
    // The other two ways to place threads get by with one CPU: spread goes round a list of one,
    // and none places nothing. Both must be accepted, so the refusal belongs to split and not to
    // --pin as such.
    EXPECT_EQ(ParseOptions({"--pin", "spread"}, {5}).ExitCode, -1);
    EXPECT_EQ(ParseOptions({"--pin", "none"}, {5}).ExitCode, -1);
}

// Nothing runs on bad input: no log line, exit code 2, the one line on
// standard error, and no JSON file left behind.
TEST(BenchMain, BadInputRunsNothing) {
    // A file name used by this test alone, so that it cannot meet the file of another test that
    // runs at the same time.
    const std::string Json = testing::TempDir() + "rbbench_options_test_none.json";
    // Clears what an earlier, failed run may have left; otherwise the check at the end would find
    // that old file. The result is ignored, as there is usually nothing to remove.
    std::remove(Json.c_str());
    std::ostringstream Out, Err;
    // The good --json comes before the bad --writers, so the parser has seen a usable file name by
    // the time it refuses the line. That makes the check for the file at the end worth something.
    EXPECT_EQ(rbbench::BenchMain({"--json", Json, "--writers", "0"}, Out, Err), 2);
    EXPECT_EQ(Out.str(), "");
    // The same message as in the table, now with the line end that BenchMain puts after it. With
    // the empty Out above, this is all the program says.
    EXPECT_EQ(Err.str(), "rbbench: --writers: 0 is out of range 1 to 128 (see rbbench --help)\n");
    // Opened for reading, which does not create the file, so a null result means that it is not
    // there.
    EXPECT_EQ(std::fopen(Json.c_str(), "r"), nullptr);
}

// The counter's rate could not be measured (no sane bracket): nothing runs,
// one line, exit code 1, no JSON; not figures at a made-up rate.
TEST(BenchMain, NoSaneCounterRateRunsNothing) {
    // Again a name of its own, different from that of the test above, so the two do not disturb
    // each other.
    const std::string Json = testing::TempDir() + "rbbench_options_test_nocounter.json";
    // As above: a file left from an earlier run would make the last check fail for no fault of
    // this one.
    std::remove(Json.c_str());
    std::ostringstream Out, Err;
    // Takes the place of the real measurement and reports a rate of 0, which stands for "not
    // measured". A real counter cannot be made to fail on demand, so the failure is handed in
    // through BenchMain's last parameter.
    const auto Failed = []() noexcept { return lockfree::TCounterFacts{0, 0}; };
    // The line itself is good and the run it asks for small, so the exit code can come only from
    // the failed measurement. It is 1, a run that could not start, and not 2, which is kept for
    // bad input.
    EXPECT_EQ(rbbench::BenchMain({"--links", "100", "--writers", "1", "--json", Json}, Out, Err, false, nullptr, Failed),
              1);
    // Not even a heading may appear: the rate has to be checked before the first output, or a
    // reader would see the start of a table that has no figures.
    EXPECT_EQ(Out.str(), "");
    EXPECT_EQ(Err.str(),
              "rbbench: the time-stamp counter's rate against the steady clock could not be measured (no bracket "
              "was sane); nothing ran\n");
    // The file name was valid here, so a JSON file without a run behind it would be a result that
    // never was. The file must not be there even though the options were accepted.
    EXPECT_EQ(std::fopen(Json.c_str(), "r"), nullptr);
}

// --help: exit code 0, on standard output, every option with its default and
// its limits.
TEST(BenchMain, HelpListsEveryOptionWithItsDefaultAndLimits) {
    // Both streams are captured, because the test is also about which of them the text goes to:
    // help that was asked for is output, not an error.
    std::ostringstream Out, Err;
    EXPECT_EQ(rbbench::BenchMain({"--help"}, Out, Err), 0);
    EXPECT_EQ(Err.str(), "");
    // Wrapped lines joined, so that a phrase may span two lines.
    std::string H;
    {
        std::istringstream Lines(Out.str());
        // 24 blanks is the indent of an option's description. A line that begins with them
        // continues the one before; the entries' first lines have the option's name within those
        // columns.
        const std::string Indent(24, ' ');
        for (std::string Line; std::getline(Lines, Line);) {
            // rfind with position 0 looks for the indent at the very start of the line and nowhere
            // else, so it is a test for a prefix that does not search the rest.
            const bool Wrapped = Line.rfind(Indent, 0) == 0;
            // A continued line is joined with one blank, any other begins a new line in H. "The
            // queue: ours," followed by an indented "vyukov" becomes "The queue: ours, vyukov",
            // and the expected phrase is found wherever the help was wrapped.
            H += Wrapped ? ' ' : '\n';
            // Copies from behind the indent for a continued line and from the start for any other.
            // Without the cut, 24 blanks would stand in the middle of a phrase.
            H.append(Line, Wrapped ? Indent.size() : 0);
        }
    }
    // Each phrase is looked up on its own, in no order, so a short one such as "(default: none)"
    // proves that it stands somewhere, not beside which option. Where a name and its description
    // form one phrase, the blanks count: "--writers N" and its padding make 22 characters, as
    // "--queue NAME" and its shorter padding do, so the column is checked as well.
    for (const char* Expected :
         {"--writers N           Writer threads: 1 to 128 (default 4)",
          "--readers N           Reader threads: 1 to 128 (default 1)",
          "--length N            The queue's length in values: 1 to 100,000,000 (default 1,000)",
          "--links N             Values each writer sends: 1 to 100,000,000, e.g. 1e6 (default 1,000,000)",
          "--repeat K            Runs (with --compare: rounds over every queue): 1 to 1000 (default 1)",
          "--json FILE", "(default: none)", "--verify", "limits --links to 33,554,431 with 65 to 128 writers (default off)",
          "--queue NAME          The queue: " QUEUE_NAMES " (default ours)",
          "--compare", "(default off; not with --queue)", "--freeze RATE,MAX_MS",
          "RATE 0.1 to 10,000, MAX_MS 1 to 10,000 (default off)", "--pin HOW", "spread (round-robin over them) (default none)",
          "--latency", "with the same limit on --links (default off)", "--pingpong N",
          "N 1 to 100,000,000, e.g. 1e6 (default off)", "--settle MS", "(default 100, the window's)", "--busy K",
          "0 (none) to 128 (default 0)", "--sweep AXIS", "--batch N", "Values per call",
          "With --latency a call's time is the whole call's, a value's age its own",
          "with --rate a batch goes when its last value is due",
          "1 to 1,000,000; longer than the queue inserts what fits (default 1)", "--processes", "Writers and readers as processes (Linux only)",
          "With --rate the ages from the schedule are taken as between threads",
          "Not with --latency, --freeze, --freeze-who or --busy (default off)", "--watchdog SECONDS",
          "1 to 3,600 (default 10)",
          "--version",
          "at most 1,000 settings (default off)", "-h,--help"})
        EXPECT_NE(H.find(Expected), std::string::npos) << Expected << "\nin\n" << H;
    // The exit codes, which the manual page (made from --help) lists.
    std::string Flat;  // every run of blanks and line ends one blank
    // Keeps a character unless it is a blank or line end that follows a blank. A line end is
    // stored as a blank, so one look at the last character covers both. "a", a line end, two
    // blanks and "b" become "a b". The test for an empty Flat comes before back(), which must not
    // be called on an empty string.
    for (char C : Out.str())
        if ((C != ' ' && C != '\n') || Flat.empty() || Flat.back() != ' ') Flat.push_back(C == '\n' ? ' ' : C);
    // Looked up in Flat rather than H, so it does not matter how far the section's lines are
    // indented. The codes are the ones the tests here rely on: 0 for help and version, 1 for the
    // failed measurement, 2 for bad input.
    for (const char* Expected :
         {"Exit codes: 0 done; 1 a check failed, a run could not start, the time-stamp counter's rate could not be "
          "measured, or standard output or the JSON file could not be written; 2 bad input (nothing runs); 130 or "
          "143 interrupted by SIGINT or SIGTERM"})
        EXPECT_NE(Flat.find(Expected), std::string::npos) << Expected << "\nin\n" << Out.str();
    // Reads the original output again, because H and Flat have lost the line breaks that the width
    // is measured by.
    std::istringstream Lines(Out.str());
    // 80 is the width of a common terminal. The size is that of the line without its line end, so
    // a line of exactly 80 characters passes. The check does not stop at the first long line, so
    // one run shows them all.
    for (std::string Line; std::getline(Lines, Line);) EXPECT_LE(Line.size(), 80u) << Line;
}

// --version: exit code 0 and the version of project() on standard output,
// whatever else is on the line.
TEST(BenchMain, VersionPrintsTheLibraryVersion) {
    // The vectors are spelled out with their type so that the outer braces make a list of two
    // command lines. The second has a good option before --version, to show that it is not run.
    for (const std::vector<std::string>& Args : {std::vector<std::string>{"--version"},
                                                 std::vector<std::string>{"--writers", "2", "--version"}}) {
        // New streams for each command line, or the second comparison would see the version twice.
        std::ostringstream Out, Err;
        EXPECT_EQ(rbbench::BenchMain(Args, Out, Err), 0);
        // RINGBUFFER_VERSION is a string literal that the compiler joins with its neighbours. The
        // comparison is of the whole output, so the run that "--writers 2" would otherwise start
        // must leave nothing there.
        EXPECT_EQ(Out.str(), "rbbench " RINGBUFFER_VERSION "\n");
        EXPECT_EQ(Err.str(), "");
    }
}

// The counter's rate is measured once per process: rbbench's figures and
// JSON take the calibration's, so the floor of the calibrated wait and every
// ns figure rest on one rate.
TEST(BenchMain, TakesTheCounterRateOfTheCalibration) {
    std::ostringstream Out, Err;
    // A real run, kept short with 100 links and one thread on each side. It passes no measurement
    // of its own, unlike the test with the failed rate, so BenchMain uses its default. If the run
    // fails, the rates below have nothing to say, hence ASSERT.
    ASSERT_EQ(rbbench::BenchMain({"--links", "100", "--writers", "1", "--readers", "1"}, Out, Err), 0) << Err.str();
    const lockfree::TCounterFacts Calibrated = ringbuffer::CalibrationFacts().Counter;
    // Two failed measurements would both hold 0 and compare equal, and the test would pass without
    // having shown anything. So a real rate is demanded first.
    ASSERT_GT(Calibrated.TicksPerNs, 0);
    // Exact equality is meant. Two separate measurements of the same counter would differ a little
    // in their last digits, so equal figures show that one measurement is shared; a tolerance
    // would hide a second one.
    EXPECT_EQ(rbbench::CounterFacts().TicksPerNs, Calibrated.TicksPerNs);
    // The other half of the facts has to come from the same measurement too, not just the rate.
    EXPECT_EQ(rbbench::CounterFacts().StepTicks, Calibrated.StepTicks);
}

}  // namespace

namespace {

// A line break typed into a value is written out: the error stays one line.
TEST(BenchMain, ALineBreakInAValueIsWrittenOut) {
    std::ostringstream Out, Err;
    // The argument is given directly as one string. In a table row Split would cut it at the line
    // break into "1" and "2", and the test would be about a stray argument instead.
    EXPECT_EQ(rbbench::BenchMain({"--links", "1\n2"}, Out, Err), 2);
    // In the message the break is a backslash and the letter n, two characters; the only real line
    // end is the one that closes the line. Whoever reads standard error line by line thus gets the
    // whole error in one piece.
    EXPECT_EQ(Err.str(), "rbbench: --links: '1\\n2' is not a whole number (see rbbench --help)\n");
    EXPECT_EQ(Out.str(), "");
}

// An empty file name, as the shell passes --json '': refused, not a run
// that writes nothing.
TEST(BenchMain, EmptyJsonNameIsRefused) {
    // Split cannot produce an empty argument, so this case cannot stand in the table of bad lines.
    // The CPUs are left to the parameter's default, as nothing here depends on them.
    const auto P = ParseOptions({"--json", ""});
    EXPECT_EQ(P.ExitCode, 2);
    // The wording differs from that of a bare "--json", which "needs a value": here a value was
    // given, and it is empty. The two cases must stay apart in the parser.
    EXPECT_EQ(P.Error, "rbbench: --json: an empty value is not a file name (see rbbench --help)");
}

}  // namespace
