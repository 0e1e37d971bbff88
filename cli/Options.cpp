#include "cli/Options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "peers/Peers.h"
#include "peers/ValueCheck.h"
#include "platform/Numbers.h"
#include "platform/Text.h"
#include "RingBuffer/Version.h"

namespace rbbench {

namespace {

std::string Grouped(int64_t N) { return platform::FormatCount(static_cast<long double>(N), {",", "."}); }

// A whole number in plain decimal within Low..High, or the reason why not.
std::string CheckCount(const std::string& Text, int64_t Low, int64_t High, int64_t* Value = nullptr) {
    int64_t N = 0;
    std::string Why = platform::ParseWholeNumber(Text, Low, High, N);
    if (Why.empty() && Value != nullptr) *Value = N;
    return Why;
}

// Checks the text and hands CLI11 the number in its plain form, so that its
// own conversion (which reads a leading 0 as octal) sees only that.
CLI::Validator Count(int64_t Low, int64_t High) {
    return CLI::Validator(
        [Low, High](std::string& Text) {
            int64_t N = 0;
            std::string Why = CheckCount(Text, Low, High, &N);
            if (Why.empty()) Text = std::to_string(N);
            return Why;
        },
        "", "");
}

// A decimal number within Low..High, or the reason why not.
std::string CheckNumber(const std::string& Text, double Low, double High, double& Value) {
    return platform::ParseDecimal(Text, Low, High, Value);
}

// RATE,MAX_MS
std::string CheckFreeze(const std::string& Text, TFreezeSetting* Setting = nullptr) {
    const size_t Comma = Text.find(',');
    if (Comma == std::string::npos || Text.find(',', Comma + 1) != std::string::npos)
        return "'" + Text + "' is not RATE,MAX_MS (two numbers and a comma, e.g. 50,10)";
    TFreezeSetting S;
    std::string Why = CheckNumber(Text.substr(0, Comma), MinRate, MaxRate, S.Rate);
    if (!Why.empty()) return "RATE " + Why;
    Why = CheckNumber(Text.substr(Comma + 1), MinMaxMs, MaxMaxMs, S.MaxMs);
    if (!Why.empty()) return "MAX_MS " + Why;
    if (Setting != nullptr) *Setting = S;
    return {};
}

std::string JoinNames() {
    std::string S;
    for (const auto& N : peers::Names()) S += (S.empty() ? "" : ", ") + N;
    return S;
}

// Whether Path can be written, without leaving a file behind that was not there.
std::string CheckWritable(const std::string& Path) {
    struct stat Info {};
    const bool Existed = ::stat(Path.c_str(), &Info) == 0;
    if (Existed && S_ISDIR(Info.st_mode)) return "cannot write " + Path + ": it is a directory";
    {
        std::ofstream Probe(Path, std::ios::app);
        if (!Probe) return "cannot write " + Path + ": " + std::strerror(errno);
    }
    if (!Existed) std::remove(Path.c_str());
    return {};
}

// Words of Text in lines of at most Width characters, each after Indent.
std::string Wrap(const std::string& Text, size_t Indent, size_t Width) {
    std::string Out, Line;
    size_t At = 0;
    while (At < Text.size()) {
        const size_t Space = Text.find(' ', At);
        const std::string Word = Text.substr(At, Space == std::string::npos ? std::string::npos : Space - At);
        At = Space == std::string::npos ? Text.size() : Space + 1;
        if (!Line.empty() && Indent + Line.size() + 1 + Word.size() > Width) {
            Out += std::string(Indent, ' ') + Line + "\n";
            Line.clear();
        }
        Line += (Line.empty() ? "" : " ") + Word;
    }
    if (!Line.empty()) Out += std::string(Indent, ' ') + Line + "\n";
    return Out;
}

// The help: the description, then every option with its description (which
// gives its default and limits), wrapped to 80 columns.
std::string HelpText(const CLI::App& App) {
    std::string H;
    const std::string About = App.get_description();
    for (size_t At = 0; At < About.size();) {
        const size_t End = std::min(About.find('\n', At), About.size());
        H += Wrap(About.substr(At, End - At), 0, 80);
        At = End + 1;
    }
    H += "\nUsage: rbbench [OPTIONS]\n\nOptions:\n";
    constexpr size_t Column = 24;
    for (const CLI::Option* O : App.get_options()) {
        std::string Name = "  " + O->get_name(false, true);
        if (O->get_type_size() != 0) Name += " " + O->get_type_name();
        std::string Text = Wrap(O->get_description(), Column, 80);
        if (Name.size() + 1 < Column)
            Text.replace(0, Name.size(), Name);
        else
            Text = Name + "\n" + Text;
        H += Text;
    }
    return H;
}

// One line for a CLI11 error.
std::string Describe(const CLI::ParseError& E) {
    std::string What = E.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&E) != nullptr) {
        const size_t Colon = What.find(':');
        const std::string Option = What.substr(0, Colon);
        if (What.find("missing") != std::string::npos) return Option + " needs a value";
        if (What.find("At Most") != std::string::npos) return Option + " is given more than once";
    }
    return What;
}

}  // namespace

TParsed ParseOptions(const std::vector<std::string>& Args) {
    TParsed P;
    TOptions& O = P.Options;
    std::string Freeze;

    CLI::App App(
        "rbbench: the queue test bench's run without a window. W writer threads each insert 1..N into one "
        "queue, R reader threads remove until every writer is done and the queue is empty; the log lines (one "
        "per thread, the totals, the common bandwith) are those of the window's run.\n"
        "Exit codes: 0 done, 1 a check failed or a run could not start, 2 bad input (nothing runs).",
        "rbbench");
    App.set_help_flag("-h,--help", "This text, then exit");
    App.set_version_flag("--version", "rbbench " RINGBUFFER_VERSION, "The version, then exit");
    App.allow_extras();  // reported below, in one line
    const std::string Links = Grouped(MaxLinks), Length = Grouped(MaxLength);
    App.add_option("--writers", O.Settings.WritersCount, "Writer threads: 1 to 128 (default 4)")
        ->type_name("N")
        ->transform(Count(1, MaxThreads));
    App.add_option("--readers", O.Settings.ReadersCount, "Reader threads: 1 to 128 (default 1)")
        ->type_name("N")
        ->transform(Count(1, MaxThreads));
    App.add_option("--length", O.Settings.RingBufferLength,
                   "The queue's length in values: 1 to " + Length + " (default 1,000)")
        ->type_name("N")
        ->transform(Count(1, MaxLength));
    App.add_option("--links", O.Settings.LinksPerWriter,
                   "Values each writer sends: 1 to " + Links + " (default 1,000,000)")
        ->type_name("N")
        ->transform(Count(1, MaxLinks));
    App.add_option("--repeat", O.Repeat,
                   "Runs (with --compare: rounds over every queue): 1 to " + std::to_string(MaxRepeat) +
                       " (default 1); more than one adds the median, minimum and maximum")
        ->type_name("K")
        ->transform(Count(1, MaxRepeat));
    App.add_option("--json", O.JsonPath,
                   "Also writes every run's settings and figures, the machine and the build to FILE as JSON "
                   "(schema: cli/README.md) (default: none)")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](std::string& Path) { return Path.empty() ? std::string("an empty value is not a file name") : ""; },
            "", ""));
    App.add_flag("--verify", O.Verify,
                 "Readers check every value: each writer's values arrive exactly once and each reader sees "
                 "them in the writer's order; a failed check is reported and the exit code is 1. Writer "
                 "identity takes the values' high bits, which limits --links to 33,554,431 with 65 to 128 "
                 "writers (default off)");
    auto* Queue = App.add_option("--queue", O.Queue, "The queue: " + JoinNames() + " (default ours)")
                      ->type_name("NAME")
                      ->check(CLI::Validator(
                          [](std::string& Name) {
                              for (const auto& N : peers::Names())
                                  if (N == Name) return std::string();
                              return "unknown queue '" + Name + "'; the queues are " + JoinNames();
                          },
                          "", ""));
    App.add_flag("--compare", O.Compare,
                 "Runs every queue, interleaved, --repeat rounds, and prints a table: median and min - max "
                 "throughput, ratio to ours, and with --verify and --freeze their findings (default off; "
                 "not with --queue)")
        ->excludes(Queue);
    App.add_option("--freeze", Freeze,
                   "Freezes a random writer or reader RATE times per second for 0.1 to MAX_MS ms each (a signal "
                   "whose handler blocks) and counts stretches over MAX_MS/2 without a value removed while "
                   "another thread of the frozen one's kind was running. RATE 0.1 to 10,000, MAX_MS 1 to "
                   "10,000 (default off)")
        ->type_name("RATE,MAX_MS")
        ->check(CLI::Validator([](std::string& Text) { return CheckFreeze(Text); }, "", ""));

    std::vector<std::string> Reversed(Args.rbegin(), Args.rend());  // CLI11 takes them last first
    try {
        App.parse(Reversed);
    } catch (const CLI::CallForHelp&) {
        P.ExitCode = 0;
        P.Out = HelpText(App);
        return P;
    } catch (const CLI::CallForVersion& V) {
        P.ExitCode = 0;
        P.Out = std::string(V.what()) + "\n";
        return P;
    } catch (const CLI::ParseError& E) {
        P.ExitCode = 2;
        P.Error = "rbbench: " + Describe(E) + " (see rbbench --help)";
        return P;
    }

    auto Fail = [&P](const std::string& Why) {
        P.ExitCode = 2;
        P.Error = "rbbench: " + Why;
        return P;
    };
    if (const auto Extras = App.remaining(); !Extras.empty()) {
        std::string List;
        for (const auto& E : Extras) List += (List.empty() ? "" : " ") + E;
        return Fail((Extras.size() == 1 ? "unknown option or stray argument: " : "unknown options or stray arguments: ") +
                    List + " (see rbbench --help)");
    }
    if (!Freeze.empty()) {
        TFreezeSetting S;
        CheckFreeze(Freeze, &S);
        O.Freeze = S;
    }
    const auto& S = O.Settings;
    if (O.Verify && !peers::TValueCode::For(S.WritersCount, S.LinksPerWriter)) {
        const int64_t Max = peers::TValueCode::MaxLinksFor(S.WritersCount);
        return Fail("--verify: with " + std::to_string(S.WritersCount) + " writers the values keep " +
                    std::to_string(peers::TValueCode::For(S.WritersCount, 1)->SeqBits()) +
                    " bits for the sequence numbers, so --links can be at most " + Grouped(Max));
    }
    if (!O.Compare) {
        peers::WithName(O.Queue, [&](auto Tag) {
            using Q = typename decltype(Tag)::type;
            const peers::Fit F = Q::FitFor(S.RingBufferLength, S.WritersCount);
            if (!F.Runs())
                Fail("--queue " + O.Queue + " cannot run with --length " + std::to_string(S.RingBufferLength) +
                     " and --writers " + std::to_string(S.WritersCount) + ": " + F.Note);
        });
        if (P.ExitCode != -1) return P;
    }
    if (App.count("--json") > 0 && O.JsonPath.empty())
        return Fail("--json: an empty value is not a file name (see rbbench --help)");
    if (!O.JsonPath.empty()) {
        const std::string Why = CheckWritable(O.JsonPath);
        if (!Why.empty()) return Fail("--json: " + Why);
    }
    return P;
}

}  // namespace rbbench
