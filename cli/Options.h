#pragma once
// rbbench's command line: the window's four settings and the runner's own
// options, parsed with CLI11. Bad input gives one line and exit code 2 before
// anything runs.

#include <optional>
#include <string>
#include <vector>

#include "cli/measure/placement/Placement.h"
#include "cli/measure/rate/OfferedRate.h"
#include "testbench/RunController.h"

namespace rbbench {

// --freeze RATE,MAX_MS: each freeze lasts ShortestFreezeMs to MaxMs.
inline constexpr double ShortestFreezeMs = 0.1;
struct TFreezeSetting {
    double Rate = 0;   // freezes per second, over all threads of a run
    double MaxMs = 0;  // each lasts 0.1 ms to MaxMs
};

// --sweep writers=LIST readers=LIST length=LIST batch=LIST: the grid of settings to run;
// an axis not given keeps the one setting.
struct TSweep {
    std::vector<int32_t> Writers, Readers, Lengths;
    std::vector<double> Rates;  // rate=LIST: offered loads (values per second per writer)
    std::vector<int32_t> Batches;  // batch=LIST: values per call
};

// --freeze-who: whose threads --freeze freezes.
enum class TFreezeWho { All, Writers, Readers };
const char* FreezeWhoName(TFreezeWho Who);

// Whether the queue called Name (across processes, or between threads) has
// waiting calls, so that it can run --wait.
bool QueueCanWait(const std::string& Name, bool Processes);

struct TOptions {
    testbench::TRunSettings Settings;  // the window's defaults
    int Repeat = 1;
    std::string JsonPath;  // empty: no JSON
    bool Verify = false;
    std::string Queue = "ours";
    bool Compare = false;
    std::optional<TFreezeSetting> Freeze;
    TPin Pin = TPin::None;
    bool Latency = false;
    int64_t PingPong = 0;  // round trips; 0: no ping-pong
    int Busy = 0;          // busy threads beside the runs
    int32_t SettleMs = 100;  // pause between the threads' check-in and the start flag
    std::optional<TSweep> Sweep;
    // --rate: the offered load, values per second per writer; 0: none (the
    // writers send as fast as they can). Implies Latency.
    double Rate = 0;
    TFreezeWho FreezeWho = TFreezeWho::All;
    // --processes: writers and readers as processes over one shared segment
    // (cli/run/Processes.h), the queue one of ProcessQueueNames().
    bool Processes = false;
    // --watchdog: a run over processes in which nothing moves this long is
    // given up as hung.
    int32_t WatchdogSeconds = 10;
    // --wait: readers (and writers, when full) make the queue's waiting calls.
    bool Wait = false;
    // --idle-seconds: the writers wait this long before they send, so the
    // readers find the queue empty: the idle reader's processor time.
    double IdleSeconds = 0;
};

// The window's limits and the runner's own.
inline constexpr int32_t MaxThreads = 128;
inline constexpr int32_t MaxLength = 100'000'000;
inline constexpr int32_t MaxLinks = 100'000'000;
inline constexpr int MaxRepeat = 1000;
inline constexpr double MinRate = 0.1, MaxRate = 10'000;
inline constexpr double MinMaxMs = 1, MaxMaxMs = 10'000;
inline constexpr int64_t MaxPingPong = 100'000'000;
inline constexpr int32_t MaxSettleMs = 10'000;
inline constexpr int MaxBusy = 128;
inline constexpr size_t MaxSweepCells = 1000;
inline constexpr int32_t MaxWatchdogSeconds = 3600;
inline constexpr int32_t MaxBatch = 1'000'000;
inline constexpr double MaxIdleSeconds = 3600;


struct TParsed {
    // -1: run with Options. Otherwise exit with this code after writing Out
    // (the help) to standard output and Error (one line) to standard error.
    int ExitCode = -1;
    std::string Out, Error;
    TOptions Options;
};

// Args: the command line without the program's name. --pin is checked
// against Cpus, the CPUs the process may use (by default those it may use
// now).
TParsed ParseOptions(const std::vector<std::string>& Args);
TParsed ParseOptions(const std::vector<std::string>& Args, const std::vector<int>& Cpus);

}  // namespace rbbench
