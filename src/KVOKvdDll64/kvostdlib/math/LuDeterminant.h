#pragma once

// Determinant of a small dense matrix by LU decomposition with partial
// pivoting.
//
// Column by column the row with the largest absolute entry at or below the
// diagonal becomes the pivot (ties go to the lowest row, so results do not
// depend on how rows compare beyond their magnitude). Only a pivot that is
// exactly zero marks the matrix singular; elimination carries on past it, so
// a matrix that is singular in exact arithmetic may still come out with a
// tiny non-zero determinant through rounding. Callers that need "no answer"
// for a singular system test for an exact zero.

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace kelvora {
namespace kvostdlib {
namespace math {

template <std::size_t N>
using SquareMatrix = std::array<std::array<double, N>, N>;

// Takes its own copy: the decomposition overwrites it.
template <std::size_t N>
double LuDeterminant(SquareMatrix<N> a) {
    bool singular = false;
    bool negate = false;
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t pivot_row = i;
        double largest = std::fabs(a[i][i]);
        for (std::size_t k = i + 1; k < N; ++k) {
            const double candidate = std::fabs(a[k][i]);
            if (candidate > largest) {
                largest = candidate;
                pivot_row = k;
            }
        }
        if (a[pivot_row][i] == 0.0) {
            singular = true;
            continue;
        }
        if (pivot_row != i) {
            std::swap(a[pivot_row], a[i]);
            negate = !negate;
        }
        const double reciprocal = 1.0 / a[i][i];
        for (std::size_t r = i + 1; r < N; ++r) a[r][i] *= reciprocal;
        for (std::size_t r = i + 1; r < N; ++r) {
            for (std::size_t c = i + 1; c < N; ++c) a[r][c] -= a[r][i] * a[i][c];
        }
    }
    if (singular) return 0.0;
    double determinant = 1.0;
    for (std::size_t i = 0; i < N; ++i) determinant *= a[i][i];
    return negate ? -determinant : determinant;
}

}  // namespace math
}  // namespace kvostdlib
}  // namespace kelvora
