// The Hertz, cone, DMT and JKR fits hand the solver one cost function for the
// whole curve. Their results must be those of the plain formulation kept
// here: one automatically differentiated residual block per point, the
// force laws evaluated with pow, the same solver units and settings. The two
// differ only in the order in which the solver sums the points, so they may
// disagree by the spread such a reordering causes at the rounding-noise
// floor the fits stop at: |dE|/E <= 3e-9 and |dc|/c <= 1.5e-9.
//
// The pyramid hands the solver its points condensed to their robust cost,
// normal matrix and gradient; its plain formulation is one block per point,
// each under a Cauchy loss, solved by conjugate gradients, from the fit's
// own start. Its robust cost is flat to its rounding over a wider range
// around the minimum: on 200 curves like these the plain formulation with
// its points reversed ends up to 3e-7 from itself, so the pyramid is held to
// 1e-6 and 5e-7. Started, as every model, off the truth in both
// parameters, both formulations converge.

#include <gtest/gtest.h>

#include <ceres/autodiff_cost_function.h>
#include <ceres/loss_function.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/elasticity_data_window.h"
#include "kvostd/spectroscopy/elasticity_model_fits/curve_cost_function.h"
#include "kvostd/spectroscopy/elasticity_model_fits/dmt_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/hertz_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/jkr_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/pyramidal_regular_four_sided_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/sneddon_cone_fit.h"
#include "support/synthetic_force_curves.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using ozu_test::contact_model;

using std::numbers::pi;
constexpr double e_modul_unit = 1048576.0;          // 2^20 Pa
constexpr double length_unit = 1.0 / 1073741824.0;  // 2^-30 m
constexpr double force_unit = 1.0 / 1073741824.0;   // 2^-30 N
const e_modul_config::solver_config solver{200, 1e-24, 1e-26, 1e-28};

// The per-point laws, written out as the plain formulation states them.
struct reference_hertz {
    double x, y, nu, r;
    template <typename T>
    bool operator()(const T* const e, const T* const c, T* residual) const {
        using std::pow;
        residual[0] = y - (4.0 / 3.0) * e[0] / (1.0 - nu * nu) * std::sqrt(r) * pow(x - c[0], 1.5);
        return true;
    }
};

struct reference_dmt {
    double x, y, nu, r, w;
    template <typename T>
    bool operator()(const T* const e, const T* const c, T* residual) const {
        using std::pow;
        residual[0] = y - ((4.0 / 3.0) * e[0] / (1.0 - nu * nu) * std::sqrt(r) * pow(x - c[0], 1.5) - r * w);
        return true;
    }
};

struct reference_cone {
    double x, y, nu, half_angle;
    template <typename T>
    bool operator()(const T* const e, const T* const c, T* residual) const {
        const double tan_alpha = std::tan(half_angle * 2.0 * pi / 360.0);
        const T d = x - c[0];
        residual[0] = y - 2.0 / pi * tan_alpha * e[0] / (1.0 - nu * nu) * (d * d);
        return true;
    }
};

struct reference_jkr {
    double x, y, nu, r, adhesion;
    template <typename T>
    bool operator()(const T* const p, T* residual) const {
        using std::pow;
        using std::sqrt;
        const T k = (4.0 / 3.0) * p[0] / (1.0 - nu * nu);
        const double root_sum = std::sqrt(y + adhesion) + std::sqrt(adhesion);
        const T a = pow(r / k * (root_sum * root_sum), 1.0 / 3.0);
        const T indentation = a * a / r - (4.0 / 3.0) * sqrt(a * adhesion / (k * r));
        residual[0] = (x - p[1]) - indentation;
        return true;
    }
};

// Parameters in solver units, residual divided by its unit: {E}, {c} as two
// blocks, or {E, c} as one.
template <class Law>
struct in_solver_units {
    Law law;
    double residual_unit;
    template <typename T>
    bool operator()(const T* const e, const T* const c, T* residual) const {
        const T e_si = e[0] * e_modul_unit;
        const T c_si = c[0] * length_unit;
        law(&e_si, &c_si, residual);
        residual[0] = residual[0] / residual_unit;
        return true;
    }
};

template <class Law>
struct in_solver_units_one_block {
    Law law;
    double residual_unit;
    template <typename T>
    bool operator()(const T* const p, T* residual) const {
        const T si[2] = {p[0] * e_modul_unit, p[1] * length_unit};
        law(si, residual);
        residual[0] = residual[0] / residual_unit;
        return true;
    }
};

struct fitted {
    double e_modul = 0.0;
    double contact_point = 0.0;
    bool converged = false;
};

ceres::Solver::Options reference_options() {
    ceres::Solver::Options options;
    options.max_num_iterations = solver.max_num_iterations;
    options.function_tolerance = solver.function_tolerance;
    options.gradient_tolerance = solver.gradient_tolerance;
    options.parameter_tolerance = solver.parameter_tolerance;
    options.linear_solver_type = ceres::DENSE_QR;
    options.logging_type = ceres::SILENT;
    return options;
}

template <class Law, bool one_block, class MakeLaw>
fitted reference_fit(const ozu_test::force_curve& data, const e_modul_config::coefficients& start,
                     double residual_unit, MakeLaw make_law) {
    double p[2] = {start.e_modul / e_modul_unit, start.contact_point / length_unit};
    ceres::Problem problem;
    for (std::size_t i = 0; i < data.x.size(); ++i) {
        const Law law = make_law(data.x[i], data.y[i]);
        if constexpr (one_block) {
            using scaled = in_solver_units_one_block<Law>;
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<scaled, 1, 2>(new scaled{law, residual_unit}),
                                     nullptr, p);
        } else {
            using scaled = in_solver_units<Law>;
            problem.AddResidualBlock(
                new ceres::AutoDiffCostFunction<scaled, 1, 1, 1>(new scaled{law, residual_unit}), nullptr, &p[0],
                &p[1]);
        }
    }
    ceres::Solver::Summary summary;
    ceres::Solve(reference_options(), &problem, &summary);
    return {p[0] * e_modul_unit, p[1] * length_unit, summary.termination_type == ceres::CONVERGENCE};
}

fitted reference_pyramid_fit(const ozu_test::force_curve& data, const e_modul_config::coefficients& start, double nu,
                             double half_angle) {
    constexpr double scale = 1e6;
    const double e_per_a = 2.0 * (1.0 - nu * nu) / (1.4906 * std::tan(half_angle * 0.017453292519943295));
    double a = start.e_modul / e_per_a / scale;
    double c = scale * start.contact_point;
    ceres::Problem problem;
    for (std::size_t i = 0; i < data.x.size(); ++i) {
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<ozu_test::quadratic_contact_residual, 1, 1, 1>(
                                     new ozu_test::quadratic_contact_residual{scale * data.x[i], scale * data.y[i]}),
                                 new ceres::CauchyLoss(0.3), &a, &c);
    }
    ceres::Solver::Options options = reference_options();
    options.linear_solver_type = ceres::CGNR;
    options.min_line_search_step_size = 1e-15;
    options.min_relative_decrease = 1e-10;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    const double e_modul = e_per_a * (a * scale);
    return {e_modul, c / scale, summary.termination_type == ceres::CONVERGENCE};
}

struct curve_case {
    double e_modul;         // Pa
    double contact_point;   // m
    double noise_fraction;  // of the largest force
    std::uint64_t seed;
};

// Moduli over two decades, contact points early and late on the 200 nm
// curve, noise from almost none to 3 %. (At 5 % the plain formulation's own
// spread under a reversed order of the points already exceeds the bound.)
const curve_case curve_cases[] = {
    {1e5, 60e-9, 0.01, 1},  {1e6, 100e-9, 0.01, 2},  {1e7, 140e-9, 0.01, 3},
    {3e5, 120e-9, 0.001, 4}, {3e6, 80e-9, 0.03, 5},
};

// Which points of a curve a model fits: the calculator's force range (20 %
// to 90 % of the largest force), or for JKR also from next to the pull-off
// force on, where the law's adhesive part lies.
enum class fit_window { force_range, from_pull_off };

struct model_fits {
    std::string name;
    contact_model model;
    fit_window window;
    // Production fit and reference fit of the same window from the same start.
    std::function<fitted(const ozu_test::force_curve&, const e_modul_config::coefficients&, double adhesion)>
        production;
    std::function<fitted(const ozu_test::force_curve&, const e_modul_config::coefficients&, double adhesion)>
        reference;
    // Largest |dE|/E; |dc|/c is held to half of it.
    double bound = 3e-9;
};

fitted from(const e_modul_config::result& r) {
    return {r.e_modul, r.contact_point, r.converged};
}

std::vector<model_fits> model_table(const ozu_test::contact_truth& t) {
    const double nu = t.poisson_ratio;
    const double r = t.tip_radius;
    const double half_angle = t.half_angle;
    std::vector<model_fits> models{
        {"Hertz", contact_model::hertz, fit_window::force_range,
         [=](const auto& d, const auto& s, double) { return from(hertz_fit(d.x, d.y, s, {nu, r}, solver)); },
         [=](const auto& d, const auto& s, double) {
             return reference_fit<reference_hertz, false>(d, s, force_unit, [&](double x, double y) {
                 return reference_hertz{x, y, nu, r};
             });
         }},
        {"Sneddon Cone", contact_model::sneddon_cone, fit_window::force_range,
         [=](const auto& d, const auto& s, double) {
             return from(sneddon_cone_fit(d.x, d.y, s, {nu, half_angle, pi}, solver));
         },
         [=](const auto& d, const auto& s, double) {
             return reference_fit<reference_cone, false>(d, s, force_unit, [&](double x, double y) {
                 return reference_cone{x, y, nu, half_angle};
             });
         }},
        {"DMT", contact_model::dmt, fit_window::force_range,
         [=](const auto& d, const auto& s, double a) {
             return from(dmt_fit(d.x, d.y, a / r, s, {nu, r}, solver));
         },
         [=](const auto& d, const auto& s, double a) {
             return reference_fit<reference_dmt, false>(d, s, force_unit, [&](double x, double y) {
                 return reference_dmt{x, y, nu, r, a / r};
             });
         }},
        {"Pyramidal Regular 4-Sided", contact_model::pyramidal_regular_four_sided, fit_window::force_range,
         [=](const auto& d, const auto& s, double) {
             return from(pyramidal_regular_four_sided_fit(d.x, d.y, s, {nu, half_angle, pi}, solver));
         },
         [=](const auto& d, const auto& s, double) { return reference_pyramid_fit(d, s, nu, half_angle); }, 1e-6},
    };
    for (const fit_window window : {fit_window::force_range, fit_window::from_pull_off}) {
        models.push_back(
            {window == fit_window::force_range ? "JKR" : "JKR from pull-off", contact_model::jkr, window,
             [=](const auto& d, const auto& s, double a) { return from(jkr_fit(d.x, d.y, s, {nu, r, a}, solver)); },
             [=](const auto& d, const auto& s, double a) {
                 return reference_fit<reference_jkr, true>(d, s, length_unit, [&](double x, double y) {
                     return reference_jkr{x, y, nu, r, a};
                 });
             }});
    }
    return models;
}

TEST(ElasticityFitAgreementTest, WholeCurveCostAgreesWithOneBlockPerPoint) {
    for (const curve_case& c : curve_cases) {
        ozu_test::contact_truth truth;
        truth.e_modul = c.e_modul;
        truth.contact_point = c.contact_point;
        for (const model_fits& model : model_table(truth)) {
            const auto label = model.name + " E=" + std::to_string(c.e_modul) +
                               " c=" + std::to_string(c.contact_point) + " noise=" + std::to_string(c.noise_fraction);
            // DMT's curve is lowered by its pull-off force; a tenth of a nN
            // lets the softest curve still rise well above zero force.
            ozu_test::contact_truth curve_truth = truth;
            if (model.model == contact_model::dmt) curve_truth.adhesion = 0.1e-9;
            ozu_test::force_curve curve =
                ozu_test::synthetic_force_curve(model.model, curve_truth, 2000, c.noise_fraction, c.seed);
            // The adhesion of the whole curve.
            const double adhesion = -*std::min_element(curve.y.begin(), curve.y.end());
            const double top = *std::max_element(curve.y.begin(), curve.y.end());
            const double begin = model.window == fit_window::force_range ? 0.2 * top : -0.9 * adhesion;
            select_force_window(curve.x, curve.y, begin, 0.9 * top);
            ASSERT_GT(curve.x.size(), 100u) << label;
            if (model.window == fit_window::from_pull_off) {
                ASSERT_LT(*std::min_element(curve.y.begin(), curve.y.end()), -0.5 * adhesion) << label;
            }
            // Off the truth in both parameters, below the window's first point.
            const e_modul_config::coefficients start{0.6 * c.e_modul, c.contact_point - 3e-9};

            const fitted expected = model.reference(curve, start, adhesion);
            const fitted actual = model.production(curve, start, adhesion);
            ASSERT_TRUE(expected.converged) << label;
            EXPECT_TRUE(actual.converged) << label;
            EXPECT_NEAR(expected.e_modul, c.e_modul, 0.2 * c.e_modul) << label;
            EXPECT_LE(std::abs(actual.e_modul - expected.e_modul), model.bound * std::abs(expected.e_modul))
                << label << ": E " << actual.e_modul << " against " << expected.e_modul;
            EXPECT_LE(std::abs(actual.contact_point - expected.contact_point),
                      0.5 * model.bound * std::abs(expected.contact_point))
                << label << ": c " << actual.contact_point << " against " << expected.contact_point;
        }
    }
}

// The cost function evaluates a law over the whole curve in one loop; each
// residual and derivative must be, bit for bit, what the law's own `at`
// gives for the point on plain doubles and on dual numbers.
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

template <class Law>
void expect_curve_form_repeats_the_law(const std::string& name, const Law& law, double unit,
                                       const ozu_test::force_curve& curve, const ozu_test::contact_truth& truth) {
    using jet = ceres::Jet<double, 2>;
    const fit_solver::curve_cost_function<Law> cost(curve.x, curve.y, law, unit);
    const std::size_t n = curve.x.size();
    // At the truth, and off it with the contact point past a quarter of the
    // points (NaN residuals for the spherical models).
    const double contact_points[] = {truth.contact_point, curve.x[n / 4] + 1e-12};
    for (const double e_modul : {truth.e_modul, 2.5 * truth.e_modul}) {
        for (const double contact_point : contact_points) {
            const double parameters[2] = {e_modul / e_modul_unit, contact_point / length_unit};
            const double* const blocks[1] = {parameters};
            std::vector<double> plain(n), residuals(n), jacobian(2 * n);
            double* jacobians[1] = {jacobian.data()};
            ASSERT_TRUE(cost.Evaluate(blocks, plain.data(), nullptr));
            ASSERT_TRUE(cost.Evaluate(blocks, residuals.data(), jacobians));

            const auto plain_part = law.of_parameters(parameters[0] * e_modul_unit, parameters[1] * length_unit);
            const auto jet_part =
                law.of_parameters(jet(parameters[0], 0) * e_modul_unit, jet(parameters[1], 1) * length_unit);
            for (std::size_t i = 0; i < n; ++i) {
                const auto label = name + " E=" + std::to_string(e_modul) + " c=" + std::to_string(contact_point) +
                                   " point " + std::to_string(i);
                const double expected = law.at(plain_part, curve.x[i], curve.y[i]) / unit;
                const jet expected_jet = law.at(jet_part, curve.x[i], curve.y[i]) / unit;
                EXPECT_TRUE(same(plain[i], expected)) << label << ": " << plain[i] << " against " << expected;
                EXPECT_TRUE(same(residuals[i], expected_jet.a)) << label;
                EXPECT_TRUE(same(jacobian[2 * i], expected_jet.v[0])) << label;
                EXPECT_TRUE(same(jacobian[2 * i + 1], expected_jet.v[1])) << label;
            }
        }
    }
}

TEST(ElasticityFitAgreementTest, CurveFormsRepeatThePointLawBitForBit) {
    ozu_test::contact_truth truth;
    const double nu = truth.poisson_ratio;
    const double r = truth.tip_radius;
    const auto curve = [&](contact_model model) { return ozu_test::synthetic_force_curve(model, truth, 61, 0.02, 7); };

    const auto hertz = curve(contact_model::hertz);
    expect_curve_form_repeats_the_law("Hertz", hertz_fit_config::force_law({nu, r}), force_unit, hertz, truth);
    const auto cone = curve(contact_model::sneddon_cone);
    expect_curve_form_repeats_the_law("Sneddon Cone", sneddon_cone_fit_config::force_law({nu, truth.half_angle, pi}),
                                      force_unit, cone, truth);
    const auto dmt = curve(contact_model::dmt);
    expect_curve_form_repeats_the_law("DMT", dmt_fit_config::force_law({nu, r}, 2.0 * pi * truth.adhesion),
                                      force_unit, dmt, truth);
    const auto jkr = curve(contact_model::jkr);
    const double adhesion = -*std::min_element(jkr.y.begin(), jkr.y.end());
    expect_curve_form_repeats_the_law("JKR", jkr_fit_config::indentation_law({nu, r, adhesion}), length_unit, jkr,
                                      truth);
}

}  // namespace
