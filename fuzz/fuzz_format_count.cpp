// FormatCount against its properties, for any double and integer and several
// separators: halves rounded away from zero; below 10^10 (after rounding) the
// digits grouped by threes; from there the exponent form with at most ten
// significant digits, no trailing zeros, within half a unit of the tenth digit.
//
// Input: a selector (1 byte: separators and how to read the rest), then 8
// bytes: an int64 or a double's bits.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/Text.h"

namespace {

using rbfuzz::Check;

const platform::TFormatSettings Separators[] = {
    {",", "."}, {".", ","}, {"\xC2\xA0", ","}, {"", "."}, {"\xE2\x80\x99", "."}};

// Removes one leading Prefix from S; false when S does not start with it.
bool Take(std::string& S, const std::string& Prefix) {
    if (S.compare(0, Prefix.size(), Prefix) != 0) return false;
    S.erase(0, Prefix.size());
    return true;
}

bool AllDigits(const std::string& S) { return !S.empty() && S.find_first_not_of("0123456789") == std::string::npos; }

void CheckGrouped(std::string Text, long double Rounded, const platform::TFormatSettings& F, const std::string& What) {
    // First group 1-3 digits, then groups of three after each separator.
    std::string Digits;
    const std::string Sep = F.ThousandSeparator;
    size_t Groups = 0;
    while (!Text.empty()) {
        const size_t At = Sep.empty() ? std::string::npos : Text.find(Sep);
        const std::string Group = Text.substr(0, At);
        Check(AllDigits(Group), What + ": group '" + Group + "'");
        Check(Groups == 0 ? (Sep.empty() || Group.size() <= 3) : Group.size() == 3, What + ": group size");
        Digits += Group;
        ++Groups;
        if (At == std::string::npos) break;
        Text.erase(0, At + Sep.size());
        Check(!Text.empty(), What + ": separator at the end");
    }
    Check(Digits.size() == 1 || Digits[0] != '0', What + ": leading zero");
    Check(std::to_string(static_cast<unsigned long long>(Rounded)) == Digits, What + ": digits " + Digits);
}

void CheckExponent(std::string Text, long double A, const platform::TFormatSettings& F, const std::string& What) {
    const size_t E = Text.find('E');
    Check(E != std::string::npos, What + ": no exponent");
    const std::string Exponent = Text.substr(E + 1);
    Text.erase(E);
    Check(AllDigits(Exponent), What + ": exponent");
    std::string Mantissa(1, Text[0]);
    Check(Text[0] >= '1' && Text[0] <= '9', What + ": first digit");
    Text.erase(0, 1);
    if (!Text.empty()) {
        Check(Take(Text, F.DecimalSeparator), What + ": decimal separator");
        Check(AllDigits(Text) && Text.back() != '0', What + ": decimals");
        Mantissa += Text;
    }
    Check(Mantissa.size() <= 10, What + ": more than ten digits");
    const int Power = std::stoi(Exponent);
    Check(Power >= 10, What + ": exponent below 10");
    // Mantissa x 10^(Power - decimals) within half a unit of the tenth digit.
    const long double Shown =
        std::stold(Mantissa) * std::pow(10.0L, static_cast<long double>(Power - static_cast<int>(Mantissa.size()) + 1));
    const long double HalfUnit = 0.5L * std::pow(10.0L, static_cast<long double>(Power - 9));
    Check(std::fabs(Shown - A) <= HalfUnit * (1 + 1e-15L), What + ": not within half a unit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 9) return 0;
    const platform::TFormatSettings& F = Separators[Data[0] % 5];
    long double V;
    if ((Data[0] / 5) % 2 == 0) {
        int64_t I;
        std::memcpy(&I, Data + 1, 8);
        V = static_cast<long double>(I);
    } else {
        double D;
        std::memcpy(&D, Data + 1, 8);
        V = D;
    }
    const std::string Text = platform::FormatCount(V, F);
    const std::string What = "FormatCount(" + std::to_string(static_cast<double>(V)) + ") = '" + Text + "'";
    if (std::isnan(V)) return Check(Text == "NAN", What), 0;
    if (std::isinf(V)) return Check(Text == (V > 0 ? "INF" : "-INF"), What), 0;
    const long double A = std::fabs(V);
    if (A < 0.5L) return Check(Text == "0", What), 0;
    std::string Rest = Text;
    Check(Take(Rest, "-") == (V < 0), What + ": sign");
    const long double Rounded = std::roundl(A);  // halves away from zero
    if (Rounded < 1e10L)
        CheckGrouped(Rest, Rounded, F, What);
    else
        CheckExponent(Rest, A, F, What);
    return 0;
}
