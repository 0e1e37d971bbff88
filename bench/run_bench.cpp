// The test bench's default run (4 writers, 1 reader, length 1000, 1,000,000
// links per writer) through the run controller, as "Start Test" runs it: its
// "Common bandwith" beside the queue's own multi-thread benchmark
// (Throughput/TkoRingBuffer/W:4/R:1/len:1000/N:1000000 in queue_bench), which
// moves the same values without the bench's threads, messages and log.
//
//   build/release/bench/run_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "testbench/RunController.h"
#include "testbench/TestState.h"

namespace {

// A window that keeps nothing but the button's state.
struct TQuietView : testbench::IRunView {
    bool StartEnabled = true;
    void Log(const std::string&) override {}
    void EnableStartTest(bool Enabled) override { StartEnabled = Enabled; }
};

void BM_DefaultRun(benchmark::State& State) {
    if (ringbuffer::SpinTimeout.load() == 0) ringbuffer::StartupRingBufferModule();
    platform::QueryPerformanceFrequency(testbench::Frequency);
    const testbench::TRunSettings Settings{static_cast<int32_t>(State.range(0)), static_cast<int32_t>(State.range(1)),
                                           static_cast<int32_t>(State.range(2)), static_cast<int32_t>(State.range(3))};
    long double Values = 0, Seconds = 0;
    for (auto _ : State) {
        auto Window = std::make_shared<platform::TMessageQueue>();
        TQuietView View;
        testbench::TRunController Controller(View, Window);
        Controller.btnStartTestClick(Settings);
        platform::TMessage M;
        while (Controller.Running())
            if (Window->Wait(M, std::chrono::seconds(600))) Controller.Dispatch(M);
        while (Window->Peek(M)) Controller.Dispatch(M);
        // The run's own clock: from the start flag to the last reader's result.
        const long double S = static_cast<long double>(Controller.StopTime() - Controller.StartTime()) /
                              static_cast<long double>(testbench::Frequency);
        State.SetIterationTime(static_cast<double>(S));
        Values += static_cast<long double>(Controller.TotalRead());
        Seconds += S;
    }
    // "Common bandwith" of the runs taken together, in millions per second.
    State.counters["Mvalues_per_s"] = static_cast<double>(Values / Seconds / 1e6L);
}
BENCHMARK(BM_DefaultRun)
    ->Name("DefaultRun/TRunController")
    ->ArgNames({"W", "R", "len", "N"})
    ->Args({4, 1, 1000, 1'000'000})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
