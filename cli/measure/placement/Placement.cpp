/*
 * Maps pin modes to and from their names and deals the allowed CPUs out to writers and readers.
 * Place reports a failure through the Error text and leaves both CPU lists empty then.
 */
#include "cli/measure/placement/Placement.h"

namespace rbbench {

const char* PinName(TPin Pin) noexcept {
    switch (Pin) {
        case TPin::Split: return "split";
        case TPin::Spread: return "spread";
        case TPin::None: break;
    }
    return "none";
}

std::optional<TPin> PinNamed(const std::string& Name) {
    // Compares with PinName's own output, so the spellings live in one place; the match is exact
    // and case matters.
    for (TPin P : {TPin::None, TPin::Split, TPin::Spread})
        if (Name == PinName(P)) return P;
    return std::nullopt;
}

TPlacement Place(TPin Pin, int32_t Writers, int32_t Readers, const std::vector<int>& Cpus) {
    TPlacement P;
    P.Pin = Pin;
    if (Pin == TPin::None) return P;
    const size_t N = Cpus.size();
    if (N == 0) {
        P.Error = "--pin " + std::string(PinName(Pin)) + ": the CPUs this process may use are unknown";
        return P;
    }
    if (Pin == TPin::Split) {
        if (N < 2) {
            P.Error = "--pin split needs at least 2 CPUs, one for the writers and one for the readers; this "
                      "process may use 1 (CPU " + std::to_string(Cpus[0]) + ")";
            return P;
        }
        // Five CPUs give the writers the first 2 and the readers the last 3; a third writer wraps
        // round to Cpus[0].
        const size_t WriterCpus = N / 2;
        for (int32_t K = 0; K < Writers; ++K) P.Writers.push_back(Cpus[static_cast<size_t>(K) % WriterCpus]);
        for (int32_t K = 0; K < Readers; ++K)
            P.Readers.push_back(Cpus[WriterCpus + static_cast<size_t>(K) % (N - WriterCpus)]);
        return P;
    }
    // Next runs on from writers to readers: with 4 CPUs, 3 writers take indexes 0 to 2, then 2
    // readers take 3 and 0.
    size_t Next = 0;
    for (int32_t K = 0; K < Writers; ++K) P.Writers.push_back(Cpus[Next++ % N]);
    for (int32_t K = 0; K < Readers; ++K) P.Readers.push_back(Cpus[Next++ % N]);
    return P;
}

}  // namespace rbbench
