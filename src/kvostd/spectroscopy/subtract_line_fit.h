#pragma once

// Removes a fitted straight line from a curve: out[i] = y[i] - x[i] * slope -
// intercept for every sample of the y range, evaluated in that order. The
// tilt correction subtracts its baseline this way from a whole force curve.
//
// x must hold at least as many samples as the y range; out may be y itself.
// Returns the end of the written output.

namespace kelvora::kvostd::spectroscopy {

// A straight line y = slope * x + intercept, as kept per curve by the tilt
// correction.
struct line_fit_coefficients {
    double slope_ = 0.0;
    double intercept_ = 0.0;
};

template <class YIterator, class XIterator, class OutputIterator>
OutputIterator subtract_line_fit(YIterator y_first, YIterator y_last, XIterator x_first, OutputIterator out,
                                 const line_fit_coefficients& line) {
    for (; y_first != y_last; ++y_first, ++x_first, ++out) *out = *y_first - *x_first * line.slope_ - line.intercept_;
    return out;
}

}  // namespace kelvora::kvostd::spectroscopy
