/*
 * Turns rbsoak's command line into a TSoakParsed that main acts on: either an exit code with text
 * to print, or a filled configuration for one of two soaks. The options are first bound to local
 * strings, then parsed with a range check on each, then converted to numbers, and only then
 * compared with one another. That order matters, since the conversions expect checked text and the
 * cross checks expect numbers. The run with processes copies what it shares with the threaded run
 * out of the threaded configuration and returns early, so each mode has its own set of cross
 * checks.
 */
#include "stress/SoakOptions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "RingBuffer/RingBuffer.h"
#include "RingBuffer/Version.h"
#include "platform/CommandLine.h"
#include "platform/Numbers.h"
#include "platform/Text.h"
#if !defined(_WIN32)
#include "stress/ProcessSoakRun_posix.h"
#endif

namespace rbstress {

namespace {

using platform::DecimalNumber;
using platform::Grouped;
using platform::WholeNumber;

// Both readers expect text that an option's check has already accepted, so call them only after
// the parse has succeeded. The whole numbers come back as int64_t, which is why no upper bound
// given to a whole-number option may exceed INT64_MAX.
int64_t WholeOf(const std::string& Text) { return platform::WholeNumberOf(Text); }
double DecimalOf(const std::string& Text) { return platform::DecimalNumberOf(Text); }


}  // namespace

// Returns at the first refusal, so the user sees one complaint at a time, in the order of the
// checks below. ExitCode still at -1 on return means the soak should run.
TSoakParsed ParseSoakOptions(const std::vector<std::string>& Args) {
    TSoakParsed P;
    // C refers into P, so filling it fills the result. The fields assigned below lose SoakConfig's
    // own defaults: a plain rbsoak sends 100,000,000 values, not the struct's 1,000,000.
    // MinFreezes is not set here and stays 0, so the threaded run does not go on past Values to
    // collect freezes.
    SoakConfig& C = P.Config;
    // Numbers are taken as text and read after their check, so that CLI11's
    // own conversion (octal after a leading 0, hexadecimal, "nan") never sees
    // them.
    std::string Values = "100000000", Writers = "4", Readers = "4", Length = "16", MinFreeze = "0.1",
                MaxFreeze = "10", Gap = "2", Seed = "1", Seconds = "0", Progress = "1";
    bool NoFreeze = false;
    // Queue starts empty and has no default text to compare with; App.count further down tells
    // whether the option was given. The default text of each option is repeated in its help, so
    // change both together.
    std::string Kill = "0", KillShare = "0.5", StopMs = "20", Who = "all", Watchdog = "10", Queue;
    bool Processes = false, Compare = false, Wait = false;
    std::string WaitMs = "1000", Burst = "8", BurstGap = "2";

    // App keeps references to the strings and flags above and writes to them during the parse, so
    // they have to be declared before it and stay in scope until the parse is done.
    CLI::App App{"rbsoak: a freeze-injection soak of TkoRingBuffer. W writers and R readers move the values "
                 "through one queue while a separate thread freezes a random worker many times a second. "
                 "Exit codes: 0 every value arrived exactly once and in order; 1 a violation, an error, or "
                 "standard output that could not be written; 2 bad input (nothing runs); 3 with --processes, a "
                 "queue said its memory is corrupt; 130 or 143 interrupted by SIGINT or SIGTERM (the summary so "
                 "far is printed).\n"
                 "Numbers are plain decimal; --values, which counts values, also takes the exponent form (1e9) "
                 "as rbbench's --links does. Every option is given at most once.",
                 "rbsoak"};
    platform::AddHelpAndVersion(App, "rbsoak " RINGBUFFER_VERSION);
    // The last argument of the check is passed for this option alone, the one whose help promises
    // the exponent form. The bound keeps the count within 32 bits, so the rounding sum near the
    // end of the function cannot overflow its 64 bits.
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
    // The bound is that of int64_t, not uint64_t, although the seed is stored unsigned, because
    // WholeOf reads it through a signed 64-bit number.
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
    App.add_flag("--no-freeze", NoFreeze, "Run without freezing, for comparison (default off; not with --min-freeze-ms, "
                 "--max-freeze-ms or --gap-ms)");
    App.add_flag("--processes", Processes,
                 "Writers and readers as processes over one queue in shared memory, instead of threads "
                 "(Linux only). Each writer incarnation sends under a new writer number; the checks are "
                 "exactly once and writer order as with threads, where a killed writer's value in flight may "
                 "or may not arrive and nothing after it does, and each reader kill excuses one missing value "
                 "(the one it had removed and not logged). The run lasts --seconds, or until --values have "
                 "moved (no default bound with --processes: until interrupted); the thread freeze options do "
                 "not apply. The longest stall is the longest gap between two removals while at least one "
                 "writer and one reader ran (neither stopped nor killed and not yet replaced). The exit code "
                 "is 1 when ours (or the one --queue) fails a check or hangs, 3 when it says its memory is corrupt "
                 "(default off)");
    App.add_option("--kill", Kill,
                   "With --processes: kill and stop events per second, 0 to 10,000; each is a SIGKILL with "
                   "probability --kill-share, otherwise a SIGSTOP and, --stop-ms later, a SIGCONT, sent to a "
                   "random running writer or reader process (--kill-who); a killed process is replaced by a "
                   "new incarnation at once. Gaps between events are uniform in 0 to 2/RATE s (default 0)")
        ->type_name("RATE")
        ->check(DecimalNumber(0, MaxKillRate));
    App.add_option("--kill-share", KillShare,
                   "With --processes: the share of --kill's events that are SIGKILLs, 0 to 1; the rest are "
                   "stops (default 0.5)")
        ->type_name("F")
        ->check(DecimalNumber(0, 1));
    App.add_option("--stop-ms", StopMs,
                   "With --processes: how long a stopped process stays stopped before its SIGCONT, 0 to "
                   "10,000 ms (default 20)")
        ->type_name("MS")
        ->check(DecimalNumber(0, MaxStopMs));
    App.add_option("--kill-who", Who, "With --processes: whom --kill hits: writers, readers or all (default all)")
        ->type_name("WHO")
        ->check(platform::OneOf({"writers", "readers", "all"}));
    App.add_option("--watchdog", Watchdog,
                   "With --processes: when no value has moved for this long the run is reported as hung, "
                   "every process of it is killed and the next queue runs; 0.1 to 3,600 s, above --stop-ms "
                   "(default 10)")
        ->type_name("S")
        ->check(DecimalNumber(MinWatchdogSeconds, MaxWatchdogSeconds));
#if defined(_WIN32)
    const std::string QueueNames = "none here (Linux only)";
#else
    // Joins the names for the help text: the separator goes in front of each name but the first,
    // so names A and B give "A, B". The string has to be complete before add_option below copies
    // it into the description.
    std::string QueueNames;
    for (const auto& N : ProcessQueueNames()) QueueNames += (QueueNames.empty() ? "" : ", ") + N;
#endif
    // No check is attached here, so a wrong name passes the parse and is refused further down,
    // where the message can list the names that exist.
    App.add_option("--queue", Queue,
                   "With --processes: the queue across processes to soak: " + QueueNames + " (default ours)")
        ->type_name("NAME");
    App.add_flag("--wait", Wait,
                 "With --processes: writers and readers use the waiting calls (InsertWait, RemoveWait) instead "
                 "of trying again at once; writers send --burst values and pause --burst-gap-ms, so the queue "
                 "runs empty and readers sleep. Kill and stop events are aimed in turn at a process asleep in a "
                 "waiting call, one in a call while the other side sleeps (waking it), one in a call otherwise "
                 "(it may hold its side), and any one; the summary counts them by what they hit and gives how "
                 "long values waited. Only for a queue with waiting calls (ours; not with --compare) "
                 "(default off)");
    App.add_option("--wait-ms", WaitMs,
                   "With --wait: the time-out of each waiting call, after which it is made again, 1 to 3,600,000 ms "
                   "(default 1000)")
        ->type_name("MS")
        ->check(DecimalNumber(1, MaxWaitMs));
    App.add_option("--burst", Burst, "With --wait: values a writer sends between two pauses, 1 to 65,535 (default 8)")
        ->type_name("N")
        ->check(WholeNumber(1, 65535));
    App.add_option("--burst-gap-ms", BurstGap,
                   "With --wait: a writer's pause after each burst, 0 to 10,000 ms, below --watchdog (default 2)")
        ->type_name("MS")
        ->check(DecimalNumber(0, MaxStopMs));
    App.add_flag("--compare", Compare,
                 "With --processes: soak every queue across processes, one after another, ours first, and "
                 "print a table (default off; not with --queue)");

    // On false, P goes back as ParseInto left it, and nothing below may run, since the strings
    // need not hold checked numbers then.
    if (!platform::ParseInto(P, App, "rbsoak", Args)) return P;
    // Records the refusal in P and hands back the value to return, so each check can be a single
    // return statement. It holds P by reference and is used only inside this function.
    auto Fail = [&P](const std::string& Why) { return platform::RefuseInto(P, "rbsoak", Why); };

    // The casts rely on the ranges checked in the parse: values are at least 1 and at most
    // 4,294,967,295, and writers and readers are at most 128.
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

    // Options that mean nothing to the threaded run. A new option for processes has to be added
    // here too, or it would be silently ignored without --processes.
    const char* ProcessOnly[] = {"--kill",    "--kill-share", "--stop-ms", "--kill-who",    "--watchdog", "--queue",
                                 "--compare", "--wait",       "--wait-ms", "--burst", "--burst-gap-ms"};
    if (!Processes) {
        // Asks whether the option was typed, not whether its value differs from the default:
        // "--kill 0" without --processes is refused even though 0 is the default.
        for (const char* Name : ProcessOnly)
            if (App.count(Name) > 0) return Fail(std::string(Name) + " needs --processes");
    } else {
#if defined(_WIN32)
        return Fail("--processes needs Linux (fork, signals and shared memory between processes)");
#else
        // The reverse of the list above: the options that shape thread freezes are refused here
        // rather than ignored. --seed, --seconds and --progress are not listed because both modes
        // use them.
        for (const char* Name : {"--min-freeze-ms", "--max-freeze-ms", "--gap-ms", "--no-freeze"})
            if (App.count(Name) > 0)
                return Fail(std::string(Name) + " freezes threads; with --processes use --kill, --kill-share and "
                                                "--stop-ms");
        if (App.count("--queue") > 0 && Compare) return Fail("--queue and --compare cannot go together");
        // The defaults of these three are always present in their strings, so only the count can
        // show that the user asked for something that would have no effect.
        if (!Wait)
            for (const char* Name : {"--wait-ms", "--burst", "--burst-gap-ms"})
                if (App.count(Name) > 0) return Fail(std::string(Name) + " needs --wait");
        if (Wait && Compare) return Fail("--wait and --compare cannot go together: only ours has waiting calls");
        const std::vector<std::string> Names = ProcessQueueNames();
        std::string All;
        for (const auto& N : Names) All += (All.empty() ? "" : ", ") + N;
        if (App.count("--queue") > 0) {
            if (std::find(Names.begin(), Names.end(), Queue) == Names.end())
                return Fail("--queue: '" + Queue + "' is none of the queues across "
                            "processes: " + All);
            P.Queues = {Queue};
        } else {
            // Without --queue or --compare the first name is taken, so ProcessQueueNames must not
            // return an empty list and its order matters: rbsoak also lets the first queue alone
            // decide the exit code under --compare.
            P.Queues = Compare ? Names : std::vector<std::string>{Names.front()};
        }
        // Looking at the first queue is enough, because --wait with --compare was refused above
        // and every other choice leaves exactly one queue in the list.
        if (Wait && !ProcessQueueWaits(P.Queues.front()))
            return Fail("--wait: the queue " + P.Queues.front() + " has no waiting calls");
        P.Compare = Compare;
        P.Processes = true;
        ProcessSoakConfig& X = P.Process;
        X.Writers = C.Writers;
        X.Readers = C.Readers;
        X.Length = C.Length;
        X.Seconds = C.MaxSeconds;
        // The default text of --values must not bound this run, so it counts only when typed.
        // Otherwise 0 stands for no bound, and the run ends by --seconds or an interrupt.
        X.Values = App.count("--values") > 0 ? C.Values : 0;
        X.KillRate = DecimalOf(Kill);
        X.KillShare = DecimalOf(KillShare);
        X.StopMs = DecimalOf(StopMs);
        // The option's check admits just three words, so the last branch is reached by "all"
        // alone.
        X.Who = Who == "writers" ? KillWho::Writers : Who == "readers" ? KillWho::Readers : KillWho::All;
        X.WatchdogSeconds = DecimalOf(Watchdog);
        X.Seed = C.Freezes.Seed;
        X.ProgressSeconds = C.ProgressSeconds;
        X.Wait = Wait;
        X.WaitMs = DecimalOf(WaitMs);
        X.Burst = static_cast<int>(WholeOf(Burst));
        X.BurstGapMs = DecimalOf(BurstGap);
        // Compares in milliseconds and refuses equality too: --watchdog 1 with --stop-ms 1000
        // gives 1000 <= 1000 and fails. The defaults give 10,000 against 20 and pass. The check
        // applies even when --kill is 0.
        if (X.WatchdogSeconds * 1000 <= X.StopMs)
            return Fail("--watchdog " + Watchdog + " is not above --stop-ms " + StopMs +
                        ": a stopped process would read as a hang");
        // Between bursts the writers may all be pausing with the queue empty, so no value moves
        // for up to the whole gap. The watchdog has to outlast that.
        if (Wait && X.WatchdogSeconds * 1000 <= X.BurstGapMs)
            return Fail("--watchdog " + Watchdog + " is not above --burst-gap-ms " + BurstGap +
                        ": a writers' pause would read as a hang");
        // Leaves before the checks below, which concern the writer tagging and the freezes of the
        // threaded run and do not apply to processes.
        return P;
#endif
    }

    if (NoFreeze)
        for (const char* Name : {"--min-freeze-ms", "--max-freeze-ms", "--gap-ms"})
            if (App.count(Name) > 0) return Fail(std::string(Name) + " shapes the freezes, which --no-freeze turns off");
    const uint64_t PerWriter = MaxValuesPerWriter(C.Writers);
    // Rounds the share up, since the values need not divide evenly: 10 values over 4 writers give
    // (10 + 3) / 4 = 3 for the largest share. RunSoak throws for a share that does not fit;
    // refusing it here lets the message name the option and the largest value it can take.
    if ((C.Values + static_cast<uint64_t>(C.Writers) - 1) / static_cast<uint64_t>(C.Writers) > PerWriter)
        return Fail("--values: with " + std::to_string(C.Writers) + " writers each can send at most " +
                    Grouped(PerWriter) + " values, so --values can be at most " +
                    Grouped(PerWriter * static_cast<uint64_t>(C.Writers)));
    // Equal bounds are accepted. With --no-freeze both still hold their defaults, 0.1 and 10, so
    // the check passes.
    if (C.Freezes.MinFreezeMs > C.Freezes.MaxFreezeMs)
        return Fail("--min-freeze-ms " + MinFreeze + " is above --max-freeze-ms " + MaxFreeze);
    // The default longest freeze counts as well: --seconds 0.005 alone is refused, because 10 ms
    // is not below 5 ms. A limit of 0 means no limit and skips the check, as does --no-freeze.
    if (C.Freeze && C.MaxSeconds > 0 && C.Freezes.MaxFreezeMs >= C.MaxSeconds * 1000)
        return Fail("--max-freeze-ms " + MaxFreeze + " is not below --seconds " + Seconds + " (" +
                    platform::NumberText(C.MaxSeconds * 1000) + " ms)");
    return P;
}

}  // namespace rbstress
