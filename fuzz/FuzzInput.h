#pragma once
// What the fuzz targets share: a command line from the fuzz input, and a
// check that ends the run with a message when a property fails.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace rbfuzz {

// One argument per line of the input, at most 24.
inline std::vector<std::string> ArgsOf(const uint8_t* Data, size_t Size) {
    std::vector<std::string> Args(1);
    for (size_t I = 0; I < Size && Args.size() <= 24; ++I) {
        if (Data[I] == '\n')
            Args.emplace_back();
        else
            Args.back().push_back(static_cast<char>(Data[I]));
    }
    if (Args.size() == 1 && Args[0].empty()) Args.clear();
    return Args;
}

// A failed property: says which, and aborts (libFuzzer saves the input).
[[noreturn]] inline void Fail(const std::string& What) {
    std::fprintf(stderr, "property failed: %s\n", What.c_str());
    std::abort();
}

inline void Check(bool Holds, const std::string& What) {
    if (!Holds) Fail(What);
}

// Whether S is plain decimal: an optional minus sign, then "0" or digits
// that do not begin with 0.
inline bool PlainDecimal(const std::string& S) {
    size_t I = !S.empty() && S[0] == '-' ? 1 : 0;
    if (I == S.size()) return false;
    if (S[I] == '0' && S.size() > I + 1) return false;
    for (; I < S.size(); ++I)
        if (S[I] < '0' || S[I] > '9') return false;
    return true;
}

}  // namespace rbfuzz
