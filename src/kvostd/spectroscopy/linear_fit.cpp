/*
 * Sums the samples into a 2x2 system and solves it for the line; the vector overload forwards to
 * the span one, so both give the same result.
 */
#include "kvostd/spectroscopy/linear_fit.h"

#include <Eigen/Dense>

namespace kelvora::kvostd::spectroscopy {

std::array<double, 2> linear_fit(std::span<const double> x, std::span<const double> y) {
    if (x.size() != y.size() || x.size() < 2) return {0.0, 0.0};

    double n = 0.0, sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        n += 1.0;
        sx += x[i];
        sy += y[i];
        sxy += x[i] * y[i];
        sxx += x[i] * x[i];
    }

    // Points (0, 1) and (1, 3) give n = 2, sx = 1, sy = 4, sxy = 3, sxx = 1, hence {1, 2}.
    Eigen::Matrix2d normal;
    normal << n, sx, sx, sxx;
    const Eigen::Vector2d right(sy, sxy);
    const Eigen::Vector2d solution = normal.partialPivLu().solve(right);
    return {solution(0), solution(1)};
}

std::array<double, 2> linear_fit(const std::vector<double>& x, const std::vector<double>& y) {
    return linear_fit(std::span<const double>(x), std::span<const double>(y));
}

}  // namespace kelvora::kvostd::spectroscopy
