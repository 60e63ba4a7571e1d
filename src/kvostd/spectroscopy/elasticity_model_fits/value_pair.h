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

#if defined(__SSE2__)
// Two points' values side by side.
struct value_pair {
    __m128d v;

    static value_pair load(const double* p) { return {_mm_loadu_pd(p)}; }
    void store(double* p) const { _mm_storeu_pd(p, v); }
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
#endif

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
