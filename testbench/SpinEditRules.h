#pragma once
// The spin edit's value rules on its text, without the widget: TSpinEdit
// applies them to its line edit.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Text.h"

namespace testbench {

struct TSpinRules {
    int32_t MinValue, MaxValue;

    // The value the text stands for: platform::TryStrToInt's, or MinValue for
    // any other text. Reading never clamps.
    int32_t ValueOf(const std::string& Text) const {
        int32_t V = MinValue;
        return platform::TryStrToInt(Text, V) ? V : MinValue;
    }
    // V within the limits, or the nearer limit.
    int32_t Clamp(int64_t V) const { return static_cast<int32_t>(std::clamp<int64_t>(V, MinValue, MaxValue)); }
    // What SetValue writes: the clamped value in plain decimal.
    std::string TextOf(int64_t V) const { return std::to_string(Clamp(V)); }
    // The text after Steps steps of Increment from the text's value.
    std::string Stepped(const std::string& Text, int Steps, int32_t Increment) const {
        return TextOf(static_cast<int64_t>(ValueOf(Text)) + static_cast<int64_t>(Steps) * Increment);
    }
    // The text written on leaving the control: the nearer limit for a number
    // outside the limits; nothing otherwise (the text stays as typed).
    std::optional<std::string> OnLeave(const std::string& Text) const {
        int32_t V = 0;
        if (platform::TryStrToInt(Text, V) && (V < MinValue || V > MaxValue)) return TextOf(V);
        return std::nullopt;
    }
};

}  // namespace testbench
