#pragma once

// Base-10 logarithmic scale for the axes of logarithmic histograms: bins are of
// equal width in log10(x), so each decade gets the same number of bins.
//
// forward(x) = log10(x), inverse(y) = 10^y. Zero maps to -infinity and negative
// values to NaN; an axis counts neither.

#include <cmath>

namespace kelvora::kvostd::spectroscopy::histogram {

struct transform_log10 {
    template <class T>
    static T forward(T x) {
        return std::log10(x);
    }
    template <class T>
    static T inverse(T y) {
        return std::pow(T(10), y);
    }

    // Stateless: every instance describes the same scale.
    bool operator==(const transform_log10&) const { return true; }

    template <class Archive>
    void serialize(Archive&, unsigned /*version*/) {}
};

}  // namespace kelvora::kvostd::spectroscopy::histogram
