/*
 * Converts between SI prefixes and their symbols, factors and decimal exponents through one fixed
 * table. Its rows stand in enumeration order, because row() uses a prefix as the index and
 * prefix_from_symbol turns an index back into a prefix. prefix_from_exponent and smaller_prefix
 * compute on the enumerators instead, so these must stay consecutive from largest to smallest.
 */
#include "kvostd/util/unit_prefix.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace kelvora::kvostd::util::up {

namespace {

struct prefix_row {
    const char* symbol;
    double factor;
    int exponent;
};

constexpr std::array<prefix_row, 17> rows = {{
    {"Y", 1e24, 24},
    {"Z", 1e21, 21},
    {"E", 1e18, 18},
    {"P", 1e15, 15},
    {"T", 1e12, 12},
    {"G", 1e9, 9},
    {"M", 1e6, 6},
    {"k", 1e3, 3},
    {"", 1.0, 0},
    {"m", 1e-3, -3},
    {"\xC2\xB5", 1e-6, -6},
    {"n", 1e-9, -9},
    {"p", 1e-12, -12},
    {"f", 1e-15, -15},
    {"a", 1e-18, -18},
    {"z", 1e-21, -21},
    {"y", 1e-24, -24},
}};

const prefix_row& row(unit_prefix prefix) {
    const auto index = static_cast<std::int32_t>(prefix);
    // automatic is 17, equal to the row count, so it takes the none row too.
    if (index < 0 || index >= static_cast<std::int32_t>(rows.size())) return rows[none];
    return rows[static_cast<std::size_t>(index)];
}

}  // namespace

const std::vector<unit_prefix>& standard_prefixes() {
    static const std::vector<unit_prefix> list = {yotta, zetta, exa,  peta, tera,  giga, mega,  kilo, none,
                                                  milli, micro, nano, pico, femto, atto, zepto, yocto};
    return list;
}

std::string prefix_symbol(unit_prefix prefix) {
    return row(prefix).symbol;
}

double prefix_factor(unit_prefix prefix) {
    return row(prefix).factor;
}

int prefix_exponent(unit_prefix prefix) {
    return row(prefix).exponent;
}

unit_prefix prefix_from_exponent(int exponent) {
    if (exponent < -24 || exponent > 24 || exponent % 3 != 0) return none;
    // Counts steps of 1000 from none: 6 gives 8 - 2 = mega, -9 gives 8 + 3 = nano.
    return static_cast<unit_prefix>(none - exponent / 3);
}

std::string symbol_from_exponent(int exponent) {
    return prefix_symbol(prefix_from_exponent(exponent));
}

unit_prefix prefix_from_symbol(const std::string& symbol) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (symbol == rows[i].symbol) return static_cast<unit_prefix>(i);
    if (symbol == "u") return micro;
    return none;
}

unit_prefix smaller_prefix(unit_prefix prefix) {
    if (prefix >= yotta && prefix < yocto) return static_cast<unit_prefix>(prefix + 1);
    if (prefix == yocto || prefix == automatic) return prefix;
    return none;
}

unit_prefix auto_prefix(double x) {
    if (x == 0.0 || !std::isfinite(x)) return none;
    const int e = static_cast<int>(std::floor(std::log10(std::fabs(x))));
    int a = e / 3 * 3;
    // The division truncates toward zero, so two leftover digits move one step outward: 500 has e
    // = 2, a = 0 and becomes 3 (kilo); 0.05 has e = -2 and becomes -3 (milli).
    if (std::abs(e) - std::abs(a) == 2) a += e > 0 ? 3 : -3;
    return prefix_from_exponent(a);
}

}  // namespace kelvora::kvostd::util::up
