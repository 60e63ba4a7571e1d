#pragma once

// Nice-number rounding for axis ranges and histogram bins.
//
// Plots and histograms read best when their ends and steps are 1, 2, 2.5 or 5
// times a power of ten. `nice_floor` rounds a value down and `nice_ceil` rounds
// it up to an entry of a table of such mantissas, scaled to the value's decade:
//
//   p = floor(log10(|x|)),  m = x * 10^-p  (1 <= |m| < 10),
//   result = 10^p * (the chosen table entry).
//
// The choice tolerates 0.001 on the scaled value, so 2.0004 counts as 2 both
// ways. The sign stays in the mantissa: the floor of -0.037 is -0.05.
//
// Contract: 0 gives 0 and a non-finite value (infinity, NaN) is returned
// unchanged, since it has no decade; an empty table leaves every value as it is.
//
// Free of Qt on purpose: the histogram builder of the spectroscopy library rounds
// its ranges with it without linking the widget library.

#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvora::kvoqt::util {

// The nice mantissas, ascending. Built before `main` runs and never changed.
inline const std::vector<double> nice_numbers{-10.0, -5.0, -2.5, -2.0, -1.0, 0.0, 1.0, 2.0, 2.5, 5.0, 10.0};

namespace nice_numbers_detail {

inline constexpr double tolerance = 0.001;

// Decade of a finite, non-zero value. |value| lies between 4.9e-324 and 1.8e308,
// so the exponent always fits.
inline std::int32_t decade(double value) {
    return static_cast<std::int32_t>(std::floor(std::log10(std::abs(value))));
}

}  // namespace nice_numbers_detail

// Largest table entry not above the value (within the tolerance), in the value's decade.
inline double nice_floor(double value, const std::vector<double>& table) {
    if (value == 0.0 || !std::isfinite(value) || table.empty()) return value;
    const std::int32_t p = nice_numbers_detail::decade(value);
    const double m = value * std::pow(10.0, -p);
    double choice = table.front();
    for (std::size_t i = 1; i < table.size(); ++i) {
        const double c = table[i];
        if (c > choice && (c < m || std::abs(m - c) < nice_numbers_detail::tolerance)) choice = c;
    }
    return std::pow(10.0, p) * choice;
}

// Smallest table entry not below the value (within the tolerance), in the value's
// decade; the table's last entry when every entry lies below.
inline double nice_ceil(double value, const std::vector<double>& table) {
    if (value == 0.0 || !std::isfinite(value) || table.empty()) return value;
    const std::int32_t p = nice_numbers_detail::decade(value);
    const double m = value * std::pow(10.0, -p);
    double choice = table.front();
    for (std::size_t i = 1; i < table.size(); ++i) {
        const double c = table[i];
        if (c > choice && m - choice > nice_numbers_detail::tolerance) choice = c;
    }
    return std::pow(10.0, p) * choice;
}

}  // namespace kelvora::kvoqt::util

// The plots' names for the same table and rounding.
namespace kelvora::kvoqt::plot::details {

inline const std::vector<double>& nice_numbers = util::nice_numbers;

inline double floor_nice(double value, const std::vector<double>& table = nice_numbers) {
    return util::nice_floor(value, table);
}

inline double ceil_nice(double value, const std::vector<double>& table = nice_numbers) {
    return util::nice_ceil(value, table);
}

}  // namespace kelvora::kvoqt::plot::details
