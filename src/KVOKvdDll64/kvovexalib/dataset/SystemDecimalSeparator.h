#pragma once

// The decimal separator of the system's default locale.
//
// Old programs wrote the axis values of version-1 channel sections with the
// separator of the machine they ran on, so a reader has to accept that
// separator too. It is the decimal point of std::locale("") (the locale the
// environment names), trimmed of blanks, tabs and line ends; '.' when that
// locale cannot be made or its separator trims to nothing. It is looked up
// once per process, on first use, and never follows later changes of the
// environment.

#include <optional>

namespace kelvora {
namespace kvovexalib {
namespace dataset {

char SystemDecimalSeparator();

// Tests only: makes SystemDecimalSeparator return `separator` instead of
// the system's, or the system's again for std::nullopt.
void OverrideSystemDecimalSeparatorForTesting(std::optional<char> separator);

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
