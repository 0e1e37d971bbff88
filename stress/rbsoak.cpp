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
// arguments, 130/143 on SIGINT/SIGTERM (after the figures so far).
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
#include "platform/Text.h"
#include "stress/RingBufferSoak.h"
#include "stress/SoakOptions.h"

namespace {

// Count grouped by threes with the user's thousands separator, as the test
// bench's log groups its counts ("1,000,000").
std::string Grouped(uint64_t Count) {
    static const std::string Separator = platform::UserFormatSettings().ThousandSeparator;
    std::string Digits = std::to_string(Count);
    for (size_t At = Digits.size(); At > 3; At -= 3) Digits.insert(At - 3, Separator);
    return Digits;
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
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) OutError = errno;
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
