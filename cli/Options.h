#pragma once
// rbbench's command line: the window's four settings and the runner's own
// options, parsed with CLI11. Bad input gives one line and exit code 2 before
// anything runs.

#include <optional>
#include <string>
#include <vector>

#include "testbench/RunController.h"

namespace rbbench {

// --freeze RATE,MAX_MS
struct TFreezeSetting {
    double Rate = 0;   // freezes per second, over all threads of a run
    double MaxMs = 0;  // each lasts 0.1 ms to MaxMs
};

struct TOptions {
    testbench::TRunSettings Settings;  // the window's defaults
    int Repeat = 1;
    std::string JsonPath;  // empty: no JSON
    bool Verify = false;
    std::string Queue = "ours";
    bool Compare = false;
    std::optional<TFreezeSetting> Freeze;
};

// The window's limits and the runner's own.
inline constexpr int32_t MaxThreads = 128;
inline constexpr int32_t MaxLength = 100'000'000;
inline constexpr int32_t MaxLinks = 100'000'000;
inline constexpr int MaxRepeat = 1000;
inline constexpr double MinRate = 0.1, MaxRate = 10'000;
inline constexpr double MinMaxMs = 1, MaxMaxMs = 10'000;

struct TParsed {
    // -1: run with Options. Otherwise exit with this code after writing Out
    // (the help) to standard output and Error (one line) to standard error.
    int ExitCode = -1;
    std::string Out, Error;
    TOptions Options;
};

// Args: the command line without the program's name.
TParsed ParseOptions(const std::vector<std::string>& Args);

}  // namespace rbbench
