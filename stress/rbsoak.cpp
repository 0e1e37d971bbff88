// rbsoak: a freeze-injection soak of TkoRingBuffer for as long as asked.
//
//   rbsoak --values 1e9 --writers 4 --readers 4 --length 16
//
// W writers and R readers move the values through one queue while a separate
// thread freezes a random worker for a random 0.1-10 ms, many times a second.
// Prints progress, then the figures: values moved, freezes injected, the
// longest stretch without a removal against 2 x SpinTimeout, and whether every
// value arrived exactly once and in its writer's order. Exit code 0 when it
// did, 1 on a violation, 2 on bad arguments.
#include <CLI/CLI.hpp>

#include <cinttypes>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "RingBuffer/RingBuffer.h"
#include "stress/RingBufferSoak.h"

namespace {

void PrintProgress(const rbstress::SoakProgress& P, double TicksPerSecond) {
    std::printf("%8.1f s  moved %15" PRIu64 "  (%6.2f M/s)  freezes %9" PRIu64 "  longest stall %8.2f ms\n",
                P.Seconds, P.ValuesMoved, P.Seconds > 0 ? P.ValuesMoved / P.Seconds / 1e6 : 0.0, P.Freezes,
                TicksPerSecond > 0 ? P.LongestStallTicks * 1000.0 / TicksPerSecond : 0.0);
    std::fflush(stdout);
}

// A rough counter frequency for the progress lines; the final figures use the
// whole run.
double QuickTicksPerSecond() {
    const auto T0 = std::chrono::steady_clock::now();
    const uint64_t C0 = lockfree::ReadTimeStampCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t C1 = lockfree::ReadTimeStampCounter();
    return (C1 - C0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App App{"Freeze-injection soak of TkoRingBuffer"};
    rbstress::SoakConfig Config;
    double Values = 1e8;
    bool NoFreeze = false;
    App.add_option("--values", Values, "values to move, over all writers (e.g. 1e9)")->check(CLI::PositiveNumber);
    App.add_option("--writers", Config.Writers, "writer threads")->check(CLI::Range(1, 128));
    App.add_option("--readers", Config.Readers, "reader threads")->check(CLI::Range(1, 128));
    App.add_option("--length", Config.Length, "queue length")->check(CLI::Range(1, ringbuffer::MaxLength));
    App.add_option("--min-freeze-ms", Config.Freezes.MinFreezeMs, "shortest freeze")->check(CLI::NonNegativeNumber);
    App.add_option("--max-freeze-ms", Config.Freezes.MaxFreezeMs, "longest freeze")->check(CLI::NonNegativeNumber);
    App.add_option("--gap-ms", Config.Freezes.MeanGapMs, "mean gap between two freezes")
        ->check(CLI::NonNegativeNumber);
    App.add_option("--seed", Config.Freezes.Seed, "seed of the freeze choices");
    App.add_option("--seconds", Config.MaxSeconds, "stop sending after this long (0: no limit)")
        ->check(CLI::NonNegativeNumber);
    App.add_option("--progress", Config.ProgressSeconds, "seconds between progress lines")
        ->check(CLI::PositiveNumber);
    App.add_flag("--no-freeze", NoFreeze, "run without freezing (for comparison)");
    CLI11_PARSE(App, argc, argv);
    Config.Values = static_cast<uint64_t>(std::llround(Values));
    Config.Freeze = !NoFreeze;

    try {
        ringbuffer::StartupRingBufferModule();
        const double Tps = QuickTicksPerSecond();
        Config.OnProgress = [Tps](const rbstress::SoakProgress& P) { PrintProgress(P, Tps); };
        std::printf("rbsoak: %d writers, %d readers, length %d, %" PRIu64 " values, freezes %s; SpinTimeout %u ticks\n",
                    Config.Writers, Config.Readers, Config.Length, Config.Values,
                    Config.Freeze ? "on" : "off", ringbuffer::SpinTimeout.load());
        std::fflush(stdout);
        const rbstress::SoakResult R = rbstress::RunSoak(Config);

        std::printf("\nvalues sent:          %" PRIu64 "%s\n", R.ValuesSent, R.CutShort ? " (cut short by --seconds)" : "");
        std::printf("values moved:         %" PRIu64 " in %.1f s (%.2f M/s)\n", R.ValuesMoved, R.Seconds,
                    R.Seconds > 0 ? R.ValuesMoved / R.Seconds / 1e6 : 0.0);
        std::printf("freezes injected:     %" PRIu64 " (%.1f /s, %.1f s frozen in all)\n", R.Freezes,
                    R.Seconds > 0 ? R.Freezes / R.Seconds : 0.0, R.FrozenMicros / 1e6);
        std::printf("longest stall:        %.3f ms without a removal (%" PRIu64 " ticks)\n", R.LongestStallMs,
                    R.LongestStallTicks);
        std::printf("2 x SpinTimeout:      %.6f ms (SpinTimeout %u ticks, counter %.3f GHz)\n", R.TwiceSpinTimeoutMs,
                    R.SpinTimeout, R.TscTicksPerSecond / 1e9);
        std::printf("exactly once:         %s (lost %" PRIu64 ", duplicated %" PRIu64 ", invented %" PRIu64 ")\n",
                    R.Lost + R.Duplicates + R.Invented == 0 ? "yes" : "NO", R.Lost, R.Duplicates, R.Invented);
        std::printf("writer order:         %s (%" PRIu64 " out of order)\n", R.OutOfOrder == 0 ? "yes" : "NO",
                    R.OutOfOrder);
        for (const auto& E : R.Errors) std::printf("  %s\n", E.c_str());
        return R.Ok() ? 0 : 1;
    } catch (const std::invalid_argument& E) {
        std::fprintf(stderr, "rbsoak: %s\n", E.what());
        return 2;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "rbsoak: %s\n", E.what());
        return 1;
    }
}
