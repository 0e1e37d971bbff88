/*
 * Reads a rate such as "1.5M" by stripping the suffix, parsing the rest as a decimal and scaling
 * it, here to 1,500,000. Value is written only on success.
 */
#include "cli/measure/rate/OfferedRate.h"

#include "platform/Numbers.h"

namespace rbbench {

std::string ParseOfferedRate(const std::string& Text, double& Value) {
    std::string Number = Text;
    double Scale = 1;
    if (!Number.empty() && (Number.back() == 'k' || Number.back() == 'M')) {
        Scale = Number.back() == 'k' ? 1e3 : 1e6;
        Number.pop_back();
    }
    double V = 0;
    // The range is checked after the suffix's scale, so read the number alone
    // without one.
    const std::string Why = platform::ParseDecimal(Number, -1e300, 1e300, V);
    if (!Why.empty() || Number.empty())
        return "'" + Text + "' is not a rate (values per second, e.g. 50000, 50k or 1.5M)";
    V *= Scale;
    // Written as a negated "within range" so that a NaN, for which every comparison is false,
    // would be refused too.
    if (!(V >= MinOfferedRate && V <= MaxOfferedRate))
        return "'" + Text + "' is out of range 1 to 1,000,000,000 values per second per writer (a send time needs "
                            "at least a nanosecond of its own)";
    Value = V;
    return {};
}

}  // namespace rbbench
