// rbsoak: a freeze-injection soak of TkoRingBuffer for as long as asked.
//
//   rbsoak --values 1e9 --writers 4 --readers 4 --length 16
//
// W writers and R readers move the values through one queue while a separate
// thread freezes a random worker for a random 0.1-10 ms, many times a second.
// Prints progress, then the figures: values moved, freezes injected, the
// longest stretch without a removal against 2 x SpinTimeout, and whether every
// value arrived exactly once and in its writer's order. Exit code 0 when it
// did, 1 on a violation or when standard output cannot be written, 2 on bad
// arguments, 3 when a queue across processes said its memory is corrupt,
// 130/143 on SIGINT/SIGTERM (after the figures so far).
//
//   rbsoak --processes --kill 100 --seconds 60 [--compare]
//
// The same checks with writers and readers as processes over a queue in
// shared memory, while random ones are killed and stopped (Linux only;
// stress/ProcessSoak.h).
//
//   rbsoak --processes --wait --kill 40 --seconds 120
//
// The same with the waiting calls: writers send in bursts and pause, readers
// sleep in RemoveWait, and the kills and stops are aimed at sleepers, wakers
// and callers; the summary adds what the events hit and how long values
// waited.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "RingBuffer/RingBuffer.h"
#include "platform/Interrupt.h"
#include "platform/Terminal.h"
#include "platform/Numbers.h"
#include "platform/Text.h"
#include "stress/RingBufferSoak.h"
#include "stress/SoakOptions.h"
#if !defined(_WIN32)
#include "stress/ProcessSoakRun_posix.h"
#endif

namespace {

// A queue across processes said its memory is corrupt (its own code: not a
// check of the soak that failed, but the queue that cannot go on).
[[maybe_unused]] constexpr int ExitCorrupt = 3;

// Count grouped by threes with the user's thousands separator, as the test
// bench's log groups its counts ("1,000,000"), every digit however large.
std::string Grouped(uint64_t Count) {
    static const platform::TFormatSettings Settings = platform::UserFormatSettings();
    return platform::FormatWholeCount(Count, Settings);
}

// "1 writer", "2 writers".
std::string Counted(uint64_t Count, const char* One, const char* More) {
    return Grouped(Count) + " " + (Count == 1 ? One : More);
}

// errno of the first failed write to standard output; -1 while none failed.
int OutError = -1;

// Flushes standard output; notes the first failure.
void Flush() {
    if (OutError >= 0) return;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) OutError = platform::OutputError();
}

void PrintProgress(const rbstress::SoakProgress& P, double TicksPerSecond) {
    std::printf("%8.1f s  moved %19s  (%6.2f M/s)  freezes %11s  longest stall %8.2f ms\n", P.Seconds,
                Grouped(P.ValuesMoved).c_str(), P.Seconds > 0 ? P.ValuesMoved / P.Seconds / 1e6 : 0.0,
                Grouped(P.Freezes).c_str(),
                TicksPerSecond > 0 ? P.LongestStallTicks * 1000.0 / TicksPerSecond : 0.0);
    Flush();
}

// A rough counter frequency for the progress lines; the final figures use the
// whole run.
void PrintSummary(const rbstress::SoakResult& R) {
    const char* Why = R.Stopped ? " (interrupted)" : R.CutShort ? " (cut short by --seconds)" : "";
    std::printf("\nvalues sent:          %s%s\n", Grouped(R.ValuesSent).c_str(), Why);
    std::printf("values moved:         %s in %.1f s (%.2f M/s)\n", Grouped(R.ValuesMoved).c_str(), R.Seconds,
                R.Seconds > 0 ? R.ValuesMoved / R.Seconds / 1e6 : 0.0);
    std::printf("freezes injected:     %s (%.1f /s, %.1f s frozen in all)\n", Grouped(R.Freezes).c_str(),
                R.Seconds > 0 ? R.Freezes / R.Seconds : 0.0, R.FrozenMicros / 1e6);
    std::printf("longest stall:        %.3f ms without a removal (%s ticks)\n", R.LongestStallMs,
                Grouped(R.LongestStallTicks).c_str());
    std::printf("2 x SpinTimeout:      %.6f ms (SpinTimeout %s ticks, counter %.3f GHz)\n", R.TwiceSpinTimeoutMs,
                Grouped(R.SpinTimeout).c_str(), R.TscTicksPerSecond / 1e9);
    std::printf("exactly once:         %s (lost %s, duplicated %s, invented %s)\n",
                R.Lost + R.Duplicates + R.Invented == 0 ? "yes" : "NO", Grouped(R.Lost).c_str(),
                Grouped(R.Duplicates).c_str(), Grouped(R.Invented).c_str());
    std::printf("writer order:         %s (%s out of order)\n", R.OutOfOrder == 0 ? "yes" : "NO",
                Grouped(R.OutOfOrder).c_str());
    for (const auto& E : R.Errors) std::printf("  %s\n", E.c_str());
    Flush();
}

#if !defined(_WIN32)
const char* WhoName(rbstress::KillWho Who) {
    return Who == rbstress::KillWho::Writers ? "writers" : Who == rbstress::KillWho::Readers ? "readers" : "writers and readers";
}

std::string Ms(double Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.3f", Value);
    return Text;
}

// With --wait: what the events hit, and how long values waited.
void PrintWaitSummary(const rbstress::ProcessSoakResult& R) {
    const rbstress::WaitResult& W = R.Wait;
    uint64_t Kills = 0, Stops = 0;
    for (int K = 0; K < rbstress::EventKinds; ++K) {
        Kills += W.Kills[K];
        Stops += W.Stops[K];
    }
    std::printf("\nwhat the kills and stops hit (by the process's own record just before the signal; asleep: in a "
                "waiting call for %s us or more; waking: in a call while a process of the other side slept; in a "
                "call: otherwise; %s of %s aimed events found no process of their kind and hit any one):\n",
                platform::ShortestText(rbstress::SleepingAfterUs).c_str(), Grouped(W.Missed).c_str(),
                Grouped(W.Aimed).c_str());
    std::printf("| target | kills | stops |\n|---|--:|--:|\n");
    for (int K = 0; K < rbstress::EventKinds; ++K)
        std::printf("| %s | %s | %s |\n", rbstress::EventKindName(static_cast<rbstress::EventKind>(K)),
                    Grouped(W.Kills[K]).c_str(), Grouped(W.Stops[K]).c_str());
    std::printf("| all | %s | %s |\n", Grouped(Kills).c_str(), Grouped(Stops).c_str());
    std::printf("\nhow long values waited (from just before the insert call that sent one to just after the remove "
                "call that took it), by what happened in the whole run meanwhile; \"slept\": taken by a remove call "
                "of %s us or more:\n",
                platform::ShortestText(rbstress::SleepingAfterUs).c_str());
    std::printf("| values | meanwhile | count | max ms | p99 ms | p99.9 ms |\n|---|---|--:|--:|--:|--:|\n");
    for (int Slept = 0; Slept < 2; ++Slept)
        for (int Class = 0; Class < rbstress::AgeClasses; ++Class) {
            const rbstress::AgeFigures& F = Slept ? W.SleptAges[Class] : W.Ages[Class];
            std::printf("| %s | %s | %s | %s | %s | %s |\n", Slept ? "slept" : "all", rbstress::AgeClassName(Class),
                        Grouped(F.Count).c_str(), Ms(F.MaxMs).c_str(), Ms(F.P99Ms).c_str(), Ms(F.P999Ms).c_str());
        }
    std::printf("sleeper kills:        %s (kills of a process asleep in a waiting call)\n",
                Grouped(W.Kills[static_cast<int>(rbstress::EventKind::Sleeping)]).c_str());
    std::printf("longest wait:         %s ms (a value taken by a remove call that slept, nothing killed or stopped "
                "meanwhile); %s ms across kills only; %s ms across stops\n\n",
                Ms(W.SleptAges[0].MaxMs).c_str(), Ms(W.SleptAges[1].MaxMs).c_str(), Ms(W.SleptAges[2].MaxMs).c_str());
}

void PrintProcessSummary(const rbstress::ProcessSoakResult& R, const rbstress::ProcessSoakConfig& C) {
    if (!R.SetupError.empty()) {
        std::printf("queue %s: not run: %s\n\n", R.Queue.c_str(), R.SetupError.c_str());
        Flush();
        return;
    }
    const char* Why = R.Stopped ? " (interrupted)" : R.StreamsUsedUp ? " (the writer numbers ran out)" : "";
    std::printf("\nqueue %s: %s\n", R.Queue.c_str(), R.Note.c_str());
    std::printf("values sent:          %s (inserts that returned)%s\n", Grouped(R.ValuesSent).c_str(), Why);
    std::printf("values moved:         %s in %.1f s (%.2f M/s)\n", Grouped(R.ValuesMoved).c_str(), R.Seconds,
                R.MillionsPerSecond());
    std::printf("kills:                writers %s, readers %s (writer numbers taken: %s)\n",
                Grouped(R.WriterKills).c_str(), Grouped(R.ReaderKills).c_str(), Grouped(R.Streams).c_str());
    std::printf("stops:                writers %s, readers %s, of %s ms each (events with no running target: %s)\n",
                Grouped(R.WriterStops).c_str(), Grouped(R.ReaderStops).c_str(),
                platform::ShortestText(C.StopMs).c_str(), Grouped(R.EventsSkipped).c_str());
    if (R.Corrupt)
        std::printf("corrupt:              YES: a call found the queue's memory corrupt; the children stopped\n");
    if (R.Hung)
        std::printf("hung:                 YES: no value moved for %s s from %.3f s on; %s\n",
                    platform::ShortestText(C.WatchdogSeconds).c_str(), R.HungAtSeconds, R.HungDetail.c_str());
    else
        std::printf("hung:                 no (watchdog %s s)\n", platform::ShortestText(C.WatchdogSeconds).c_str());
    const bool Once = R.Lost + R.Duplicates + R.AfterLast + R.Invented == 0;
    std::printf("exactly once:         %s (lost %s%s, missing %s of which %s excused by reader kills (%s seen in a "
                "killed reader's hands); duplicated %s; "
                "after a writer's last insert %s; invented %s; killed writers' values in flight that arrived %s)\n",
                R.Hung || R.Corrupt ? "NOT CHECKED" : Once ? "yes" : "NO", Grouped(R.Lost).c_str(),
                R.Hung ? " (the queue was not emptied)" : "", Grouped(R.Missing).c_str(), Grouped(R.Excused).c_str(),
                Grouped(R.MissingInHand).c_str(), Grouped(R.Duplicates).c_str(), Grouped(R.AfterLast).c_str(), Grouped(R.Invented).c_str(),
                Grouped(R.InFlightArrived).c_str());
    std::printf("writer order:         %s (%s out of order)\n", R.OutOfOrder == 0 ? "yes" : "NO",
                Grouped(R.OutOfOrder).c_str());
    if (R.Waited) {
        std::printf("longest stall:        not measured with --wait (the writers pause between bursts)\n");
    } else {
        std::printf("longest stall:        %s ms, ending %.3f s into the run (the longest gap between two removals "
                    "while at least one writer and one reader ran, neither stopped nor killed)\n",
                    Ms(R.LongestStallMs).c_str(), R.LongestStallAtSeconds);
        std::printf("stalls of %s ms or more: %s (half a stop or longer, counted alike)\n",
                    platform::ShortestText(C.StopMs / 2).c_str(), Grouped(R.LongStalls).c_str());
    }
    std::printf("stops that halted all: %s of %s (no value moved for the whole stop while another writer and a "
                "reader ran)\n",
                Grouped(R.StopsThatHalted).c_str(), Grouped(R.WriterStops + R.ReaderStops).c_str());
    if (R.Crashes > 0) std::printf("children that failed: %s\n", Grouped(R.Crashes).c_str());
    for (const auto& E : R.Errors) std::printf("  %s\n", E.c_str());
    if (R.Waited) PrintWaitSummary(R);
    std::printf("verdict:              %s\n", R.Ok() ? "passed" : "FAILED");
    Flush();
}

// One row per queue, in the README's table form.
void PrintProcessTable(const std::vector<rbstress::ProcessSoakResult>& Results) {
    std::printf("\n| queue | s | writer kills | writer stops | reader kills | reader stops | hung | lost | "
                "duplicated | reordered | longest stall (ms) | stops that halted all | M values/s |\n");
    std::printf("|---|--:|--:|--:|--:|--:|---|--:|--:|--:|--:|--:|--:|\n");
    for (const auto& R : Results) {
        if (!R.SetupError.empty()) {
            std::printf("| %s | not run: %s |  |  |  |  |  |  |  |  |  |  |  |\n", R.Queue.c_str(), R.SetupError.c_str());
            continue;
        }
        std::printf("| %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %.2f |\n", R.Queue.c_str(), R.Seconds,
                    Grouped(R.WriterKills).c_str(), Grouped(R.WriterStops).c_str(), Grouped(R.ReaderKills).c_str(),
                    Grouped(R.ReaderStops).c_str(),
                    R.Corrupt ? "corrupt" : R.Hung ? ("yes, at " + Ms(R.HungAtSeconds) + " s").c_str() : "no",
                    R.Hung || R.Corrupt ? "not emptied" : Grouped(R.Lost).c_str(), Grouped(R.Duplicates).c_str(),
                    Grouped(R.OutOfOrder).c_str(), Ms(R.LongestStallMs).c_str(), Grouped(R.StopsThatHalted).c_str(),
                    R.MillionsPerSecond());
    }
    Flush();
}

// The soak across processes over each queue asked for; the exit code.
int RunProcesses(const rbstress::TSoakParsed& P) {
    rbstress::ProcessSoakConfig Config = P.Process;
    Config.OnProgress = [Wait = Config.Wait](const rbstress::ProcessSoakProgress& G) {
        std::printf("%8.1f s  moved %19s  (%6.2f M/s)  kills %9s  stops %9s", G.Seconds,
                    Grouped(G.ValuesMoved).c_str(), G.Seconds > 0 ? G.ValuesMoved / G.Seconds / 1e6 : 0.0,
                    Grouped(G.Kills).c_str(), Grouped(G.Stops).c_str());
        if (Wait)
            std::printf("\n");
        else
            std::printf("  longest stall %8.3f ms\n", G.LongestStallMs);
        Flush();
    };
    Config.StopRequested = [] { return platform::Interrupted() || OutError >= 0; };
    Config.OnStopping = [] {
        if (!platform::Interrupted()) return;
        std::fprintf(stderr, "rbsoak: %s: stopping; the readers empty the queue, then every value sent is checked\n",
                     platform::InterruptSignal() == SIGINT ? "SIGINT" : "SIGTERM");
        std::fflush(stderr);
    };
    std::vector<rbstress::ProcessSoakResult> Results;
    bool Failed = false, Corrupt = false;
    for (const auto& Name : P.Queues) {
        if (platform::Interrupted() || OutError >= 0) break;
        std::printf("rbsoak --processes: queue %s, %s, %s, length %s, %s; kill and stop events %s /s (SIGKILL share "
                    "%s, stops of %s ms) of %s; watchdog %s s\n",
                    Name.c_str(), Counted(static_cast<uint64_t>(Config.Writers), "writer", "writers").c_str(),
                    Counted(static_cast<uint64_t>(Config.Readers), "reader", "readers").c_str(),
                    Grouped(static_cast<uint64_t>(Config.Length)).c_str(),
                    Config.Seconds > 0 ? (platform::ShortestText(Config.Seconds) + " s").c_str()
                    : Config.Values > 0 ? ("until " + Grouped(Config.Values) + " values have moved").c_str()
                                        : "until interrupted",
                    platform::ShortestText(Config.KillRate).c_str(), platform::ShortestText(Config.KillShare).c_str(),
                    platform::ShortestText(Config.StopMs).c_str(), WhoName(Config.Who),
                    platform::ShortestText(Config.WatchdogSeconds).c_str());
        if (Config.Wait)
            std::printf("--wait: waiting calls of %s ms; writers send %s, then pause %s ms\n",
                        platform::ShortestText(Config.WaitMs).c_str(),
                        Counted(static_cast<uint64_t>(Config.Burst), "value", "values").c_str(),
                        platform::ShortestText(Config.BurstGapMs).c_str());
        Flush();
        Results.push_back(rbstress::RunProcessSoakOf(Name, Config));
        if (OutError < 0) PrintProcessSummary(Results.back(), Config);
        // With --compare only ours decides the exit code: the others' failures are what they are.
        if ((!P.Compare || Name == P.Queues.front()) && !Results.back().Ok()) Failed = true;
        if ((!P.Compare || Name == P.Queues.front()) && Results.back().Corrupt) Corrupt = true;
    }
    if (OutError < 0 && !Results.empty()) PrintProcessTable(Results);
    return Corrupt ? ExitCorrupt : Failed ? 1 : 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    platform::IgnoreBrokenPipe();
    platform::CatchInterrupts();
    const rbstress::TSoakParsed P = rbstress::ParseSoakOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (P.ExitCode != -1) {
        std::fputs(P.Out.c_str(), stdout);
        if (!P.Error.empty()) std::fprintf(stderr, "%s\n", P.Error.c_str());
        Flush();
        if (OutError >= 0) {
            std::fprintf(stderr, "rbsoak: cannot write standard output: %s\n", std::strerror(OutError));
            return 1;
        }
        return P.ExitCode;
    }
    rbstress::SoakConfig Config = P.Config;
    int Code;
    try {
        ringbuffer::StartupRingBufferModule();
#if !defined(_WIN32)
        if (P.Processes) {
            Code = RunProcesses(P);
            if (OutError >= 0) {
                std::fprintf(stderr, "rbsoak: cannot write standard output%s%s\n", OutError > 0 ? ": " : "",
                             OutError > 0 ? std::strerror(OutError) : "");
                Code = 1;
            }
            return platform::Interrupted() ? platform::InterruptExitCode() : Code;
        }
#endif
        // The counter's facts, as the calibration measured them at start-up.
        const ringbuffer::TCalibration Calibration = ringbuffer::CalibrationFacts();
        const double Tps = Calibration.Counter.TicksPerNs * 1e9;
        Config.OnProgress = [Tps](const rbstress::SoakProgress& P) { PrintProgress(P, Tps); };
        Config.StopRequested = [] { return platform::Interrupted() || OutError >= 0; };
        // The readers still empty the queue and every value sent is checked,
        // which takes seconds for billions of values: say so at once.
        Config.OnStopping = [] {
            if (!platform::Interrupted()) return;
            std::fprintf(stderr, "rbsoak: %s: stopping; the readers empty the queue, then every value sent is checked\n",
                         platform::InterruptSignal() == SIGINT ? "SIGINT" : "SIGTERM");
            std::fflush(stderr);
        };
        std::printf("rbsoak: %s, %s, length %s, %s, freezes %s; SpinTimeout %s ticks, counter step %s ticks\n",
                    Counted(static_cast<uint64_t>(Config.Writers), "writer", "writers").c_str(),
                    Counted(static_cast<uint64_t>(Config.Readers), "reader", "readers").c_str(),
                    Grouped(static_cast<uint64_t>(Config.Length)).c_str(),
                    Counted(Config.Values, "value", "values").c_str(), Config.Freeze ? "on" : "off",
                    Grouped(ringbuffer::SpinTimeout.load()).c_str(), Grouped(Calibration.Counter.StepTicks).c_str());
        Flush();
        const rbstress::SoakResult R = rbstress::RunSoak(Config);
        if (OutError < 0) PrintSummary(R);
        Code = R.Ok() ? 0 : 1;
    } catch (const std::invalid_argument& E) {
        std::fprintf(stderr, "rbsoak: %s\n", E.what());
        return 2;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "rbsoak: %s\n", E.what());
        return 1;
    }
    if (OutError >= 0) {
        std::fprintf(stderr, "rbsoak: cannot write standard output%s%s\n", OutError > 0 ? ": " : "",
                     OutError > 0 ? std::strerror(OutError) : "");
        Code = 1;
    }
    return platform::Interrupted() ? platform::InterruptExitCode() : Code;
}
