#pragma once
// How rbbench writes its figures: counts and rates grouped as the user's
// locale says, fixed decimals, padded table cells, plurals, and the median,
// minimum and maximum of a set of figures (also as JSON).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace rbbench {

// N grouped as the user's locale says: "1,234,567" (platform::FormatCount;
// platform::Grouped is the help's, always with commas).
std::string Grouped(int64_t N);
std::string Rate(double R);     // a rate, rounded as FormatCount does
std::string Number(double V);   // a setting: whole values grouped, others as typed ("0.5")
std::string Fixed(double V, int Decimals);
std::string Plural(int64_t N, const std::string& One, const std::string& More);
// S padded with blanks to Width: on the left (Right), else on the right.
std::string Pad(const std::string& S, size_t Width, bool Right = true);

// Median, minimum and maximum of some figures.
struct TSpread {
    double Median = 0, Min = 0, Max = 0;
};
TSpread SpreadOf(std::vector<double> Values);
// {median, min, max}
nlohmann::ordered_json SpreadJson(const std::vector<double>& Values);

}  // namespace rbbench
