#pragma once

// Display texts of physical values with an SI prefix: 1234.56 m with three
// decimals reads "1.235 km", 0.5 V with two reads "500 mV".
//
// Numbers are written in fixed notation with at most `precision` decimals
// (a negative precision, or one above 16, counts as 16) and without trailing
// zeros. With the prefix `automatic` the prefix is chosen so that a non-zero
// number lies between 1 and 1000, then replaced by the nearest allowed one
// when it is not in `allowed`; any other prefix is used as given. One space
// stands before prefix and unit, none before "%" and "°"; "%" and an empty
// unit never take a prefix. Infinities and magnitudes from the largest
// finite double up read " inf " / "-inf ". The process locale plays no part.

#include <string>
#include <vector>

#include "kvostd/util/unit_prefix.h"

namespace kelvora::kvostd::util::up {

// Number, space, prefix symbol and unit, choosing from the standard prefixes.
std::string format_value(double value, int precision, unit_prefix prefix, const std::string& unit);

std::string format_value(double value, int precision, unit_prefix prefix, const std::vector<unit_prefix>& allowed,
                         const std::string& unit);

// The number part of format_value alone (tick labels; the axis title carries
// the prefix symbol).
std::string format_number(double value, int precision, unit_prefix prefix, const std::vector<unit_prefix>& allowed,
                          const std::string& unit);

}  // namespace kelvora::kvostd::util::up
