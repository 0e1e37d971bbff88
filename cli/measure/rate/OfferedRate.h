#pragma once
// --rate's number: values per second per writer.

#include <string>

namespace rbbench {

// From one value a second to one a nanosecond (the steady clock's unit, below
// which no send time can be told apart from the next).
inline constexpr double MinOfferedRate = 1, MaxOfferedRate = 1e9;

// An offered load: a decimal number with an optional k (thousands) or M
// (millions) suffix, within MinOfferedRate..MaxOfferedRate; the reason why
// not, or an empty string and the value.
std::string ParseOfferedRate(const std::string& Text, double& Value);

}  // namespace rbbench
