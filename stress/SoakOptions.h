#pragma once
// rbsoak's command line, parsed with CLI11: plain decimal numbers in stated
// ranges, then the checks across options. Bad input gives one line and exit
// code 2 before anything runs.

#include <string>
#include <vector>

#include "stress/ProcessSoak.h"
#include "stress/RingBufferSoak.h"

namespace rbstress {

// The limits of the options.
inline constexpr double MaxFreezeLengthMs = 10'000;  // one freeze, and the mean gap
inline constexpr double MaxSoakSeconds = 10'000'000;
inline constexpr double MinProgressSeconds = 0.1, MaxProgressSeconds = 3600;
inline constexpr double MaxKillRate = 10'000;  // --kill: events per second
inline constexpr double MaxStopMs = 10'000;
inline constexpr double MaxWaitMs = 3'600'000;  // --wait-ms
inline constexpr double MinWatchdogSeconds = 0.1, MaxWatchdogSeconds = 3600;

struct TSoakParsed {
    // -1: run with Config. Otherwise exit with this code after writing Out
    // (the help) to standard output and Error (one line) to standard error.
    int ExitCode = -1;
    std::string Out, Error;
    SoakConfig Config;
    // --processes: the soak across processes over Queues, one after another
    // (ours alone by default; every queue with --compare).
    bool Processes = false;
    ProcessSoakConfig Process;
    std::vector<std::string> Queues;
    bool Compare = false;
};

// Args: the command line without the program's name.
TSoakParsed ParseSoakOptions(const std::vector<std::string>& Args);

}  // namespace rbstress
