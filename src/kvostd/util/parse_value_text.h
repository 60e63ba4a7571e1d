#pragma once

// Reads a value typed into a unit-aware field: «2.5 n», «2.5 nN», «2500 pN»
// and «5/2 n» in a field in newtons all give 2.5e-9 N.
//
// The input is a number, optionally one operation with a second number
// (a + b, a - b, a * b, a / b, a ^ b), an optional prefix and a unit text,
// with white space anywhere between them. The decimal separator is always
// the point, whatever the process locale. A prefix letter directly before
// "/" belongs to the unit («m/s» has no milli); a lone «m» in a field in
// metres means metres unless the field shows millimetres; «d» and «c» are
// accepted but scale by 1; «u» stands for micro.
//
// Input that does not start with a number is refused (ok false) and the
// caller keeps its value. Input with characters the field cannot read (a
// byte from 0x80 on other than the micro sign, such as «m²») keeps the
// number alone, in the field's current prefix. Nothing throws.

#include <string>

#include "kvostd/util/unit_prefix.h"

namespace kelvora::kvostd::util::up {

struct parse_result {
    bool ok = false;
    // In the base unit, already multiplied by the prefix factor.
    double value = 0.0;
    // The prefix the input was written in; the field may adopt it.
    unit_prefix prefix = none;
};

// `unit` is the field's unit text ("m", "N/m", "%", ...); `current` the prefix
// the field shows now, or `automatic`.
parse_result parse_value_text(const std::string& input, const std::string& unit, unit_prefix current);

}  // namespace kelvora::kvostd::util::up
