#pragma once
// Numbers to text and text to numbers, as the test bench writes and reads
// them, and the texts of the error boxes.

#include <cstdint>
#include <string>

namespace platform {

// Plain decimal, a minus sign before negatives, no grouping.
std::string IntToStr(int64_t Value);

// The text-to-integer rules of the settings: leading blanks, an optional sign,
// then decimal digits, or hexadecimal digits after "$" or "0x"; nothing may
// follow. Decimal numbers must fit a signed 32-bit integer; hexadecimal ones
// may use all 32 bits (so "$FFFFFFFF" is -1). Returns false, leaving Value
// alone, for anything else.
bool TryStrToInt(const std::string& Text, int32_t& Value);

// The separators that FormatCount writes: the first character of each (a
// whole UTF-8 character); an empty thousands separator means no grouping.
struct TFormatSettings {
    std::string ThousandSeparator = ",";
    std::string DecimalSeparator = ".";
};

// The user's separators from the C library's LC_NUMERIC locale; comma and
// full stop under the C/POSIX locale, which sets none.
TFormatSettings UserFormatSettings();

// A count or a rate as log text. Rounds halves away from zero to whichever is
// coarser, a whole number or ten significant digits (magnitudes below 0.5 give
// 0). Up to ten integer digits: grouped by threes, no decimals ("1,000,000").
// More: first digit, decimal separator, the further significant digits without
// trailing zeros, "E" and the power of ten ("1.28E10", "1E10").
std::string FormatCount(long double Value, const TFormatSettings& Settings);
std::string FormatCount(long double Value);  // with UserFormatSettings()

// A whole count with every digit, grouped by threes as FormatCount groups
// ("12,800,000,000"): FormatCount's text up to ten digits, and never its
// exponent form above.
std::string FormatWholeCount(uint64_t Value, const TFormatSettings& Settings);

// The text of the error box for an error message: the message, with a full
// stop added when its last character sorts after ".".
std::string ErrorBoxText(const std::string& Message);

// Text for a line of the terminal from what the user typed, which may hold a
// line break, another control character or bytes that are not UTF-8: each
// such byte is written as \n, \r, \t or \xNN; whole UTF-8 characters other
// than controls stay as they are.
std::string PrintableText(const std::string& Text);

// The application's title from the program file: its name without directory
// and extension, lower case after the first character ("RbTest.exe" -> "Rbtest").
std::string ApplicationTitle(const std::string& ProgramPath);

}  // namespace platform

#include <exception>

namespace platform {

// The message of an error as the error box shows it: what() of a standard
// exception, "Out of memory" for a failed allocation.
std::string ExceptionMessage(std::exception_ptr Error);

}  // namespace platform
