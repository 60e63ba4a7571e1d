/*
 * Turns a number into display text in two stages. First a prefix is settled and the value scaled
 * to it, then the scaled value is written in fixed notation; the public functions add the space,
 * prefix symbol and unit, or return the number alone. Nothing is kept between calls, and the
 * exponent returned beside the number is what ties the symbol to the scaling.
 */
#include "kvostd/util/format_value.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace kelvora::kvostd::util::up {

namespace {

// Indexed by the number of decimals, so its 17 entries and the limit of 16 in number_text must
// change together. Fractions scaled by up to 1e16 still fit the 64-bit integer used for the
// digits.
constexpr std::array<double, 17> powers_of_ten = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                                  1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

// Smallest magnitude that is worth moving to the next smaller prefix; below
// it a value is zero up to rounding of the scaling.
constexpr double rescale_threshold = 2.220446049250313e-16;

// Fixed notation without exponent and without trailing zeros. The fraction
// is rounded half up on its own and carries into the integer part; the
// integer part is written exactly, whatever its size.
std::string number_text(double value, int precision) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    const int p = (precision < 0 || precision > 16) ? 16 : precision;
    const double scale = powers_of_ten[static_cast<std::size_t>(p)];
    double integer = 0.0;
    const double fraction = std::modf(std::fabs(value), &integer);
    double rounded = std::floor(fraction * scale + 0.5);
    // The fraction rounded up to a whole: 0.999 with two decimals gives 99.9, rounded to 100,
    // which becomes fraction 0 and integer part 1.
    if (rounded >= scale) {
        rounded -= scale;
        integer += 1.0;
    }
    auto digits = static_cast<std::uint64_t>(rounded);
    int kept = p;
    // `kept` counts the decimals still represented by `digits`. 1.05 with three decimals gives 50,
    // then 5 with `kept` 2, so one zero is padded in front and the text is "1.05".
    while (digits != 0 && digits % 10 == 0) {
        digits /= 10;
        --kept;
    }

    std::string text;
    // Decided after rounding, so -0.001 with two decimals reads "0" and not "-0".
    if (value < 0 && (integer != 0.0 || digits != 0)) text.push_back('-');

    // The largest double has 309 integer digits.
    char buffer[320];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, integer, std::chars_format::fixed, 0);
    text.append(buffer, written.ptr);

    if (digits != 0) {
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, digits).ptr;
        const auto length = static_cast<int>(end - buffer);
        text.push_back('.');
        text.append(static_cast<std::size_t>(kept - length), '0');
        text.append(buffer, end);
    }
    return text;
}

struct number_and_exponent {
    std::string number;
    int exponent = 0;
};

number_and_exponent format_parts(double value, int precision, unit_prefix prefix,
                                 const std::vector<unit_prefix>& allowed, bool no_prefix) {
    if (no_prefix) prefix = none;

    // Handled before any scaling, so these values get exponent 0 whatever prefix was asked for.
    // NaN fails both tests and goes on.
    if (std::isinf(value) || std::fabs(value) >= std::numeric_limits<double>::max())
        return {value < 0 ? "-inf " : " inf ", 0};

    if (prefix != automatic) return {number_text(value / prefix_factor(prefix), precision), prefix_exponent(prefix)};

    int e = 0;
    if (value == 0.0) {
        e = 1;
    } else if (std::isnan(value)) {
        // The logarithm of NaN has no int value, so a fixed exponent stands in for it.
        e = -24;
    } else {
        e = static_cast<int>(std::floor(std::log10(std::fabs(value))));
        // Together with the division truncating towards zero, this picks a prefix that may be one
        // step too large for values below 1; the step after scaling corrects it. For 0.5, e goes
        // from -1 to 0, the scaled value stays 0.5, and it then becomes 500 with exponent -3.
        if (-1.0 < value && value < 1.0) ++e;
    }
    int exponent = std::clamp(e / 3 * 3, -24, 24);
    double scaled = value / prefix_factor(prefix_from_exponent(exponent));
    // Zero fails the threshold test and keeps exponent 0. The limit of -21 keeps the result from
    // going below -24, the smallest exponent handled here.
    if (-1.0 < scaled && scaled < 1.0 && std::fabs(scaled) > rescale_threshold && exponent >= -21) {
        scaled *= 1000.0;
        exponent -= 3;
    }

    const unit_prefix key = prefix_from_exponent(exponent);
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        // Nearest allowed prefix; on equal distance the one listed first.
        unit_prefix best = none;
        int best_distance = 48;
        for (unit_prefix candidate : allowed) {
            const int distance = std::abs(exponent - prefix_exponent(candidate));
            if (distance < best_distance) {
                best = candidate;
                best_distance = distance;
            }
        }
        // Undoes the first scaling before applying the new one: 500 at exponent -3 becomes 0.5
        // when only `none` is allowed. An empty list also ends at `none`.
        scaled = prefix_factor(key) * scaled / prefix_factor(best);
        exponent = prefix_exponent(best);
    }
    return {number_text(scaled, precision), exponent};
}

bool takes_no_prefix(const std::string& unit) {
    return unit.empty() || unit == "%";
}

// The two bytes are the degree sign in UTF-8. It loses only the space; unlike "%", it can still
// take a prefix.
bool takes_no_space(const std::string& unit) {
    return unit == "%" || unit == "\xC2\xB0";
}

}  // namespace

std::string format_value(double value, int precision, unit_prefix prefix, const std::string& unit) {
    return format_value(value, precision, prefix, standard_prefixes(), unit);
}

std::string format_value(double value, int precision, unit_prefix prefix, const std::vector<unit_prefix>& allowed,
                         const std::string& unit) {
    const bool no_prefix = takes_no_prefix(unit);
    auto parts = format_parts(value, precision, prefix, allowed, no_prefix);
    std::string text = std::move(parts.number);
    if (!no_prefix && !takes_no_space(unit)) text.push_back(' ');
    text += symbol_from_exponent(parts.exponent);
    text += unit;
    return text;
}

std::string format_number(double value, int precision, unit_prefix prefix, const std::vector<unit_prefix>& allowed,
                          const std::string& unit) {
    // With `automatic` the chosen exponent is dropped here, so the text alone does not tell the
    // caller which prefix scaled it.
    return format_parts(value, precision, prefix, allowed, takes_no_prefix(unit)).number;
}

}  // namespace kelvora::kvostd::util::up
