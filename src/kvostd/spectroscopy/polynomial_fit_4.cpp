/*
 * Fits a fourth-degree polynomial v(t) by least squares, gathering power sums in one pass and
 * solving the 5x5 normal equations; coefficients come back constant term first.
 */
#include "kvostd/spectroscopy/polynomial_fit_4.h"

#include <Eigen/Dense>

namespace kelvora::kvostd::spectroscopy {

std::array<double, 5> polynomial_fit_4(const std::vector<double>& t, const std::vector<double>& v) {
    // Five coefficients need at least five points; otherwise the result is the zero polynomial.
    if (t.size() != v.size() || t.size() < 5) return {0.0, 0.0, 0.0, 0.0, 0.0};

    std::array<double, 9> power_sums{};
    std::array<double, 5> moment_sums{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        double power = 1.0;
        for (std::size_t k = 0; k < power_sums.size(); ++k) {
            power_sums[k] += power;
            if (k < moment_sums.size()) moment_sums[k] += power * v[i];
            power *= t[i];
        }
    }

    Eigen::Matrix<double, 5, 5> normal;
    Eigen::Matrix<double, 5, 1> right;
    for (int i = 0; i < 5; ++i) {
        // Entry (i, j) is the sum of t^(i + j), so (1, 3) and (2, 2) share power_sums[4].
        for (int j = 0; j < 5; ++j) normal(i, j) = power_sums[static_cast<std::size_t>(i + j)];
        right(i) = moment_sums[static_cast<std::size_t>(i)];
    }
    const Eigen::Matrix<double, 5, 1> c = normal.partialPivLu().solve(right);
    return {c(0), c(1), c(2), c(3), c(4)};
}

}  // namespace kelvora::kvostd::spectroscopy
