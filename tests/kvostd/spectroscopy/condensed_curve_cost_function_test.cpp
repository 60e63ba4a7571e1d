/*
 * Holds the numerics written for the curve fit against the libraries whose results they must
 * match: the logarithm against std::log, the loss against ceres::CauchyLoss, and one condensed
 * cost function against a Ceres problem with one block per curve point. Scalar and two-value forms
 * must agree bit for bit, so a point's result does not depend on whether it was evaluated in a
 * pair. The two problems do not share a residual layout, so evaluate() reduces both to cost,
 * gradient and J^T J before they are compared. The last step runs the complete fit on a curve with
 * a NaN force.
 */
#include <gtest/gtest.h>

#include <ceres/autodiff_cost_function.h>
#include <ceres/crs_matrix.h>
#include <ceres/loss_function.h>
#include <ceres/problem.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/elasticity_data_window.h"
#include "kvostd/spectroscopy/elasticity_model_fits/cauchy_loss.h"
#include "kvostd/spectroscopy/elasticity_model_fits/condensed_curve_cost_function.h"
#include "kvostd/spectroscopy/elasticity_model_fits/pyramidal_regular_four_sided_fit.h"
#include "support/synthetic_force_curves.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;

constexpr double cost_inf = std::numeric_limits<double>::infinity();
constexpr double cost_nan = std::numeric_limits<double>::quiet_NaN();

// NaNs count as equal whatever their payload. Everything else is compared by representation, so
// 0.0 and -0.0 differ here although == calls them equal.
bool same_bits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Representable doubles between a and b, for finite values of one sign.
std::int64_t ulps_apart(double a, double b) {
    if (same_bits(a, b)) return 0;
    // Read as integers, the bit patterns of neighbouring doubles of one sign differ by 1, so the
    // difference counts the steps between them. Equal infinities and NaN pairs have already
    // returned 0 above.
    return std::abs(std::bit_cast<std::int64_t>(a) - std::bit_cast<std::int64_t>(b));
}

TEST(CondensedCurveCostFunctionTest, LogarithmAndCauchyLossFollowTheLibraryAndTheSolver) {
    // Across the series' bounds of 2^-14 and 1/32 on both sides of 1, and
    // far off them.
    std::vector<double> values;
    // Reaches 40 / 1024, about 0.039, on both sides of 1 and so crosses 1/32 = 32 / 1024.
    for (int k = -40; k <= 40; ++k) values.push_back(1.0 + k / 1024.0);
    // Steps of 2^-18: the bound 2^-14 is 16 steps away, so 20 steps cross it on both sides.
    for (int k = -20; k <= 20; ++k) values.push_back(1.0 + k / 262144.0);
    for (const double v : {1.0 + 1e-15, 1.0 - 1e-16, 1.0 + 1.0 / 32.0, 1.0 - 1.0 / 32.0, 0.5, 3.0, 1e300, 1e-300}) {
        values.push_back(v);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        const double got = fit_solver::logarithm(v);
        EXPECT_LE(ulps_apart(got, std::log(v)), 2) << v << ": " << got << " against " << std::log(v);
#if defined(__SSE2__)
        // The partner comes from seven places further on, wrapping at the end, so the two halves
        // can fall into different ranges of the logarithm. Neither may affect the other's result.
        const double two[2] = {v, values[(i + 7) % values.size()]};
        const auto pair = fit_solver::logarithm(fit_solver::value_pair::load(two));
        EXPECT_TRUE(same_bits(pair.first(), got)) << v;
        EXPECT_TRUE(same_bits(pair.second(), fit_solver::logarithm(two[1]))) << two[1];
#endif
    }
    EXPECT_TRUE(std::isnan(fit_solver::logarithm(cost_nan)));
    EXPECT_EQ(fit_solver::logarithm(cost_inf), cost_inf);

    // Squared residuals from 0 across the series' bound (s = 0.09 / 32) to
    // beyond any curve's.
    const ceres::CauchyLoss solver_loss(0.3);
    const fit_solver::cauchy_loss loss(0.3);
    const double squares[] = {0.0, 1e-300, 1e-12, 2.5e-9,   1e-6,    0.09 / 32.0 * 0.999, 0.09 / 32.0 * 1.001, 0.09,
                              1.0, 1e4,    1e300, cost_inf, cost_nan};
    for (const double s : squares) {
        double expected[3];
        // Ceres fills in rho, its first and its second derivative, in this order.
        solver_loss.Evaluate(s, expected);
        double rho = 0.0;
        double weight = 0.0;
        loss.evaluate(s, rho, weight);
        // The weight is the square root of rho's first derivative, the factor by which Ceres
        // scales a residual and its derivatives under a loss whose second derivative is not
        // positive. At s = 0.09, with a scale of 0.3, the derivative is 1 / (1 + 0.09 / 0.09) =
        // 0.5.
        EXPECT_TRUE(same_bits(weight, std::sqrt(expected[1]))) << s << ": " << weight;
        if (std::isfinite(expected[0])) {
            EXPECT_LE(ulps_apart(rho, expected[0]), 2) << s << ": " << rho << " against " << expected[0];
        } else {
            EXPECT_TRUE(same_bits(rho, expected[0])) << s << ": " << rho;
        }
#if defined(__SSE2__)
        // The first half stays at 1e-6, well below the series' bound of about 0.0028, while the
        // second runs through all the squares, so large, infinite and NaN values are also
        // evaluated next to a small one.
        const double two[2] = {1e-6, s};
        fit_solver::value_pair rho_pair, weight_pair;
        loss.evaluate(fit_solver::value_pair::load(two), rho_pair, weight_pair);
        EXPECT_TRUE(same_bits(rho_pair.second(), rho)) << s;
        EXPECT_TRUE(same_bits(weight_pair.second(), weight)) << s;
#endif
    }
}

// What the solver sees of a problem at one point: its cost, gradient and
// normal matrix J^T J.
struct seen_by_solver {
    bool valid = false;
    double cost = 0.0;
    double gradient[2] = {0.0, 0.0};
    double normal[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
};

// If Ceres cannot evaluate the problem, valid is false and the other fields stay zero. Both
// problems are given their parameters in the order a, c, which is also the order of the gradient
// and the Jacobian's columns.
seen_by_solver evaluate(ceres::Problem& problem) {
    seen_by_solver seen;
    std::vector<double> residuals, gradient;
    ceres::CRSMatrix jacobian;
    seen.valid = problem.Evaluate(ceres::Problem::EvaluateOptions(), &seen.cost, &residuals, &gradient, &jacobian);
    if (!seen.valid) return seen;
    seen.gradient[0] = gradient[0];
    seen.gradient[1] = gradient[1];
    // Sums the outer product of each Jacobian row with itself: a row (2, 3) adds 4, 6, 6 and 9.
    // Columns not stored in the sparse row count as 0.
    for (int row = 0; row < jacobian.num_rows; ++row) {
        double entries[2] = {0.0, 0.0};
        for (int k = jacobian.rows[row]; k < jacobian.rows[row + 1]; ++k)
            entries[jacobian.cols[k]] = jacobian.values[k];
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) seen.normal[i][j] += entries[i] * entries[j];
        }
    }
    return seen;
}

TEST(CondensedCurveCostFunctionTest, HandsTheSolverTheCostNormalMatrixAndGradientOfOneBlockPerPoint) {
    // A noisy pyramid curve's window in micrometres and micronewtons, of an
    // odd number of points so that one is evaluated alone.
    ozu_test::contact_truth truth;
    auto curve =
        ozu_test::synthetic_force_curve(ozu_test::contact_model::pyramidal_regular_four_sided, truth, 2000, 0.01, 11);
    const double top = *std::max_element(curve.y.begin(), curve.y.end());
    select_force_window(curve.x, curve.y, 0.2 * top, 0.9 * top);
    if (curve.x.size() % 2 == 0) {
        curve.x.pop_back();
        curve.y.pop_back();
    }
    ASSERT_GT(curve.x.size(), 100u);
    std::vector<double> x, y;
    for (std::size_t i = 0; i < curve.x.size(); ++i) {
        x.push_back(1e6 * curve.x[i]);
        y.push_back(1e6 * curve.y[i]);
    }

    // The problems keep pointers to these values rather than copies, so assigning to the arrays
    // moves the point at which the next evaluation takes place. They are declared first to outlive
    // the problems.
    double per_point[2] = {0.0, 0.0};
    ceres::Problem plain;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Raw new is right here: a Ceres problem by default takes ownership of the cost and loss
        // functions handed to it.
        plain.AddResidualBlock(new ceres::AutoDiffCostFunction<ozu_test::quadratic_contact_residual, 1, 1, 1>(
                                   new ozu_test::quadratic_contact_residual{x[i], y[i]}),
                               new ceres::CauchyLoss(0.3), &per_point[0], &per_point[1]);
    }
    double condensed_point[2] = {0.0, 0.0};
    ceres::Problem condensed;
    // No loss is given to Ceres, because the cost function already applies it point by point. A
    // loss given here would act a second time, on the sum over the whole curve.
    condensed.AddResidualBlock(
        new fit_solver::condensed_curve_cost_function<pyramidal_regular_four_sided_fit_config::force_law>(
            x, y, fit_solver::cauchy_loss(0.3)),
        nullptr, &condensed_point[0], &condensed_point[1]);

    // a in micronewtons per square micrometre of the true modulus.
    const double tan_alpha = std::tan(truth.half_angle * ozu_test::synthetic_pi / 180.0);
    // The factor 1e-6 converts the unit: 1 N/m^2 is 1e6 micronewtons over 1e12 square micrometres.
    const double a_true = 1e-6 * 1.4906 / 2.0 * tan_alpha * truth.e_modul / (1.0 - 0.25);
    const double c_true = 1e6 * truth.contact_point;
    struct parameter_point {
        const char* what;
        double a;
        double c;
    };
    const parameter_point points[] = {
        {"the pyramid fit's start: residuals far beyond the loss's scale", 10000.0, x.front()},
        {"the truth: residuals of the noise", a_true, c_true},
        {"stiffer: residuals on both sides of the logarithm's series", 60.0 * a_true, c_true},
        {"contact beyond the curve", a_true, x.back() + 0.05},
        {"a of 0: no derivative by the contact point", 0.0, c_true},
    };
    std::vector<seen_by_solver> first_pass;
    for (const auto& p : points) {
        per_point[0] = condensed_point[0] = p.a;
        per_point[1] = condensed_point[1] = p.c;
        const seen_by_solver expected = evaluate(plain);
        const seen_by_solver actual = evaluate(condensed);
        first_pass.push_back(actual);
        ASSERT_TRUE(expected.valid && actual.valid) << p.what;

        EXPECT_NEAR(actual.cost, expected.cost, 1e-13 * expected.cost) << p.what;
        for (int i = 0; i < 2; ++i) {
            // Rounding of the sums is relative to their terms, not to the
            // sums, which vanish at a minimum.
            const double scale_i = std::sqrt(expected.normal[i][i]);
            // By the Cauchy-Schwarz inequality this product, without the 1e-12, bounds the
            // gradient entry itself. Where a derivative is 0 at all points, as by c when a is 0,
            // the tolerance is 0 too and the values must be equal.
            EXPECT_NEAR(actual.gradient[i], expected.gradient[i], 1e-12 * scale_i * std::sqrt(2.0 * expected.cost))
                << p.what << ": gradient " << i;
            for (int j = 0; j < 2; ++j) {
                EXPECT_NEAR(actual.normal[i][j], expected.normal[i][j],
                            1e-12 * scale_i * std::sqrt(expected.normal[j][j]))
                    << p.what << ": normal matrix " << i << j;
            }
        }
    }

    // Back over the points in reverse: each point's values are its own,
    // whichever point was evaluated before.
    for (std::size_t k = std::size(points); k-- > 0;) {
        condensed_point[0] = points[k].a;
        condensed_point[1] = points[k].c;
        const seen_by_solver again = evaluate(condensed);
        EXPECT_TRUE(same_bits(again.cost, first_pass[k].cost)) << points[k].what;
        EXPECT_TRUE(same_bits(again.gradient[0], first_pass[k].gradient[0])) << points[k].what;
        EXPECT_TRUE(same_bits(again.normal[1][1], first_pass[k].normal[1][1])) << points[k].what;
    }

    // A point without a force leaves the solver no valid evaluation, as one
    // block per point does: the fit takes no step.
    curve.y[curve.y.size() / 2] = cost_nan;
    // The fit is given the curve in its own units, not the x and y scaled for the problems above.
    const auto result = pyramidal_regular_four_sided_fit(curve.x, curve.y, {truth.e_modul, truth.contact_point},
                                                         {0.5, truth.half_angle, ozu_test::synthetic_pi},
                                                         {200, 1e-24, 1e-26, 1e-28});
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.steps, 0);
}

}  // namespace
