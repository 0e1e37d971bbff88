// rbsoak's option parsing (parse only; nothing runs) on a command line from
// the fuzz input, one argument a line. Properties: the parse ends in a run
// (-1), the help (0) or bad input (2) with one line; what it accepts is within
// the stated ranges and consistent across options.
#include <cmath>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "stress/SoakOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::vector<std::string> Args = rbfuzz::ArgsOf(Data, Size);
    const rbstress::TSoakParsed P = rbstress::ParseSoakOptions(Args);
    rbfuzz::Check(P.ExitCode == -1 || P.ExitCode == 0 || P.ExitCode == 2, "exit code " + std::to_string(P.ExitCode));
    if (P.ExitCode == 2) {
        rbfuzz::Check(P.Error.rfind("rbsoak: ", 0) == 0, "wording: " + P.Error);
        rbfuzz::Check(P.Error.find('\n') == std::string::npos, "one line: " + P.Error);
    }
    if (P.ExitCode != -1) return 0;
    const auto& C = P.Config;
    const auto Finite = [](double D) { return std::isfinite(D); };
    rbfuzz::Check(C.Writers >= 1 && C.Writers <= 128 && C.Readers >= 1 && C.Readers <= 128, "threads");
    rbfuzz::Check(C.Length >= 1, "length");
    rbfuzz::Check(C.Values >= 1 && (C.Values + C.Writers - 1) / C.Writers <= rbstress::MaxValuesPerWriter(C.Writers),
                  "values per writer");
    const auto& F = C.Freezes;
    rbfuzz::Check(Finite(F.MinFreezeMs) && Finite(F.MaxFreezeMs) && Finite(F.MeanGapMs), "finite freezes");
    rbfuzz::Check(F.MinFreezeMs >= 0 && F.MinFreezeMs <= F.MaxFreezeMs && F.MaxFreezeMs <= rbstress::MaxFreezeLengthMs,
                  "freeze lengths");
    rbfuzz::Check(F.MeanGapMs >= 0 && F.MeanGapMs <= rbstress::MaxFreezeLengthMs, "gap");
    rbfuzz::Check(Finite(C.MaxSeconds) && C.MaxSeconds >= 0 && C.MaxSeconds <= rbstress::MaxSoakSeconds, "seconds");
    if (C.Freeze && C.MaxSeconds > 0) rbfuzz::Check(F.MaxFreezeMs < C.MaxSeconds * 1000, "freeze below --seconds");
    rbfuzz::Check(C.ProgressSeconds >= rbstress::MinProgressSeconds && C.ProgressSeconds <= rbstress::MaxProgressSeconds,
                  "progress");
    for (size_t I = 0; I + 1 < Args.size(); ++I)
        for (const char* Name : {"--writers", "--readers", "--length", "--seed"})
            if (Args[I] == Name) rbfuzz::Check(rbfuzz::PlainDecimal(Args[I + 1]), std::string(Name) + " took " + Args[I + 1]);
    return 0;
}
