#pragma once

// Numbers with an SI unit prefix, as old programs wrote the axis values of
// version-1 channel sections ("250n", "2.5E", "1,5µ").
//
// A version-1 axis kept its unit prefix in the unit text ("nm"); the reader
// moves the prefix behind the number and reads the number in base units.
// The prefix is one character of the table below (UTF-8: "µ" is two bytes),
// compared exactly, so "m" is milli and "M" mega:
//
//   Y 1e24  Z 1e21  E 1e18  P 1e15  T 1e12  G 1e9  M 1e6  k 1e3  ' ' 1
//   m 1e-3  µ 1e-6  u 1e-6  n 1e-9  A 1e-10  p 1e-12  f 1e-15  a 1e-18
//   z 1e-21  y 1e-24

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

// The first character of a UTF-8 text: its first byte and the continuation
// bytes that follow it. Empty for an empty text.
std::string_view FirstUtf8Character(std::string_view text);

// The number of UTF-8 characters of a text, counted as FirstUtf8Character
// takes them.
std::size_t Utf8CharacterCount(std::string_view text);

// The factor of a unit prefix, or nothing when `character` is none.
std::optional<double> UnitPrefixFactor(std::string_view character);

// Reads a number in the old axis form; nothing when the text does not parse.
//  1. Every `decimalSeparator` becomes '.' (texts written under a
//     decimal-comma locale).
//  2. The numeric part runs up to the last digit or '.'; without one the
//     text does not parse.
//  3. With an 'e' or 'E' before that last character the numeric part is an
//     exponent form and is read alone; what follows it is ignored.
//  4. Otherwise what follows must be empty (factor 1) or begin with a prefix
//     (its factor); anything else does not parse. Hence "2.5E" is 2.5e18.
// The numeric part is scanned like "%lg" in the C locale: leading white
// space is skipped and the longest number at its start is taken.
std::optional<double> ParsePrefixedNumber(std::string_view text, char decimalSeparator);

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
