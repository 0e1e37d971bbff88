// rbbench's option parsing (parse only; nothing runs) on a command line from
// the fuzz input, one argument a line. Properties: the parse ends in a run
// (-1), the help (0) or bad input (2) with one line in rbbench's wording;
// what it accepts is within the limits, and every number it accepts for a
// count was plain decimal.
#include <string>
#include <vector>

#include "cli/Options.h"
#include "fuzz/FuzzInput.h"

namespace {

// --json is checked by opening the file: always the same harmless name.
std::string JsonPath() {
    static const std::string P = "/tmp/fuzz_rbbench_options.json";
    return P;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::vector<std::string> Args = rbfuzz::ArgsOf(Data, Size);
    for (auto& A : Args)
        if (A.rfind("--json", 0) == 0) A = "--json=" + JsonPath();
    const rbbench::TParsed P = rbbench::ParseOptions(Args);
    rbfuzz::Check(P.ExitCode == -1 || P.ExitCode == 0 || P.ExitCode == 2, "exit code " + std::to_string(P.ExitCode));
    if (P.ExitCode == 2) {
        rbfuzz::Check(P.Error.rfind("rbbench: ", 0) == 0, "wording: " + P.Error);
        rbfuzz::Check(P.Error.find('\n') == std::string::npos, "one line: " + P.Error);
        rbfuzz::Check(P.Out.empty(), "output with an error");
    }
    if (P.ExitCode != -1) return 0;
    const auto& O = P.Options;
    const auto& S = O.Settings;
    rbfuzz::Check(S.WritersCount >= 1 && S.WritersCount <= rbbench::MaxThreads, "writers");
    rbfuzz::Check(S.ReadersCount >= 1 && S.ReadersCount <= rbbench::MaxThreads, "readers");
    rbfuzz::Check(S.RingBufferLength >= 1 && S.RingBufferLength <= rbbench::MaxLength, "length");
    rbfuzz::Check(S.LinksPerWriter >= 1 && S.LinksPerWriter <= rbbench::MaxLinks, "links");
    rbfuzz::Check(O.Repeat >= 1 && O.Repeat <= rbbench::MaxRepeat, "repeat");
    if (O.Freeze)
        rbfuzz::Check(O.Freeze->Rate >= rbbench::MinRate && O.Freeze->Rate <= rbbench::MaxRate &&
                          O.Freeze->MaxMs >= rbbench::MinMaxMs && O.Freeze->MaxMs <= rbbench::MaxMaxMs,
                      "freeze");
    // A count given as "--name value" or "--name=value" was plain decimal.
    for (size_t I = 0; I < Args.size(); ++I)
        for (const char* Name : {"--writers", "--readers", "--length", "--links", "--repeat"}) {
            const std::string N = Name;
            if (Args[I] == N && I + 1 < Args.size())
                rbfuzz::Check(rbfuzz::PlainDecimal(Args[I + 1]), N + " took " + Args[I + 1]);
            if (Args[I].rfind(N + "=", 0) == 0)
                rbfuzz::Check(rbfuzz::PlainDecimal(Args[I].substr(N.size() + 1)), N + " took " + Args[I]);
        }
    return 0;
}
