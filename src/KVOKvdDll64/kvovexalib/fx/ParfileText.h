#pragma once

// Parameter texts: a parameter value (ParfileValue.h), "*[", a unit and "]",
// as processors store their settings in a kvd header. D[50]*[%] is a range of
// 50 percent, B[1]*[] an enabled flag without unit.
//
// The readers take the number of such a text; only the part before the first
// "*" counts, so the unit is never looked at. A number of another form than
// the reader's is converted:
//   int reader:    B, L and I values as they are, D values truncated toward
//                  zero; a value outside the int range, an infinity or a NaN
//                  fails;
//   double reader: every number as its value;
// V and S texts, and a text without brackets after a known letter, give 0.
// A text shorter than three characters or with an unknown type letter throws
// std::runtime_error "Error in string format, can't convert."; a value
// between the brackets that does not convert throws what CParfileValue::Parse
// throws.

#include <string>

#include "kvostdlib/util/SciPropertyBase.h"

namespace kelvora {
namespace kvovexalib {
namespace fx {

// Hidden explicitly: g++ gives explicit specializations of a function
// template default visibility whatever -fvisibility says.
template <class Number>
__attribute__((visibility("hidden"))) Number ReadParfileValue(const std::string& text);

template <>
int ReadParfileValue<int>(const std::string& text);
template <>
double ReadParfileValue<double>(const std::string& text);

// "B[0]" or "B[1]", then "*[", the unit and "]".
std::string ToParfileString(bool value, const std::string& unit);
// "D[", the value as printf "%g" writes it, "]", then "*[", the unit and "]".
std::string ToParfileString(double value, const std::string& unit);
// The same for the property's current value.
std::string ToParfileString(const kvostdlib::util::CSciDoubleUnitProperty& property, const std::string& unit);

}  // namespace fx
}  // namespace kvovexalib
}  // namespace kelvora
