/*
 * Checks the form of a number's text before converting it: Split cuts the text into its parts, and
 * both parsers refuse what does not fit or has leading zeros. ParseWholeNumber then computes from
 * the digits alone, so large values lose nothing to rounding. ParseDecimal leaves the conversion
 * to from_chars and returns to the parts only when that reports a range error. Failures come back
 * as text, with the limits written by Grouped, directly or through NumberText.
 */
#include "platform/Numbers.h"

#include <charconv>
#include <cmath>


namespace platform {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The parts of "-123.45e+6".
struct TShape {
    bool Negative = false;
    // Views into the caller's text, valid only as long as that text is.
    std::string_view Whole, Fraction, ExponentDigits;
    bool HasPoint = false, HasExponent = false, NegativeExponent = false;
};

// Splits Text into its parts; false when it is not of that form. A whole part
// of more than one digit must not begin with 0.
bool Split(std::string_view Text, TShape& S) {
    size_t I = 0;
    const size_t N = Text.size();
    if (I < N && Text[I] == '-') {
        S.Negative = true;
        ++I;
    }
    size_t Start = I;
    while (I < N && IsDigit(Text[I])) ++I;
    S.Whole = Text.substr(Start, I - Start);
    if (S.Whole.empty()) return false;
    if (I < N && Text[I] == '.') {
        S.HasPoint = true;
        Start = ++I;
        while (I < N && IsDigit(Text[I])) ++I;
        S.Fraction = Text.substr(Start, I - Start);
        // A point needs digits on both sides: "1." fails here, ".5" already for its empty whole
        // part.
        if (S.Fraction.empty()) return false;
    }
    if (I < N && (Text[I] == 'e' || Text[I] == 'E')) {
        S.HasExponent = true;
        ++I;
        if (I < N && (Text[I] == '+' || Text[I] == '-')) S.NegativeExponent = Text[I++] == '-';
        Start = I;
        while (I < N && IsDigit(Text[I])) ++I;
        S.ExponentDigits = Text.substr(Start, I - Start);
        if (S.ExponentDigits.empty()) return false;
    }
    // Anything left over, such as a blank or a second point, refuses the whole text.
    return I == N;
}

bool LeadingZero(const TShape& S) { return S.Whole.size() > 1 && S.Whole[0] == '0'; }

std::string Quoted(std::string_view Text) {
    if (Text.empty()) return "an empty value";
    std::string S;
    S.reserve(Text.size() + 2);
    S.push_back('\'');
    S.append(Text);
    S.push_back('\'');
    return S;
}

// All digits, grouped by threes with commas: "-9,223,372,036,854,775,808".
std::string Grouped(int64_t N) {
    // Commas go into the finished text, so the lowest int64_t never has to be negated. With
    // 1234567 they fall where 6 and 3 digits remain: "1,234,567".
    const std::string Digits = std::to_string(N);
    const size_t Sign = N < 0 ? 1 : 0;
    std::string S = Digits.substr(0, Sign);
    for (size_t I = Sign; I < Digits.size(); ++I) {
        if (I != Sign && (Digits.size() - I) % 3 == 0) S += ',';
        S += Digits[I];
    }
    return S;
}

// Whether the value of S, which is not 0, is below 1 in magnitude.
bool BelowOne(const TShape& S) {
    // "0.005" has its first such digit at index 2 of the fraction, so Order is -3; "1e-400" starts
    // at 0 and ends at -400.
    int64_t Order = 0;  // the power of ten of its first digit that is not 0
    const size_t Whole = S.Whole.find_first_not_of('0');
    if (Whole != std::string_view::npos)
        Order = static_cast<int64_t>(S.Whole.size() - Whole) - 1;
    else
        Order = -static_cast<int64_t>(S.Fraction.find_first_not_of('0')) - 1;
    if (S.HasExponent) {
        // With so many digits the exponent's sign decides alone, which also keeps E from
        // overflowing.
        if (S.ExponentDigits.size() > 6) return S.NegativeExponent;
        int64_t E = 0;
        for (const char C : S.ExponentDigits) E = E * 10 + (C - '0');
        Order += S.NegativeExponent ? -E : E;
    }
    return Order < 0;
}

}  // namespace

std::string ShortestText(double Value) {
    char Buffer[64];
    const auto R = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
    return std::string(Buffer, R.ptr);
}

std::string NumberText(double Value) {
    // The bound lies below 2^63 (about 9.22e18), so the cast is always defined; 1e20 goes to
    // ShortestText.
    if (std::isfinite(Value) && std::trunc(Value) == Value && std::fabs(Value) < 9e18)
        return Grouped(static_cast<int64_t>(Value));
    return ShortestText(Value);
}

std::string ParseWholeNumber(std::string_view Text, int64_t Low, int64_t High, int64_t& Value, bool Exponent) {
    TShape S;
    const std::string NotWhole = Quoted(Text) + " is not a whole number";
    if (!Split(Text, S) || (!Exponent && (S.HasPoint || S.HasExponent))) return NotWhole;
    if (LeadingZero(S)) return NotWhole + " (no leading zeros)";
    const std::string OutOfRange = std::string(Text) + " is out of range " + Grouped(Low) + " to " + Grouped(High);

    // The value is Digits x 10^Power.
    std::string Digits(S.Whole);
    Digits += S.Fraction;
    // Each decimal lowers the power by one. "2.50e1" becomes 250 x 10^-2, the exponent makes that
    // 10^-1, and dropping one trailing zero leaves 25 x 10^0.
    int64_t Power = -static_cast<int64_t>(S.Fraction.size());
    const size_t First = Digits.find_first_not_of('0');
    if (First == std::string::npos) {
        // Zero stays zero whatever its exponent, so the exponent is not even read.
        Digits.assign(1, '0');
        Power = 0;
    } else {
        Digits.erase(0, First);
        if (S.HasExponent) {
            if (S.ExponentDigits.size() > 6) {  // beyond any 64-bit value, or far below 1
                if (S.NegativeExponent) return NotWhole;
                return OutOfRange;
            }
            int64_t E = 0;
            for (const char C : S.ExponentDigits) E = E * 10 + (C - '0');
            Power += S.NegativeExponent ? -E : E;
        }
    }
    while (Power < 0 && Digits.size() > 1 && Digits.back() == '0') {
        Digits.pop_back();
        ++Power;
    }
    // Decimals that no trailing zero could cancel: "1.5" is left as 15 x 10^-1.
    if (Power < 0 && Digits != "0") return NotWhole;
    if (Digits == "0") Power = 0;
    // Also bounds the multiplying loop below to 18 rounds, since Digits holds at least one digit.
    if (static_cast<int64_t>(Digits.size()) + Power > 19) return OutOfRange;
    // At most 19 digits: fits an unsigned 64-bit value.
    uint64_t Magnitude = 0;
    for (const char C : Digits) Magnitude = Magnitude * 10 + static_cast<uint64_t>(C - '0');
    for (int64_t K = 0; K < Power; ++K) Magnitude *= 10;
    // Checked before the cast, so that neither it nor the negation can overflow.
    if (Magnitude > static_cast<uint64_t>(INT64_MAX)) return OutOfRange;
    const int64_t N = S.Negative ? -static_cast<int64_t>(Magnitude) : static_cast<int64_t>(Magnitude);
    if (N < Low || N > High) return OutOfRange;
    // Value is written only on success; after an error the caller's variable is unchanged.
    Value = N;
    return {};
}

std::string ParseDecimal(std::string_view Text, double Low, double High, double& Value) {
    TShape S;
    if (!Split(Text, S)) return Quoted(Text) + " is not a number";
    if (LeadingZero(S)) return Quoted(Text) + " is not a number (no leading zeros)";
    const std::string OutOfRange =
        std::string(Text) + " is out of range " + NumberText(Low) + " to " + NumberText(High);
    double D = 0;
    // Independent of the locale. On a range error D is not set, so the parts of the text must tell
    // too large from too small.
    const auto [Ptr, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), D);
    // Too large is out of range; too small to tell from 0 is refused, since 0
    // may mean something else.
    if (Error == std::errc::result_out_of_range) {
        if (BelowOne(S)) return Quoted(Text) + " is too small: it would read as 0";
        return OutOfRange;
    } else if (Error != std::errc() || Ptr != Text.data() + Text.size() || !std::isfinite(D)) {
        return Quoted(Text) + " is not a number";
    }
    if (D < Low || D > High) return OutOfRange;
    Value = D;
    return {};
}

}  // namespace platform
