#pragma once

// Numbers to and from text for the header sections, independent of the
// process locale (a host may set a decimal-comma locale).
//
// Whole-text conversions follow boost::lexical_cast in the classic locale:
// the whole text must be the number, without blanks. Integers take an
// optional sign and decimal digits within the type's range; an unsigned
// target also takes a minus sign and negates modulo 2^64 ("-1" gives
// 18446744073709551615). Doubles take decimal and exponent forms and
// inf/infinity/nan in any case with a sign, nan optionally with "(...)"; a
// text ending in an exponent letter or a sign fails. Failures throw
// boost::bad_lexical_cast; the caller decides on a fallback.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

namespace kelvora {
namespace kvostdlib {
namespace string {

// Hidden explicitly: g++ gives explicit specializations of a function
// template default visibility whatever -fvisibility says, so without this the
// shared library would export the four below.
template <class Number>
__attribute__((visibility("hidden"))) Number ParseNumber(std::string_view text);

template <>
std::int32_t ParseNumber<std::int32_t>(std::string_view text);
template <>
std::int64_t ParseNumber<std::int64_t>(std::string_view text);
template <>
std::uint64_t ParseNumber<std::uint64_t>(std::string_view text);
// Parsed with the classic locale whatever the C++ global locale is
// (boost::lexical_cast itself reads doubles with the global one).
template <>
double ParseNumber<double>(std::string_view text);

// Like printf "%g": six significant digits, the shorter of fixed and exponent
// form, no trailing zeros (1234567 -> "1.23457e+06", 100000 -> "100000").
std::string FormatDouble(double value);

// `fallback` for an empty text; otherwise the whole-text conversion, then the
// Windows spellings of special values written by older programs ("1.#INF",
// "-1.#INF", "1.#IND", "-1.#IND", "1.#QNAN", "-1.#QNAN", exactly); anything
// else throws boost::bad_lexical_cast.
double ParseDouble(std::string_view text, double fallback);

}  // namespace string
}  // namespace kvostdlib
}  // namespace kelvora
