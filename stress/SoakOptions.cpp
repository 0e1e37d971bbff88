#include "stress/SoakOptions.h"

#include <cstdint>

#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/Version.h"
#include "platform/CommandLine.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace rbstress {

namespace {

using platform::DecimalNumber;
using platform::Grouped;
using platform::WholeNumber;

int64_t WholeOf(const std::string& Text) { return platform::WholeNumberOf(Text); }
double DecimalOf(const std::string& Text) { return platform::DecimalNumberOf(Text); }

}  // namespace

TSoakParsed ParseSoakOptions(const std::vector<std::string>& Args) {
    TSoakParsed P;
    SoakConfig& C = P.Config;
    // Numbers are taken as text and read after their check, so that CLI11's
    // own conversion (octal after a leading 0, hexadecimal, "nan") never sees
    // them.
    std::string Values = "100000000", Writers = "4", Readers = "4", Length = "16", MinFreeze = "0.1",
                MaxFreeze = "10", Gap = "2", Seed = "1", Seconds = "0", Progress = "1";
    bool NoFreeze = false;

    CLI::App App{"rbsoak: a freeze-injection soak of TkoRingBuffer. W writers and R readers move the values "
                 "through one queue while a separate thread freezes a random worker many times a second. "
                 "Exit codes: 0 every value arrived exactly once and in order; 1 a violation, an error, or "
                 "standard output that could not be written; 2 bad input (nothing runs); 130 or 143 interrupted "
                 "by SIGINT or SIGTERM (the summary so far is printed).\n"
                 "Numbers are plain decimal; --values, which counts values, also takes the exponent form (1e9) "
                 "as rbbench's --links does. Every option is given at most once.",
                 "rbsoak"};
    App.set_help_flag("-h,--help", "This text, then exit");
    App.set_version_flag("--version", "rbsoak " RINGBUFFER_VERSION, "The version, then exit");
    App.add_option("--values", Values,
                   "Values to move over all writers: 1 to 4,294,967,295, e.g. 1e9 (default 1e8); each writer's "
                   "share must fit the bits its number leaves")
        ->type_name("N")
        ->check(WholeNumber(1, UINT32_MAX, true));
    App.add_option("--writers", Writers, "Writer threads: 1 to 128 (default 4)")->type_name("N")->check(WholeNumber(1, 128));
    App.add_option("--readers", Readers, "Reader threads: 1 to 128 (default 4)")->type_name("N")->check(WholeNumber(1, 128));
    App.add_option("--length", Length, "Queue length: 1 to " + Grouped(ringbuffer::MaxLength) + " (default 16)")
        ->type_name("N")
        ->check(WholeNumber(1, ringbuffer::MaxLength));
    App.add_option("--min-freeze-ms", MinFreeze, "Shortest freeze: 0 to 10,000 ms (default 0.1)")
        ->type_name("MS")
        ->check(DecimalNumber(0, MaxFreezeLengthMs));
    App.add_option("--max-freeze-ms", MaxFreeze,
                   "Longest freeze: 0 to 10,000 ms, at least --min-freeze-ms, below --seconds (default 10)")
        ->type_name("MS")
        ->check(DecimalNumber(0, MaxFreezeLengthMs));
    App.add_option("--gap-ms", Gap, "Mean gap between two freezes: 0 to 10,000 ms (default 2)")
        ->type_name("MS")
        ->check(DecimalNumber(0, MaxFreezeLengthMs));
    App.add_option("--seed", Seed, "Seed of the freeze choices: 0 to 9,223,372,036,854,775,807 (default 1)")
        ->type_name("N")
        ->check(WholeNumber(0, INT64_MAX));
    App.add_option("--seconds", Seconds,
                   "Stop sending after this long: 0 (no limit) to 10,000,000 s; the checks cover what was sent "
                   "(default 0)")
        ->type_name("S")
        ->check(DecimalNumber(0, MaxSoakSeconds));
    App.add_option("--progress", Progress, "Seconds between progress lines: 0.1 to 3,600 (default 1)")
        ->type_name("S")
        ->check(DecimalNumber(MinProgressSeconds, MaxProgressSeconds));
    App.add_flag("--no-freeze", NoFreeze, "Run without freezing, for comparison (default off)");

    const platform::TCommandLine Parsed = platform::ParseCommandLine(App, "rbsoak", Args);
    if (Parsed.ExitCode != -1) {
        P.ExitCode = Parsed.ExitCode;
        P.Out = Parsed.Out;
        P.Error = Parsed.Error;
        return P;
    }
    auto Fail = [&P](const std::string& Why) {
        const platform::TCommandLine Refused = platform::Refuse("rbsoak", Why);
        P.ExitCode = Refused.ExitCode;
        P.Error = Refused.Error;
        return P;
    };

    C.Values = static_cast<uint64_t>(WholeOf(Values));
    C.Writers = static_cast<int>(WholeOf(Writers));
    C.Readers = static_cast<int>(WholeOf(Readers));
    C.Length = static_cast<int32_t>(WholeOf(Length));
    C.Freezes.MinFreezeMs = DecimalOf(MinFreeze);
    C.Freezes.MaxFreezeMs = DecimalOf(MaxFreeze);
    C.Freezes.MeanGapMs = DecimalOf(Gap);
    C.Freezes.Seed = static_cast<uint64_t>(WholeOf(Seed));
    C.MaxSeconds = DecimalOf(Seconds);
    C.ProgressSeconds = DecimalOf(Progress);
    C.Freeze = !NoFreeze;

    const uint64_t PerWriter = MaxValuesPerWriter(C.Writers);
    if ((C.Values + static_cast<uint64_t>(C.Writers) - 1) / static_cast<uint64_t>(C.Writers) > PerWriter)
        return Fail("--values: with " + std::to_string(C.Writers) + " writers each can send at most " +
                    Grouped(PerWriter) + " values, so --values can be at most " +
                    Grouped(PerWriter * static_cast<uint64_t>(C.Writers)));
    if (C.Freezes.MinFreezeMs > C.Freezes.MaxFreezeMs)
        return Fail("--min-freeze-ms " + MinFreeze + " is above --max-freeze-ms " + MaxFreeze);
    if (C.Freeze && C.MaxSeconds > 0 && C.Freezes.MaxFreezeMs >= C.MaxSeconds * 1000)
        return Fail("--max-freeze-ms " + MaxFreeze + " is not below --seconds " + Seconds + " (" +
                    platform::ShortestText(C.MaxSeconds * 1000) + " ms)");
    return P;
}

}  // namespace rbstress
