/*
 * Turns numbers into the text and spreads that the reports share, with no state kept between
 * calls.
 */
#include "cli/report/Format.h"

#include <algorithm>
#include <cstdio>

#include "platform/Numbers.h"
#include "platform/Text.h"

namespace rbbench {

using platform::FormatCount;

std::string Grouped(int64_t N) { return FormatCount(static_cast<long double>(N)); }
std::string Rate(double R) { return FormatCount(static_cast<long double>(R)); }

// A setting as the user gave it: whole values grouped, others as typed ("0.5").
std::string Number(double V) {
    // The cast drops the fraction: 2.5 becomes 2, differs, and goes to ShortestText.
    return V == static_cast<double>(static_cast<int64_t>(V)) ? Grouped(static_cast<int64_t>(V)) : platform::ShortestText(V);
}

std::string Fixed(double V, int Decimals) {
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%.*f", Decimals, V);
    return Buffer;
}

// Zero takes the plural.
std::string Plural(int64_t N, const std::string& One, const std::string& More) { return N == 1 ? One : More; }

std::string Pad(const std::string& S, size_t Width, bool Right) {
    // Text that is too wide is returned whole, never cut.
    if (S.size() >= Width) return S;
    return Right ? std::string(Width - S.size(), ' ') + S : S + std::string(Width - S.size(), ' ');
}

TSpread SpreadOf(std::vector<double> V) {
    TSpread S;
    // No figures give all zeros.
    if (V.empty()) return S;
    std::sort(V.begin(), V.end());
    const size_t N = V.size();
    // After sorting, 1, 3, 10, 20 take the mean of V[1] and V[2], 6.5; 1, 3, 10 take V[1], 3.
    S.Median = N % 2 == 1 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
    S.Min = V.front();
    S.Max = V.back();
    return S;
}

nlohmann::ordered_json SpreadJson(const std::vector<double>& V) {
    const TSpread S = SpreadOf(V);
    return {{"median", S.Median}, {"min", S.Min}, {"max", S.Max}};
}

}  // namespace rbbench
