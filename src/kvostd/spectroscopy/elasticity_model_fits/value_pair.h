#pragma once

// Arithmetic of the contact-model fits on plain doubles and on pairs of
// doubles, so that a law written once as a template evaluates two points per
// instruction with, point by point, the rounding it has on doubles.
//
// Every pair operation is the double operation on both values (SSE2), and
// the functions below give on each value of a pair what they give on that
// value alone. Without SSE2 only the double forms exist and the fits
// evaluate one point at a time.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cmath>

namespace kelvora::kvostd::spectroscopy::fit_solver {

// The square root as the processor computes it: the same value as
// std::sqrt, NaN below 0 alike, but without the library call std::sqrt
// makes for a negative argument (to set errno), which keeps the loops over
// points free of branches.
inline double square_root(double value) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(value)));
#else
    return std::sqrt(value);
#endif
}

// std::max(a, b): b only where it is greater, so a NaN b gives a.
inline double larger(double a, double b) {
    return std::max(a, b);
}

// The natural logarithm of 1 + t, by series that have reached double
// precision within their bounds: within two roundings of std::log.
//
// For |t| <= 2^-14, log(1 + t) = t - t^2/2 + t^3/3 - t^4/4 (the next term
// is below 2^-58 of t).
template <class V>
V logarithm_of_one_plus_small(V t) {
    return t + t * (t * (-0.5 + t * (1.0 / 3.0 - t * 0.25)));
}

// For |t| <= 1/32, 2 * atanh(u) with u = t / (2 + t), |u| <= 1/63, by five
// terms of its series.
template <class V>
V logarithm_of_one_plus(V t) {
    const V u = t / (2.0 + t);
    const V w = u * u;
    const V twice = 2.0 * u;
    return twice + twice * (w * (1.0 / 3.0 + w * (1.0 / 5.0 + w * (1.0 / 7.0 + w * (1.0 / 9.0)))));
}

inline constexpr double small_logarithm_bound = 1.0 / 16384.0;
inline constexpr double series_logarithm_bound = 1.0 / 32.0;

// The natural logarithm; near 1, where a robust loss takes it of every point
// of a good fit, by the series above (value - 1 is exact there), elsewhere
// std::log.
inline double logarithm(double value) {
    const double t = value - 1.0;
    const double magnitude = std::abs(t);
    if (magnitude <= small_logarithm_bound) return logarithm_of_one_plus_small(t);
    if (magnitude <= series_logarithm_bound) return logarithm_of_one_plus(t);
    return std::log(value);
}

#if defined(__SSE2__)
// Two points' values side by side.
struct value_pair {
    __m128d v;

    static value_pair load(const double* p) { return {_mm_loadu_pd(p)}; }
    void store(double* p) const { _mm_storeu_pd(p, v); }
    double first() const { return _mm_cvtsd_f64(v); }
    double second() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
};

inline value_pair both(double a) {
    return {_mm_set1_pd(a)};
}
inline value_pair operator+(value_pair a, value_pair b) {
    return {_mm_add_pd(a.v, b.v)};
}
inline value_pair operator-(value_pair a, value_pair b) {
    return {_mm_sub_pd(a.v, b.v)};
}
inline value_pair operator*(value_pair a, value_pair b) {
    return {_mm_mul_pd(a.v, b.v)};
}
inline value_pair operator/(value_pair a, value_pair b) {
    return {_mm_div_pd(a.v, b.v)};
}
inline value_pair operator+(value_pair a, double b) {
    return a + both(b);
}
inline value_pair operator+(double a, value_pair b) {
    return both(a) + b;
}
inline value_pair operator-(value_pair a, double b) {
    return a - both(b);
}
inline value_pair operator-(double a, value_pair b) {
    return both(a) - b;
}
inline value_pair operator*(value_pair a, double b) {
    return a * both(b);
}
inline value_pair operator*(double a, value_pair b) {
    return both(a) * b;
}
inline value_pair operator/(value_pair a, double b) {
    return a / both(b);
}
inline value_pair operator/(double a, value_pair b) {
    return both(a) / b;
}
// Flips the sign bit, as negating a double does.
inline value_pair operator-(value_pair a) {
    return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))};
}
inline value_pair square_root(value_pair a) {
    return {_mm_sqrt_pd(a.v)};
}
// maxpd returns its second operand unless the first is greater, which is
// std::max with the operands swapped.
inline value_pair larger(value_pair a, value_pair b) {
    return {_mm_max_pd(b.v, a.v)};
}
inline value_pair larger(double a, value_pair b) {
    return larger(both(a), b);
}
// Both values by the same series only where each alone would take it.
inline value_pair logarithm(value_pair value) {
    const value_pair t = value - 1.0;
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), t.v);
    const int small = _mm_movemask_pd(_mm_cmple_pd(magnitude, _mm_set1_pd(small_logarithm_bound)));
    if (small == 3) return logarithm_of_one_plus_small(t);
    if (small == 0 && _mm_movemask_pd(_mm_cmple_pd(magnitude, _mm_set1_pd(series_logarithm_bound))) == 3) {
        return logarithm_of_one_plus(t);
    }
    return {_mm_set_pd(logarithm(value.second()), logarithm(value.first()))};
}
#endif

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
