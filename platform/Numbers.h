#pragma once
// Numbers on the command line: plain decimal only, read the same in every
// locale. Each function returns why Text is not acceptable, as the second half
// of an error line ("'010' is not a whole number (no leading zeros)", "129 is
// out of range 1 to 128"), or an empty string and the value.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A whole number within Low..High: an optional minus sign, then "0" or digits
// that do not begin with 0. With Exponent, also a mantissa with decimals and a
// power of ten whose value is whole ("1e9", "2.5E6", "25e+5"). Nothing else:
// no plus sign, blanks, separators, octal or hexadecimal. Ranges are written
// grouped by threes with commas.
std::string ParseWholeNumber(std::string_view Text, int64_t Low, int64_t High, int64_t& Value,
                             bool Exponent = false);

// A finite number within Low..High: an optional minus sign, the integer digits
// ("0" or not beginning with 0), optionally a point and digits, optionally "e"
// or "E", a sign and digits ("0.5", "1e3", "2.5e-1"). A number too small to
// tell from 0 that is not 0 ("1e-400") is refused: read as 0 it could mean
// something else (no limit, none).
std::string ParseDecimal(std::string_view Text, double Low, double High, double& Value);

// The shortest text that reads back as the same double ("0.1", "10000",
// "1e+20").
std::string ShortestText(double Value);

// A number as the messages write it: a whole one in plain digits grouped by
// threes with commas, as the help writes ranges ("10,000,000"); any other as
// ShortestText ("0.1").
std::string NumberText(double Value);

}  // namespace platform
