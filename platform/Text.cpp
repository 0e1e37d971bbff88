/*
 * Turns numbers, messages, raw bytes, program paths and exceptions into text for people, and reads
 * 32-bit integers back from text. Most of the work is in FormatCount, which rounds a
 * floating-point count to a whole number and writes it with group separators, or with ten
 * significant digits and a power of ten once it no longer fits ten digits. It does this in 128-bit
 * integers, so that each value is rounded once. Separators come from the TFormatSettings passed
 * in, or from the C locale through UserFormatSettings.
 */
#include "platform/Text.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <boost/multiprecision/cpp_int.hpp>

namespace platform {

std::string IntToStr(int64_t Value) { return std::to_string(Value); }

namespace {

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// The first character of a UTF-8 string, all of its bytes.
std::string FirstCharacter(const char* S) {
    if (S == nullptr || *S == '\0') return {};
    const auto Lead = static_cast<unsigned char>(*S);
    // The lead byte's high bits give the length: the narrow no-break space E2 80 AF has 0xE2 >> 4
    // == 0xE, so three bytes. A byte that can't lead a sequence counts as one.
    size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 1;
    size_t Available = std::strlen(S);
    // A sequence cut off by the end of the string gives just the bytes that are there.
    return std::string(S, Length <= Available ? Length : Available);
}

// 128 bits hold every whole number below 1e38 exactly. Boost's type, because
// 32-bit targets have no unsigned __int128.
using U128 = boost::multiprecision::uint128_t;

std::string ToDecimal(U128 V) {
    if (V == 0) return "0";
    std::string S;
    while (V != 0) {
        S.insert(S.begin(), static_cast<char>('0' + static_cast<int>(V % 10)));
        V /= 10;
    }
    return S;
}

std::string Grouped(const std::string& Digits, const std::string& Separator) {
    std::string S;
    for (size_t I = 0; I < Digits.size(); ++I) {
        // A separator goes where the number of digits left is a multiple of three: "1234567" gets
        // one before the 2 and one before the 5.
        if (I != 0 && (Digits.size() - I) % 3 == 0) S += Separator;
        S += Digits[I];
    }
    return S;
}

// Mantissa digits "d1d2..." (the first is the integer digit) and power of ten,
// in the exponent form.
std::string ExponentForm(std::string Digits, int Exponent, const TFormatSettings& Settings) {
    while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
    // Trailing zeros are gone by now, so "1500000000" with exponent 12 gives "1.5E12", and
    // "1000000000" gives "1E12" with no separator.
    std::string S(1, Digits[0]);
    if (Digits.size() > 1) {
        S.append(Settings.DecimalSeparator);
        S.append(Digits, 1, std::string::npos);
    }
    S.push_back('E');
    S.append(std::to_string(Exponent));
    return S;
}

// The first whole number with eleven digits; from here on FormatCount uses the exponent form.
const U128 TenToTheTen = 10'000'000'000ULL;

}  // namespace

// Accepts leading spaces, a sign, then decimal digits or hexadecimal ones after "$" or "0x".
// Anything after the digits, even a space, makes it fail, and Value is then left as it was.
bool TryStrToInt(const std::string& Text, int32_t& Value) {
    size_t I = 0;
    const size_t N = Text.size();
    while (I < N && Text[I] == ' ') ++I;
    bool Negative = false;
    if (I < N && (Text[I] == '+' || Text[I] == '-')) Negative = Text[I++] == '-';
    bool Hex = false;
    if (I < N && Text[I] == '$') {
        Hex = true;
        ++I;
    } else if (I + 1 < N && Text[I] == '0' && (Text[I + 1] == 'x' || Text[I + 1] == 'X')) {
        Hex = true;
        I += 2;
    }
    // No digits at all: an empty text, a lone sign or a bare prefix.
    if (I == N) return false;
    // The negative limit is one higher, so that "-2147483648" can be read.
    const uint64_t Limit = Hex ? 0xFFFFFFFFull : (Negative ? 2147483648ull : 2147483647ull);
    uint64_t V = 0;
    for (; I < N; ++I) {
        const int D = Hex ? HexDigit(Text[I]) : (Text[I] >= '0' && Text[I] <= '9' ? Text[I] - '0' : -1);
        if (D < 0) return false;
        V = V * (Hex ? 16 : 10) + static_cast<uint64_t>(D);
        // Checked at each digit, so V is at most 0xFFFFFFFF before the next multiplication and
        // can't overflow 64 bits however long the text is.
        if (V > Limit) return false;
    }
    // Two's complement wrap: hexadecimal may fill all 32 bits.
    const auto Bits = static_cast<uint32_t>(V);
    // "$FFFFFFFF" gives -1. For "-2147483648" Bits is 0x80000000, and its unsigned negation is the
    // same pattern, the smallest int32_t.
    Value = static_cast<int32_t>(Negative ? 0u - Bits : Bits);
    return true;
}

TFormatSettings UserFormatSettings() {
    // A null locale only asks for the current one. A program that never calls setlocale is in "C"
    // and gets the default settings.
    const char* Name = std::setlocale(LC_NUMERIC, nullptr);
    if (Name == nullptr || std::strcmp(Name, "C") == 0 || std::strcmp(Name, "POSIX") == 0 ||
        std::strncmp(Name, "C.", 2) == 0)
        return {};
    const std::lconv* L = std::localeconv();
    std::string Decimal = FirstCharacter(L->decimal_point);
    if (Decimal.empty()) Decimal.push_back('.');
    // The strings are copied because a later localeconv or setlocale call may overwrite what L
    // points to.
    return TFormatSettings{FirstCharacter(L->thousands_sep), std::move(Decimal)};
}

std::string FormatCount(long double Value, const TFormatSettings& Settings) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
    const std::string Sign = Value < 0 ? "-" : "";
    const long double A = std::fabs(Value);
    // Also keeps a small negative value from coming out as "-0".
    if (A < 0.5L) return "0";

    if (A >= 1e38L) {  // beyond 128-bit integers: the C library's rounding
        char Buffer[64];
        // The text looks like "1.500000000e+40": the first digit, nine digits from index 2, and
        // the exponent after the 'e'. This one ends as "1.5E40".
        std::snprintf(Buffer, sizeof Buffer, "%.9Le", A);
        std::string Digits(1, Buffer[0]);
        Digits.append(Buffer + 2, 9);
        return Sign + ExponentForm(Digits, std::atoi(std::strchr(Buffer, 'e') + 1), Settings);
    }

    // Integer part and fraction, both exact.
    const auto Whole = static_cast<U128>(A);
    const long double Fraction = A - static_cast<long double>(Whole);
    // Halves round away from zero, as the sign is put back afterwards: 1234567.5 becomes 1234568,
    // and -2.5 becomes -3.
    const U128 Rounded = Whole + (Fraction >= 0.5L ? 1 : 0);
    if (Rounded < TenToTheTen) return Sign + FormatWholeCount(static_cast<uint64_t>(Rounded), Settings);

    // Ten significant digits of A itself (rounding Whole first would round twice).
    const std::string WholeDigits = ToDecimal(Whole);
    int Exponent = static_cast<int>(WholeDigits.size()) - 1;
    U128 Mantissa;
    if (Exponent == 9) {  // 9,999,999,999.5 and up: ten digits are the whole number
        Mantissa = Rounded;
    } else {
        U128 Unit = 1;
        for (int K = 0; K < Exponent - 9; ++K) Unit *= 10;
        // 12345678901234 has exponent 13, so Unit is 10^4: the quotient is 1234567890 and the
        // rest, 1234, is below half, which gives "1.23456789E13". Fraction can't change the
        // outcome, because Unit is even and its half is a whole number.
        Mantissa = Whole / Unit + (Whole % Unit * 2 >= Unit ? 1 : 0);
    }
    // 9,999,999,999.5 gets here with a mantissa of 10^10 and exponent 9; it becomes 10^9 and 10,
    // written "1E10".
    if (Mantissa == TenToTheTen) {  // rounding carried into an eleventh digit
        Mantissa /= 10;
        ++Exponent;
    }
    return Sign + ExponentForm(ToDecimal(Mantissa), Exponent, Settings);
}

std::string FormatCount(long double Value) { return FormatCount(Value, UserFormatSettings()); }

std::string FormatWholeCount(uint64_t Value, const TFormatSettings& Settings) {
    return Grouped(std::to_string(Value), Settings.ThousandSeparator);
}

std::string ErrorBoxText(const std::string& Message) {
    // Letters, digits and the bytes of non-ASCII characters sort above '.', so "Disk full" gets a
    // period, while a text ending in '.', '!' or ')' stays as it is. The cast keeps bytes from
    // 0x80 up from comparing as negative.
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.') return Message + ".";
    return Message;
}

// Copies printable ASCII and well-formed UTF-8, and escapes other bytes one by one: the bytes C3
// A9 pass through, an escape character becomes "\x1b".
std::string PrintableText(const std::string& Text) {
    std::string Out;
    const auto Byte = [](char C) { return static_cast<unsigned char>(C); };
    const auto Escape = [&Out](unsigned char C) {
        static const char Hex[] = "0123456789abcdef";
        if (C == '\n') Out += "\\n";
        else if (C == '\r') Out += "\\r";
        else if (C == '\t') Out += "\\t";
        else Out += std::string("\\x") + Hex[C >> 4] + Hex[C & 15];
    };
    for (size_t I = 0; I < Text.size();) {
        const unsigned char C = Byte(Text[I]);
        if (C >= 0x20 && C < 0x7f) {
            Out += Text[I++];
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here (no
        // overlong forms, no surrogates, nothing past U+10FFFF), or 0.
        size_t Length = 0;
        // The bounds for the second byte, which for some lead bytes are tighter than 80 to BF;
        // later bytes always use the full range.
        unsigned char Low = 0x80, High = 0xbf;
        if (C >= 0xc2 && C <= 0xdf) Length = 2;
        else if (C >= 0xe0 && C <= 0xef) Length = 3, Low = C == 0xe0 ? 0xa0 : 0x80, High = C == 0xed ? 0x9f : 0xbf;
        else if (C >= 0xf0 && C <= 0xf4) Length = 4, Low = C == 0xf0 ? 0x90 : 0x80, High = C == 0xf4 ? 0x8f : 0xbf;
        // Tested first, so that neither the loop nor the look at Text[I + 1] below reads past the
        // end.
        bool Whole = Length > 0 && I + Length <= Text.size();
        for (size_t K = 1; Whole && K < Length; ++K) {
            const unsigned char Next = Byte(Text[I + K]);
            Whole = K == 1 ? Next >= Low && Next <= High : Next >= 0x80 && Next <= 0xbf;
        }
        // U+0080 to U+009F are control characters too.
        if (Whole && !(C == 0xc2 && Byte(Text[I + 1]) < 0xa0)) {
            Out.append(Text, I, Length);
            I += Length;
        } else {
            // Only the lead byte is consumed, so a valid character right after a broken sequence
            // is still recognised.
            Escape(C);
            ++I;
        }
    }
    return Out;
}

std::string ApplicationTitle(const std::string& ProgramPath) {
    // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, which keeps the
    // whole string.
    std::string Name = ProgramPath.substr(ProgramPath.find_last_of("/\\") + 1);
    const size_t Dot = Name.rfind('.');
    // A dot in first place begins the name rather than an extension. "/opt/MyApp.exe" ends as
    // "Myapp": the first character keeps its case and later ASCII capitals are lowered.
    if (Dot != std::string::npos && Dot != 0) Name.erase(Dot);
    for (size_t I = 1; I < Name.size(); ++I)
        if (Name[I] >= 'A' && Name[I] <= 'Z') Name[I] = static_cast<char>(Name[I] - 'A' + 'a');
    return Name;
}

}  // namespace platform

#include <new>

namespace platform {

// Rethrows to find the type, so Error must not be null. bad_alloc is caught ahead of its base
// class std::exception, which would otherwise take it.
std::string ExceptionMessage(std::exception_ptr Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& E) {
        return E.what();
    } catch (...) {
        return "Unknown exception";
    }
}

}  // namespace platform
