/*
 * Prints a nanosecond count as compact text. The absolute value picks the unit: ns, µs or ms below
 * one second, otherwise seconds with minutes and hours put in front. Frac works on the digits of
 * the integer, so nothing is rounded.
 */
#include "base/duration.h"

#include <cstdint>

namespace base {
namespace {

// Writes v / 10^prec with trailing zeros (and a bare point) removed.
std::string Frac(std::uint64_t v, int prec) {
    std::string digits = std::to_string(v);
    // Keeps at least one digit before the point: v = 5 with prec = 3 becomes "0005", which splits
    // into "0" and "005" and gives "0.005".
    if (static_cast<int>(digits.size()) <= prec) {
        digits.insert(0, prec + 1 - digits.size(), '0');
    }
    std::string whole = digits.substr(0, digits.size() - prec);
    std::string frac = digits.substr(digits.size() - prec);
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    return frac.empty() ? whole : whole + "." + frac;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
    const std::int64_t ns = d.count();
    if (ns == 0) return "0s";
    const bool neg = ns < 0;
    // Negated as unsigned because the magnitude of the smallest int64 doesn't fit in an int64.
    const std::uint64_t u =
        neg ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    std::string out;
    if (u < 1000000000ULL) {
        if (u < 1000ULL) {
            out = std::to_string(u) + "ns";
        } else if (u < 1000000ULL) {
            out = Frac(u, 3) + "µs";
        } else {
            out = Frac(u, 6) + "ms";
        }
    } else {
        // One hour leaves secNs = 0 and totalMin = 60, hence h = 1 and m = 0: "1h0m0s".
        const std::uint64_t secNs = u % 60000000000ULL;
        const std::uint64_t totalMin = u / 60000000000ULL;
        out = Frac(secNs, 9) + "s";
        if (totalMin > 0) {
            const std::uint64_t h = totalMin / 60;
            const std::uint64_t m = totalMin % 60;
            out = std::to_string(m) + "m" + out;
            if (h > 0) out = std::to_string(h) + "h" + out;
        }
    }
    return neg ? "-" + out : out;
}

}  // namespace base
