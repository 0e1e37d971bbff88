// The spin edit's text-to-value conversion and clamping against a reference
// written from the rules: leading blanks, an optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x"; decimal within signed 32
// bits, hexadecimal within 32 bits (two's complement); any other text reads as
// the minimum; leaving the control clamps a number outside the limits; a step
// writes the clamped value in plain decimal.
//
// Input: minimum (4 bytes), maximum (4 bytes), steps (1 byte, signed), then
// the text.
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/FuzzInput.h"
#include "testbench/SpinEditRules.h"

namespace {

std::optional<int32_t> Reference(const std::string& T) {
    size_t I = 0;
    while (I < T.size() && T[I] == ' ') ++I;
    bool Minus = false;
    if (I < T.size() && (T[I] == '-' || T[I] == '+')) Minus = T[I++] == '-';
    int Base = 10;
    if (T.compare(I, 1, "$") == 0) {
        Base = 16;
        I += 1;
    } else if (T.compare(I, 2, "0x") == 0 || T.compare(I, 2, "0X") == 0) {
        Base = 16;
        I += 2;
    }
    const std::string Digits = T.substr(I);
    if (Digits.empty()) return std::nullopt;
    const std::string Allowed = Base == 10 ? "0123456789" : "0123456789abcdefABCDEF";
    if (Digits.find_first_not_of(Allowed) != std::string::npos) return std::nullopt;
    // Leading zeros do not count towards the size.
    const size_t First = Digits.find_first_not_of('0');
    const std::string Significant = First == std::string::npos ? "0" : Digits.substr(First);
    if (Significant.size() > 10) return std::nullopt;
    const long long Magnitude = std::stoll(Significant, nullptr, Base);
    if (Base == 10) {
        const long long V = Minus ? -Magnitude : Magnitude;
        if (V < INT32_MIN || V > INT32_MAX) return std::nullopt;
        return static_cast<int32_t>(V);
    }
    if (Magnitude > 0xFFFFFFFFLL) return std::nullopt;
    const long long Bits = Minus ? (0x100000000LL - Magnitude) % 0x100000000LL : Magnitude;
    return static_cast<int32_t>(Bits >= 0x80000000LL ? Bits - 0x100000000LL : Bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 9) return 0;
    int32_t Min, Max;
    std::memcpy(&Min, Data, 4);
    std::memcpy(&Max, Data + 4, 4);
    if (Min > Max) std::swap(Min, Max);
    const int Steps = static_cast<int8_t>(Data[8]);
    const std::string Text(reinterpret_cast<const char*>(Data + 9), Size - 9);
    const testbench::TSpinRules Rules{Min, Max};
    const std::optional<int32_t> Ref = Reference(Text);

    const int32_t Value = Rules.ValueOf(Text);
    rbfuzz::Check(Value == (Ref ? *Ref : Min), "ValueOf '" + Text + "' = " + std::to_string(Value));

    const std::optional<std::string> Left = Rules.OnLeave(Text);
    if (Ref && (*Ref < Min || *Ref > Max)) {
        const int32_t Limit = *Ref < Min ? Min : Max;
        rbfuzz::Check(Left == std::to_string(Limit), "OnLeave '" + Text + "'");
    } else {
        rbfuzz::Check(!Left, "OnLeave '" + Text + "' changed a text it must keep");
    }

    const std::string Stepped = Rules.Stepped(Text, Steps, 1);
    const long long Want = std::max<long long>(Min, std::min<long long>(Max, static_cast<long long>(Value) + Steps));
    rbfuzz::Check(Stepped == std::to_string(Want), "Stepped '" + Text + "' by " + std::to_string(Steps));
    // What a step writes reads back as itself.
    rbfuzz::Check(Reference(Stepped) == Want && Rules.ValueOf(Stepped) == Want, "round trip of " + Stepped);
    return 0;
}
