#pragma once

// SI prefixes of displayed and typed physical values: a force of 2.5e-9 N is
// shown as 2.5 nN.
//
// `automatic` is no prefix but the widgets' mode "choose the prefix from the
// value"; the table functions treat it, and every value outside the
// enumeration, like `none`. Symbols are UTF-8: micro is the micro sign U+00B5
// (two bytes, C2 B5).

#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::kvostd::util::up {

enum unit_prefix : std::int32_t {
    yotta = 0,
    zetta = 1,
    exa = 2,
    peta = 3,
    tera = 4,
    giga = 5,
    mega = 6,
    kilo = 7,
    none = 8,
    milli = 9,
    micro = 10,
    nano = 11,
    pico = 12,
    femto = 13,
    atto = 14,
    zepto = 15,
    yocto = 16,
    automatic = 17,
};

// The prefixes a display may choose from unless told otherwise: yotta to
// yocto, in enumeration order.
const std::vector<unit_prefix>& standard_prefixes();

std::string prefix_symbol(unit_prefix prefix);
double prefix_factor(unit_prefix prefix);
int prefix_exponent(unit_prefix prefix);

// The prefix of a decimal exponent; `none` unless it is a multiple of 3 in
// -24..24.
unit_prefix prefix_from_exponent(int exponent);
std::string symbol_from_exponent(int exponent);

// The first prefix with exactly this symbol (the empty text is `none`); "u"
// stands for micro, for keyboards without the micro sign; anything else is
// `none`.
unit_prefix prefix_from_symbol(const std::string& symbol);

// The next smaller prefix (kilo -> none -> milli ...); yocto and automatic
// stay as they are, values outside the enumeration give `none`.
unit_prefix smaller_prefix(unit_prefix prefix);

// The prefix for plot axes: values then show between 0.1 and 100 (500 is
// 0.5 k, 0.05 is 50 m). Zero, infinities, NaN and magnitudes beyond the
// prefix range give `none`.
unit_prefix auto_prefix(double x);

}  // namespace kelvora::kvostd::util::up
