/*
 * Gathers power sums and moments in one pass over the line, builds the normal matrix from them and
 * gets each of the five coefficients as a quotient of determinants. The fitted curve is then
 * evaluated per index and subtracted by the shared removal step.
 */
#include "kvovexalib/dataset/LineOpPolyFit4.h"

#include <array>
#include <cstdint>

#include "kvostdlib/math/LuDeterminant.h"
#include "kvovexalib/dataset/LineFitRemoval.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using Matrix5 = kvostdlib::math::SquareMatrix<5>;

Matrix5 WithColumn(Matrix5 a, std::size_t column, const std::array<double, 5>& values) {
    for (std::size_t row = 0; row < 5; ++row) a[row][column] = values[row];
    return a;
}

}  // namespace

void CLineOpPolyFit4::Apply(std::vector<int>& out, const int* first, const int* last) const {
    const std::size_t n = static_cast<std::size_t>(last - first);
    out.clear();
    out.reserve(n);
    if (n < 4) return;

    // power_sums[k] = sum of j^k (k = 0..8); moments[k] = sum of j^k * s[j].
    std::array<double, 9> power_sums{};
    std::array<double, 5> moments{};
    // Set apart because the inner loop starts at the first power.
    power_sums[0] = static_cast<double>(n);
    for (std::size_t j = 0; j < n; ++j) {
        const double x = static_cast<double>(j);
        const double y = static_cast<double>(first[j]);
        moments[0] += y;
        // Holds x^k at the top of each round; index 2 adds 2 to power_sums[1] and 256 to
        // power_sums[8]. The moments stop at k = 4, one per coefficient.
        double power = x;
        for (std::size_t k = 1; k <= 8; ++k) {
            power_sums[k] += power;
            if (k <= 4) moments[k] += power * y;
            power *= x;
        }
    }

    Matrix5 normal{};
    for (std::size_t row = 0; row < 5; ++row) {
        // Equal exponents share a sum: row 1, column 3 and row 2, column 2 both take
        // power_sums[4], and the last corner needs power_sums[8].
        for (std::size_t column = 0; column < 5; ++column) normal[row][column] = power_sums[row + column];
    }
    const double determinant = kvostdlib::math::LuDeterminant(normal);
    if (determinant == 0.0) return;

    const double r = 1.0 / determinant;
    std::array<double, 5> c{};
    for (std::size_t k = 0; k < 5; ++k) c[k] = kvostdlib::math::LuDeterminant(WithColumn(normal, k, moments)) * r;

    // Capturing c by reference suffices, as the fit is evaluated only during this call.
    detail::AppendFitRemoved(out, first, last, [&c](std::size_t j) {
        const double x = static_cast<double>(j);
        const double x2 = static_cast<double>(static_cast<std::uint64_t>(j) * static_cast<std::uint64_t>(j));
        const double x3 = x * x2;
        const double x4 = x * x3;
        return detail::TruncateFitted((((x * c[1] + c[0]) + x2 * c[2]) + x3 * c[3]) + x4 * c[4]);
    });
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
