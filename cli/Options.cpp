/*
 * Turns rbbench's command line into a TParsed: the options of a run, or a refusal with its message
 * and exit code. CLI11 first checks each option's text through the validators and rules out
 * forbidden pairs. The code after the parse then converts the options held as text, applies what
 * one option implies for another, fills in the sweep's grid and refuses combinations that only
 * show once all values are known. The Check helpers return an empty string for good input and the
 * reason otherwise. Some run twice, first as validators that drop the value, then again to store
 * it.
 */
#include "cli/Options.h"
#include "cli/ProcessQueues.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "peers/Peers.h"
#include "peers/ValueCheck.h"
#include "peers/Waiting.h"
#include "platform/CommandLine.h"
#include "platform/Numbers.h"
#include "platform/Affinity.h"
#include "platform/ReplaceFile.h"
#include "platform/Text.h"
#include "RingBuffer/Version.h"

namespace rbbench {

namespace {

using platform::Grouped;

// A whole number in plain decimal within Low..High, or the reason why not.
std::string CheckCount(const std::string& Text, int64_t Low, int64_t High, int64_t* Value = nullptr) {
    // Value is written only when the text passed, so on a refusal the caller's variable keeps what
    // it had.
    int64_t N = 0;
    std::string Why = platform::ParseWholeNumber(Text, Low, High, N);
    if (Why.empty() && Value != nullptr) *Value = N;
    return Why;
}

// A decimal number within Low..High, or the reason why not.
std::string CheckNumber(const std::string& Text, double Low, double High, double& Value) {
    return platform::ParseDecimal(Text, Low, High, Value);
}

// RATE,MAX_MS
std::string CheckFreeze(const std::string& Text, TFreezeSetting* Setting = nullptr) {
    // Exactly one comma may stand in the text. With 50,10 the comma is at index 2, so Rate is read
    // from "50" and MaxMs from "10"; 50 alone or 50,10,5 is refused here, before either number is
    // parsed.
    const size_t Comma = Text.find(',');
    if (Comma == std::string::npos || Text.find(',', Comma + 1) != std::string::npos)
        return "'" + Text + "' is not RATE,MAX_MS (two numbers and a comma, e.g. 50,10)";
    // Both numbers go into a local first, so a bad MAX_MS after a good RATE leaves the caller's
    // setting untouched.
    TFreezeSetting S;
    std::string Why = CheckNumber(Text.substr(0, Comma), MinRate, MaxRate, S.Rate);
    if (!Why.empty()) return "RATE " + Why;
    Why = CheckNumber(Text.substr(Comma + 1), MinMaxMs, MaxMaxMs, S.MaxMs);
    if (!Why.empty()) return "MAX_MS " + Why;
    if (Setting != nullptr) *Setting = S;
    return {};
}

// One axis of --sweep: KEY=N,N,... with KEY writers, readers, length, rate or batch.
std::string CheckSweepAxis(const std::string& Text, TSweep* Sweep = nullptr) {
    // Without an equals sign Eq is npos and Key becomes the whole text. A bare "writers" would
    // then match a key, so the condition below has to test Eq as well.
    const size_t Eq = Text.find('=');
    const std::string Key = Text.substr(0, Eq);
    if (Eq == std::string::npos ||
        (Key != "writers" && Key != "readers" && Key != "length" && Key != "rate" && Key != "batch"))
        return "'" + Text +
               "' is not writers=LIST, readers=LIST, length=LIST, rate=LIST or batch=LIST (e.g. writers=1,2,4)";
    // The upper limit for a whole-number axis; writers and readers share MaxThreads. For rate the
    // value is not used, as ParseOfferedRate does its own checking.
    const int64_t High = Key == "length" ? MaxLength : Key == "batch" ? MaxBatch : MaxThreads;
    std::vector<int32_t> Values;
    std::vector<double> Rates;
    for (size_t At = Eq + 1;;) {
        // For the last item find gives npos, which min turns into the text's length. With
        // writers=1,2 the first item runs from 8 to the comma at 9, the second from 10 to the end
        // at 11, and the loop stops there. A trailing comma leads to one more round with an empty
        // item, which goes to the parser like any other.
        const size_t Comma = std::min(Text.find(',', At), Text.size());
        const std::string Item = Text.substr(At, Comma - At);
        if (Key == "rate") {
            double R = 0;
            const std::string Why = ParseOfferedRate(Item, R);
            if (!Why.empty()) return Key + ": " + Why;
            // Duplicates are found by the parsed number, not by the spelling, so two ways of
            // writing the same rate count as one value named twice.
            if (std::find(Rates.begin(), Rates.end(), R) != Rates.end()) return Key + ": " + Item + " is named twice";
            Rates.push_back(R);
        } else {
            int64_t N = 0;
            const std::string Why = CheckCount(Item, 1, High, &N);
            if (!Why.empty()) return Key + ": " + Why;
            if (std::find(Values.begin(), Values.end(), N) != Values.end())
                return Key + ": " + std::to_string(N) + " is named twice";
            Values.push_back(static_cast<int32_t>(N));
        }
        if (Comma == Text.size()) break;
        At = Comma + 1;
    }
    // As a validator the function gets no Sweep and sees one axis at a time. Only the later call,
    // which collects all axes into one TSweep, can notice that an axis came twice.
    if (Sweep != nullptr) {
        if (Key == "rate") {
            if (!Sweep->Rates.empty()) return Key + " is given more than once";
            Sweep->Rates = Rates;
            return {};
        }
        // Key was checked above, so what is left for the last branch is length. The loop has
        // stored at least one value by now, which is why an empty axis can stand for one not given
        // yet.
        auto& Axis = Key == "writers"   ? Sweep->Writers
                     : Key == "readers" ? Sweep->Readers
                     : Key == "batch"   ? Sweep->Batches
                                        : Sweep->Lengths;
        if (!Axis.empty()) return Key + " is given more than once";
        Axis = Values;
    }
    return {};
}

// The separator goes in front of a name only once S holds something, so an empty list gives an
// empty string and no comma is left at the end.
std::string Join(const std::vector<std::string>& Names) {
    std::string S;
    for (const auto& N : Names) S += (S.empty() ? "" : ", ") + N;
    return S;
}
std::string JoinNames() { return Join(peers::Names()); }

}  // namespace

// Over processes the answer comes from the process queues' own lookup. Between threads WithName
// hands the lambda a tag carrying the queue's type, and the answer is that type's compile-time
// CanWait; if the lambda is not called, the result stays false.
bool QueueCanWait(const std::string& Name, bool Processes) {
    if (Processes) return ProcessQueueCanWait(Name);
    bool Can = false;
    peers::WithName(Name, [&](auto Tag) { Can = peers::CanWait<typename decltype(Tag)::type>; });
    return Can;
}

const char* FreezeWhoName(TFreezeWho Who) {
    return Who == TFreezeWho::Writers ? "writers" : Who == TFreezeWho::Readers ? "readers" : "all";
}

// Uses the CPUs this process may run on. The overload below takes the list as an argument, so its
// placement check can be given a different set of CPUs.
TParsed ParseOptions(const std::vector<std::string>& Args) { return ParseOptions(Args, platform::AllowedCpus()); }

// The order of the steps after the parse matters: implied settings such as Latency and the sweep's
// defaults must be in place before the grid is built and checked. The caller tells a refusal by
// P.ExitCode, where -1 means that nothing has ended the parsing.
TParsed ParseOptions(const std::vector<std::string>& Args, const std::vector<int>& Cpus) {
    TParsed P;
    TOptions& O = P.Options;
    // These locals hold option text that CLI11 cannot store in TOptions directly. Their validators
    // only accept or refuse; the values are converted after the parse, where an empty string
    // stands for an option not given.
    std::string Freeze;
    std::string Pin = "none";
    std::vector<std::string> Sweep;
    std::string Rate, FreezeWho;
    // --queue's names depend on --processes, which CLI11 may meet after it.
    const bool OverProcesses =
        ProcessesSupported() && std::find(Args.begin(), Args.end(), "--processes") != Args.end();
    // The --queue validator captures this list by reference, so it has to live as long as App is
    // used for parsing.
    const std::vector<std::string> QueueNames = OverProcesses ? ProcessQueueNames() : peers::Names();

    CLI::App App(
        "rbbench: the queue test bench's run without a window. W writer threads each insert 1..N into one "
        "queue, R reader threads remove until every writer is done and the queue is empty; the log lines (one "
        "per thread, the totals, the common bandwith) are those of the window's run.\n"
        "Exit codes: 0 done; 1 a check failed, a run could not start, the time-stamp counter's rate could not be "
        "measured, or standard output or the JSON file could not be written; 2 bad input (nothing runs); 130 or 143 interrupted by SIGINT or SIGTERM (the "
        "JSON holds the runs that finished).\n"
        "Numbers are plain decimal; --links and --pingpong, which count values, also take the exponent form "
        "(1e6) as rbsoak's --values does. Every option is given at most once.",
        "rbbench");
    platform::AddHelpAndVersion(App, "rbbench " RINGBUFFER_VERSION);
    using platform::WholeNumber;
    const std::string Links = Grouped(MaxLinks), Length = Grouped(MaxLength);
    App.add_option("--writers", O.Settings.WritersCount, "Writer threads: 1 to 128 (default 4)")
        ->type_name("N")
        ->transform(WholeNumber(1, MaxThreads));
    App.add_option("--readers", O.Settings.ReadersCount, "Reader threads: 1 to 128 (default 1)")
        ->type_name("N")
        ->transform(WholeNumber(1, MaxThreads));
    App.add_option("--length", O.Settings.RingBufferLength,
                   "The queue's length in values: 1 to " + Length + " (default 1,000)")
        ->type_name("N")
        ->transform(WholeNumber(1, MaxLength));
    // The extra true goes with the options that also take the exponent form, here and at
    // --pingpong. The validator is attached with transform and not check because a transform may
    // rewrite the text that CLI11 then converts to the integer.
    App.add_option("--links", O.Settings.LinksPerWriter,
                   "Values each writer sends: 1 to " + Links + ", e.g. 1e6 (default 1,000,000)")
        ->type_name("N")
        ->transform(WholeNumber(1, MaxLinks, true));
    App.add_option("--batch", O.Settings.Batch,
                   "Values per call: writers insert and readers remove up to N values a call (our queue's "
                   "InsertMany and RemoveMany, also across processes; moodycamel's bulk calls; the other queues "
                   "loop over their single calls, as the table says). With --latency a call's time is the whole call's, a value's age "
                   "its own; with --rate a batch goes when its last value is due. 1 to 1,000,000; longer than "
                   "the queue inserts what fits (default 1)")
        ->type_name("N")
        ->transform(WholeNumber(1, MaxBatch));
    App.add_option("--repeat", O.Repeat,
                   "Runs (with --compare: rounds over every queue): 1 to " + std::to_string(MaxRepeat) +
                       " (default 1); more than one adds the median, minimum and maximum")
        ->type_name("K")
        ->transform(WholeNumber(1, MaxRepeat));
    App.add_option("--json", O.JsonPath,
                   "Also writes every run's settings and figures, the machine and the build to FILE as JSON "
                   "(schema: cli/README.md) (default: none)")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](const std::string& Path) -> std::string {
                if (Path.empty()) return "an empty value is not a file name";
                // Not a file named "-" or "--verify", as the shell gives them.
                if (Path == "-") return "'-' is not a file name (standard output is /dev/stdout)";
                // Path[0] may be read here because the empty path has already been answered above.
                if (Path[0] == '-')
                    return "'" + Path + "' is an option, not a file name (a file of that name is ./" + Path + ")";
                return "";
            },
            "", ""));
    App.add_flag("--verify", O.Verify,
                 "Readers check every value: each writer's values arrive exactly once and each reader sees "
                 "them in the writer's order; a failed check is reported and the exit code is 1. Writer "
                 "identity takes the values' high bits, which limits --links to 33,554,431 with 65 to 128 "
                 "writers (default off)");
    auto* Queue = App.add_option("--queue", O.Queue,
                                 "The queue: " + JoinNames() + " (default ours); with --processes " +
                                     Join(ProcessQueueNames()))
                      ->type_name("NAME")
                      ->check(CLI::Validator(
                          [&QueueNames, OverProcesses](std::string& Name) {
                              // An empty return string is CLI11's sign that the value passed. The
                              // match is exact, including upper and lower case.
                              for (const auto& N : QueueNames)
                                  if (N == Name) return std::string();
                              return "unknown queue '" + Name + "'; the queues are " + Join(QueueNames) +
                                     (OverProcesses ? " (with --processes)" : "");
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
    // Placement, latency, ping-pong, load and sweeps.
    App.add_option("--pin", Pin,
                   "Where the writers and readers run: none (the scheduler decides), split (writers on one half "
                   "of the CPUs this process may use, readers on the other), spread (round-robin over them) "
                   "(default none)")
        ->type_name("HOW")
        ->check(CLI::Validator(
            [](std::string& Name) {
                return PinNamed(Name) ? std::string() : "'" + Name + "' is not none, split or spread";
            },
            "", ""));
    App.add_flag("--latency", O.Latency,
                 "Times every Insert and Remove with the time-stamp counter (calls that moved a value, found "
                 "the queue full or empty, or were frozen kept apart) and each value's age from its first "
                 "Insert attempt to its Remove; prints percentiles, the JSON gets the histograms. Values carry their writer as "
                 "under --verify, with the same limit on --links (default off)");
    auto* PingPong = App.add_option("--pingpong", O.PingPong,
                                    "Instead of the run: one value goes out and back N times between two "
                                    "threads over two queues; ns per round trip. N 1 to 100,000,000, e.g. "
                                    "1e6 (default off)")
                         ->type_name("N")
                         ->transform(WholeNumber(1, MaxPingPong, true));
    App.add_option("--settle", O.SettleMs,
                   "Pause between the last thread's check-in and the start flag of every run, in ms: 0 to "
                   "10,000 (default 100, the window's)")
        ->type_name("MS")
        ->transform(WholeNumber(0, MaxSettleMs));
    App.add_option("--busy", O.Busy,
                   "K threads that keep CPUs busy (not pinned) while the runs go: 0 (none) to 128 (default 0)")
        ->type_name("K")
        ->transform(WholeNumber(0, MaxBusy));
    auto* SweepOption =
        App.add_option("--sweep", Sweep,
                       "Runs the grid of settings, each --repeat times (with --compare, for every queue): one "
                       "to five of writers=LIST readers=LIST length=LIST rate=LIST batch=LIST, LIST numbers with "
                       "commas (rate= takes --rate's values and implies --latency), e.g. --sweep writers=1,2,4 "
                       "readers=1,2; not with the option of an axis it sweeps; at most 1,000 settings (default off)")
            ->type_name("AXIS")
            ->expected(1, 16)  // more than five axes: the repeated one is named below
            ->check(CLI::Validator([](std::string& Text) { return CheckSweepAxis(Text); }, "", ""));
    App.add_option("--rate", Rate,
                   "Offered load: each writer sends R values per second on a schedule of its own (in bursts where "
                   "R is high), sleeping between sends; each value's age is taken from its scheduled send time "
                   "and from its first Insert attempt, each writer's lateness against its schedule is kept, and a rate the "
                   "machine could not keep is reported. R 1 to 1,000,000,000, with k or M for thousands or "
                   "millions (50k, 1.5M); implies --latency, except with --processes, whose calls are not timed (default "
                   "off: writers send as fast as they can)")
        ->type_name("R")
        ->check(CLI::Validator(
            [](std::string& Text) {
                // R is thrown away, as this call only decides whether the text is acceptable. The
                // rate is parsed again into O.Rate after the parse.
                double R = 0;
                return ParseOfferedRate(Text, R);
            },
            "", ""))
        ->excludes(PingPong);
    // get_option throws for a name not yet added, so --freeze has to be registered before this
    // option. The same holds for the other get_option calls further down.
    App.add_option("--freeze-who", FreezeWho,
                   "Whose threads --freeze freezes: writers, readers or all (default all)")
        ->type_name("WHO")
        ->check(platform::OneOf({"writers", "readers", "all"}))
        ->needs(App.get_option("--freeze"));
    auto* Processes = App.add_flag(
        "--processes", O.Processes,
        "Writers and readers as processes (Linux only): rbbench forks W writer and R reader processes over one "
        "queue in a shared-memory segment of its own, removed after the run; --queue and --compare then take "
        "the queues that work across processes, and --pingpong runs between two processes. A run in which "
        "nothing moves for --watchdog seconds is reported as hung, its processes are killed and the next run "
        "goes on. With --rate the ages from the schedule are taken as between threads. Not with --latency, "
        "--freeze, --freeze-who or --busy (default off)");
    App.add_option("--watchdog", O.WatchdogSeconds,
                   "With --processes: the seconds without a value moved after which a run is given up as hung: "
                   "1 to 3,600 (default 10)")
        ->type_name("SECONDS")
        ->transform(WholeNumber(1, MaxWatchdogSeconds))
        ->needs(Processes);
    // These four are refused together with --processes by CLI11 itself. --rate is not in the list,
    // and the code below therefore has to keep it from turning Latency on when processes are used.
    for (const char* Other : {"--latency", "--freeze", "--freeze-who", "--busy"})
        Processes->excludes(App.get_option(Other));
    auto* Wait = App.add_flag(
        "--wait", O.Wait,
        "Readers, and writers when the queue is full, make the queue's waiting calls (ours: RemoveWait, "
        "InsertWait; moodycamel: BlockingConcurrentQueue's wait_dequeue_timed; mutex: a condition variable; "
        "with --processes: mq_timedreceive and mq_timedsend, boost's timed_receive and timed_send, the robust "
        "ring's condition variables), each bounded to 100 ms and made again, instead of yielding; the last "
        "writer done wakes them. Queues without a blocking call cannot run it. Adds each side's processor "
        "time and the waits that slept to the table and the JSON. Not with --batch (default off)");
    Wait->excludes(PingPong);
    App.add_option("--idle-seconds", O.IdleSeconds,
                   "The writers wait this long before they send (with --processes too), so that the readers "
                   "find the queue empty: the readers' processor time then is what an idle reader costs "
                   "(with --wait: a waiting one; without: a polling one). 0 to 3,600, decimals allowed "
                   "(default 0)")
        ->type_name("SECONDS")
        ->transform(platform::DecimalNumber(0, MaxIdleSeconds))
        ->excludes(PingPong);
    // An exclusion in CLI11 works in both directions, so it does not matter which of the two
    // options comes first on the command line. These stand at the end because the options they
    // name must all exist by now.
    SweepOption->excludes(PingPong);
    App.get_option("--batch")->excludes(PingPong);
    App.get_option("--freeze")->excludes(PingPong);
    App.get_option("--latency")->excludes(PingPong);
    App.get_option("--verify")->excludes(PingPong);

    // When ParseInto returns false the parsing has ended and P goes back as it was left. The
    // checks below can therefore count on every option having been through its validator.
    if (!platform::ParseInto(P, App, "rbbench", Args)) return P;
    auto Fail = [&P](const std::string& Why) { return platform::RefuseInto(P, "rbbench", Why); };
    if (O.Processes && !ProcessesSupported())
        return Fail("--processes: writers and readers as processes run on Linux only");
    if (O.Wait && O.Settings.Batch > 1) return Fail("--wait: the waiting calls move one value each; not with --batch");
    // With --compare no single queue is named, so there is none to ask here and the check is left
    // out.
    if (O.Wait && !O.Compare && !QueueCanWait(O.Queue, O.Processes))
        return Fail("--wait: --queue " + O.Queue + " has no blocking call");
    if (!Freeze.empty()) {
        TFreezeSetting S;
        // The returned reason is ignored because the validator has already passed this same text;
        // the call is made only to fill S.
        CheckFreeze(Freeze, &S);
        O.Freeze = S;
    }
    // The result is dereferenced without a test, relying on the validator having accepted the
    // name. The initial "none" does not pass through the validator, so a new default must also be
    // a name that PinNamed knows.
    O.Pin = *PinNamed(Pin);
    if (!Rate.empty()) {
        ParseOfferedRate(Rate, O.Rate);
        // Over processes the calls are not timed: only the ages are taken.
        if (!O.Processes) O.Latency = true;
    }
    // For "all", or when the option is missing, neither line applies and O.FreezeWho keeps its
    // default.
    if (FreezeWho == "writers") O.FreezeWho = TFreezeWho::Writers;
    if (FreezeWho == "readers") O.FreezeWho = TFreezeWho::Readers;
    if (!Sweep.empty()) {
        TSweep G;
        for (const auto& Axis : Sweep) {
            // G collects every axis, so writers=1,2 followed by writers=4 fails at the second one,
            // even though each passed the validator on its own.
            const std::string Why = CheckSweepAxis(Axis, &G);
            if (!Why.empty()) return Fail("--sweep: " + Why);
        }
        // An axis swept and set on its own: which would the runs take?
        const struct {
            bool Swept;
            const char* Key;
            const char* Option;
        } Axes[] = {{!G.Writers.empty(), "writers", "--writers"},
                    {!G.Readers.empty(), "readers", "--readers"},
                    {!G.Lengths.empty(), "length", "--length"},
                    {!G.Rates.empty(), "rate", "--rate"},
                    {!G.Batches.empty(), "batch", "--batch"}};
        // The test is whether the option was given, not whether its value differs from the
        // default: --writers 4 next to a writers axis is refused although 4 is the default.
        for (const auto& A : Axes)
            if (A.Swept && App.count(A.Option) > 0)
                return Fail(std::string("--sweep ") + A.Key + "=... and " + A.Option +
                            " cannot go together: the sweep sets the " + A.Key);
        // Gives an axis that is not swept the single value from the plain setting, so that every
        // axis has at least one entry and the grid's loops run. It changes G as well as returning
        // the size.
        const auto Or = [](std::vector<int32_t>& Axis, int32_t Setting) {
            if (Axis.empty()) Axis.push_back(Setting);
            return Axis.size();
        };
        // This has to come before the next line. Once Rates has been filled in it is never empty,
        // and every sweep between threads would then switch Latency on.
        if (!G.Rates.empty() && !O.Processes) O.Latency = true;
        if (G.Rates.empty()) G.Rates.push_back(O.Rate);
        // The number of settings is the product of the axis sizes. For writers=1,2,4 readers=1,2
        // it is 3 * 2 * 1 * 1 * 1 = 6, the other three axes holding one value each. Repeats and
        // compared queues are not counted.
        const size_t Cells = Or(G.Writers, O.Settings.WritersCount) * Or(G.Readers, O.Settings.ReadersCount) *
                             Or(G.Lengths, O.Settings.RingBufferLength) * G.Rates.size() *
                             Or(G.Batches, O.Settings.Batch);
        if (Cells > MaxSweepCells)
            return Fail("--sweep: " + Grouped(static_cast<int64_t>(Cells)) + " settings; at most " +
                        Grouped(MaxSweepCells));
        O.Sweep = G;
    }
    {
        // Place is called here only for its Error, so that a placement that cannot be made is
        // refused before anything runs; the placement itself is dropped.
        const TPlacement Placed = Place(O.Pin, O.Settings.WritersCount, O.Settings.ReadersCount, Cpus);
        if (!Placed.Error.empty()) return Fail(Placed.Error);
    }
    // An empty JsonPath otherwise means that no JSON was asked for, and the check at the end would
    // skip it silently. The option's count tells the two cases apart.
    if (App.count("--json") > 0 && O.JsonPath.empty())
        return Fail("--json: an empty value is not a file name (see rbbench --help)");
    // Every setting that runs: the one, or each of the sweep's grid.
    std::vector<testbench::TRunSettings> Grid;
    if (O.Sweep) {
        for (int32_t W : O.Sweep->Writers)
            for (int32_t R : O.Sweep->Readers)
                for (int32_t L : O.Sweep->Lengths) {
                    // Each entry starts as a copy, which carries LinksPerWriter along. Rates and
                    // batch sizes are not spread out here because the two checks below read only
                    // writers, links and length.
                    testbench::TRunSettings T = O.Settings;
                    T.WritersCount = W;
                    T.ReadersCount = R;
                    T.RingBufferLength = L;
                    Grid.push_back(T);
                }
    } else {
        Grid.push_back(O.Settings);
    }
    // Values that carry their writer: --verify, --latency, and --rate (also
    // over processes, where it does not imply --latency).
    const bool Rated = O.Rate > 0 || (O.Sweep && O.Sweep->Rates != std::vector<double>{0.0});
    // More writers leave fewer bits for the sequence number, so a sweep may pass at a few writers
    // and fail at many. The help's limit for 65 to 128 writers, 33,554,431, is 2^25 - 1, the
    // largest number in 25 bits. The first setting that does not fit is the one reported.
    for (const auto& S : Grid)
        if ((O.Verify || O.Latency || Rated) && !peers::TValueCode::For(S.WritersCount, S.LinksPerWriter)) {
            const int64_t Max = peers::TValueCode::MaxLinksFor(S.WritersCount);
            // The bits are asked for with one link, since the real number of links has just given
            // no code to ask. The option named is the first that applies; --rate appears only over
            // processes, because between threads it has already set Latency.
            return Fail(std::string(O.Verify ? "--verify" : O.Latency ? "--latency" : "--rate") + ": with " +
                        std::to_string(S.WritersCount) + " writers the values keep " +
                        std::to_string(peers::TValueCode::For(S.WritersCount, 1)->SeqBits()) +
                        " bits for the sequence numbers, so --links can be at most " + Grouped(Max));
        }
    for (const auto& S : Grid)
        if (!O.Compare && !O.Processes) {
            peers::WithName(O.Queue, [&](auto Tag) {
                using Q = typename decltype(Tag)::type;
                // A ping-pong has one thread inserting into each of its queues, so the fit is
                // tested for one writer whatever --writers says: with --writers 4 and --pingpong,
                // FitFor gets 1.
                const int32_t Writers = O.PingPong > 0 ? 1 : S.WritersCount;
                const peers::Fit F = Q::FitFor(S.RingBufferLength, Writers);
                if (!F.Runs())
                    Fail("--queue " + O.Queue + " cannot run with --length " + std::to_string(S.RingBufferLength) +
                         " and --writers " + std::to_string(Writers) + ": " + F.Note);
            });
            // A return inside the lambda would leave only the lambda, so Fail records the refusal
            // in P and this line acts on it. Without it the loop would go on to the next setting
            // after a refusal.
            if (P.ExitCode != -1) return P;
        }
    // Comes after all other checks, so a command line refused for another reason does not get as
    // far as the output file.
    if (!O.JsonPath.empty()) {
        const std::string Why = platform::CheckWritable(O.JsonPath);
        if (!Why.empty()) return Fail("--json: " + Why);
    }
    return P;
}

}  // namespace rbbench
