/*
 * Fits a parabola to the line in one pass of power sums, solves for its three coefficients, then
 * subtracts the curve sample by sample through the shared removal step. Every early return comes
 * after the output was cleared, so a line that cannot be fitted leaves it empty.
 */
#include "kvovexalib/dataset/LineOpParable.h"

#include <array>

#include "kvovexalib/dataset/LineFitRemoval.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

// Expanded directly; the coefficient determinants use the very same
// expansion, so that a parabola through integer samples comes back exactly.
double Determinant3(const Matrix3& a) {
    return (a[0][0] * a[1][1]) * a[2][2] + (a[0][1] * a[1][2]) * a[2][0] + (a[0][2] * a[1][0]) * a[2][1] -
           (a[0][2] * a[1][1]) * a[2][0] - (a[0][0] * a[1][2]) * a[2][1] - (a[0][1] * a[1][0]) * a[2][2];
}

// Takes the matrix by value, so the caller's normal matrix stays intact for the next coefficient.
Matrix3 WithColumn(Matrix3 a, std::size_t column, const std::array<double, 3>& values) {
    for (std::size_t row = 0; row < 3; ++row) a[row][column] = values[row];
    return a;
}

}  // namespace

void CLineOpParable::Apply(std::vector<int>& out, const int* first, const int* last) const {
    const std::size_t n = static_cast<std::size_t>(last - first);
    out.clear();
    out.reserve(n);
    if (n < 4) return;

    double sx = 0.0, sxx = 0.0, sx3 = 0.0, sx4 = 0.0, sy = 0.0, sxy = 0.0, sx2y = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double x = static_cast<double>(j);
        const double y = static_cast<double>(first[j]);
        const double x2 = x * x;
        const double x3 = x2 * x;
        sx += x;
        sxx += x2;
        sx3 += x3;
        sx4 += x3 * x;
        sy += y;
        sxy += x * y;
        sx2y += x2 * y;
    }
    const double count = static_cast<double>(n);
    // Row i, column k holds the sum of j^(i+k). Four samples give sums 4, 6, 14, 36, 98 and the
    // determinant 80.
    const Matrix3 normal{{{count, sx, sxx}, {sx, sxx, sx3}, {sxx, sx3, sx4}}};
    const std::array<double, 3> rhs{sy, sxy, sx2y};

    const double determinant = Determinant3(normal);
    if (determinant == 0.0) return;
    const double r = 1.0 / determinant;
    // Cramer's rule: samples 0, 1, 4, 9 make the right side equal to the third column, so a and b
    // vanish and c is 80 / 80 = 1.
    const double a = Determinant3(WithColumn(normal, 0, rhs)) * r;
    const double b = Determinant3(WithColumn(normal, 1, rhs)) * r;
    const double c = Determinant3(WithColumn(normal, 2, rhs)) * r;

    detail::AppendFitRemoved(out, first, last, [a, b, c](std::size_t j) {
        const double x = static_cast<double>(j);
        return detail::TruncateFitted((x * b + a) + (x * c) * x);
    });
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
