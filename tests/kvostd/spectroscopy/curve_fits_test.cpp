/*
 * Pins down the small fitting helpers on data with known answers, including the input they refuse.
 * Too few points or unequal lengths give all-zero coefficients, while a singular system shows as
 * non-finite numbers, so callers have to tell these two outcomes apart.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/linear_fit.h"
#include "kvostd/spectroscopy/polynomial_fit_4.h"
#include "kvostd/spectroscopy/subtract_line_fit.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;

TEST(LinearFit, FitsLinesAndGivesZerosWhenNoLineFits) {
    struct fit_case {
        std::string name;
        std::vector<double> x, y;
        double intercept, slope;
    };
    // In the scattered case the means are 1.5 and 2.25, the slope is 4.5 / 5 = 0.9 and the
    // intercept 2.25 - 0.9 * 1.5 = 0.9.
    const std::vector<fit_case> cases = {
        {"through origin", {1, 2, 3}, {2, 4, 6}, 0.0, 2.0},
        {"offset and negative slope", {-1, 0, 1, 2}, {7, 5, 3, 1}, 5.0, -2.0},
        {"least squares of scattered points", {0, 1, 2, 3}, {1, 2, 2, 4}, 0.9, 0.9},
        {"one point", {1}, {5}, 0.0, 0.0},
        {"no point", {}, {}, 0.0, 0.0},
        {"lengths differ", {1, 2, 3}, {2, 4}, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [intercept, slope] = linear_fit(c.x, c.y);
        EXPECT_NEAR(intercept, c.intercept, 1e-12);
        EXPECT_NEAR(slope, c.slope, 1e-12);
    }
}

TEST(LinearFit, SingularSystemIsNotHiddenBehindFiniteNumbers) {
    // Equal positions have no spread to divide by, so no slope exists.
    const auto [intercept, slope] = linear_fit({2, 2, 2}, {1, 2, 3});
    EXPECT_FALSE(std::isfinite(intercept) && std::isfinite(slope));
}

TEST(PolynomialFit4, RecoversAQuarticAndGivesZerosBelowFivePoints) {
    std::vector<double> t, square;
    for (int i = 1; i <= 6; ++i) {
        t.push_back(i);
        square.push_back(double(i) * i);
    }
    const auto c = polynomial_fit_4(t, square);
    // Coefficients come lowest power first, so t squared puts its 1 at index 2.
    const std::array<double, 5> expected = {0, 0, 1, 0, 0};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(c[k], expected[k], 1e-9) << "c" << k;

    // A full quartic with every coefficient in use.
    std::vector<double> quartic;
    for (double ti : t) quartic.push_back((((0.5 * ti - 2.0) * ti + 3.0) * ti - 1.5) * ti + 4.0);
    const auto q = polynomial_fit_4(t, quartic);
    const std::array<double, 5> expected_q = {4.0, -1.5, 3.0, -2.0, 0.5};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(q[k], expected_q[k], 1e-7) << "c" << k;

    const std::array<double, 5> zeros{};
    EXPECT_EQ(polynomial_fit_4({1, 2, 3, 4}, {1, 4, 9, 16}), zeros);
    EXPECT_EQ(polynomial_fit_4({1, 2, 3, 4, 5, 6}, {1, 4, 9, 16, 25}), zeros);
}

TEST(SubtractLineFit, SubtractsTheLineFromEverySampleInPlace) {
    std::vector<double> y = {10, 20, 30};
    const std::vector<double> x = {1, 2, 3};
    // The line is passed as slope, then offset, the reverse of how linear_fit's result unpacks.
    // The output may be the input itself, and the returned iterator is one past the last value
    // written.
    const auto end = subtract_line_fit(y.begin(), y.end(), x.begin(), y.begin(), {2.0, 0.5});
    EXPECT_EQ(end, y.end());
    EXPECT_EQ(y, (std::vector<double>{10 - 2 - 0.5, 20 - 4 - 0.5, 30 - 6 - 0.5}));
}

}  // namespace
