/*
 * Fits the curvature and contact point of a parabola in scaled units and turns the curvature into
 * a modulus. The start values are converted first, the solver then updates them in place through
 * the pointers given to the problem, and the same factors are undone before the result is filled
 * and logged.
 */
#include "kvostd/spectroscopy/elasticity_model_fits/pyramidal_regular_four_sided_fit.h"

#include <ceres/problem.h>
#include <fmt/format.h>

#include <boost/throw_exception.hpp>
#include <cmath>
#include <stdexcept>

#include "kvostd/spectroscopy/elasticity_model_fits/condensed_curve_cost_function.h"
#include "kvostd/spectroscopy/elasticity_model_fits/fit_solver.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::spectroscopy {

namespace {

// Micrometres and micronewtons keep both parameters near 1 for typical
// curves, which the solver handles far better than metres and newtons.
constexpr double scale = 1e6;

}  // namespace

e_modul_config::result pyramidal_regular_four_sided_fit(const std::vector<double>& data_x,
                                                        const std::vector<double>& data_y,
                                                        const e_modul_config::coefficients& initial,
                                                        const sneddon_cone_fit_config::constants& constants,
                                                        const e_modul_config::solver_config& solver) {
    if (data_x.size() != data_y.size()) {
        BOOST_THROW_EXCEPTION(std::runtime_error("pyramidal_regular_four_sided_fit: data_x.size() != data_y.size()"));
    }
    // With nu = 0.5 and a half angle of 45 degrees the factor is 2 * 0.75 / 1.4906, about 1.006.
    const double nu = constants.poisson_ratio;
    // E = e_per_a * a, with a in N/m^2.
    const double e_per_a = 2.0 * (1.0 - nu * nu) / (1.4906 * std::tan(constants.half_angle * 0.017453292519943295));
    // Curvature is force over length squared, so it scales by 1e6 / 1e12 and is divided where
    // lengths and forces are multiplied: 2e6 N/m^2 becomes 2.
    double a = initial.e_modul / e_per_a / scale;
    double contact_point = scale * initial.contact_point;

    std::vector<double> x(data_x.size());
    std::vector<double> y(data_y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = scale * data_x[i];
        y[i] = scale * data_y[i];
    }

    using law = pyramidal_regular_four_sided_fit_config::force_law;
    ceres::Problem problem;
    if (!x.empty()) {
        // The Cauchy loss acts inside the cost function, so the problem gets nullptr; a loss there
        // too would weigh the points twice. Its scale of 0.3 is in micronewtons.
        problem.AddResidualBlock(new fit_solver::condensed_curve_cost_function<law>(x, y, fit_solver::cauchy_loss(0.3)),
                                 nullptr, &a, &contact_point);
    }

    auto options = fit_solver::make_options(solver);
    options.min_line_search_step_size = 1e-15;
    // Accepts steps that reach far less of their predicted decrease than the Ceres default of 1e-3
    // demands.
    options.min_relative_decrease = 1e-10;
    auto result = fit_solver::solve(options, problem);

    a *= scale;
    contact_point /= scale;
    result.e_modul = e_per_a * a;
    result.contact_point = contact_point;

    util::log(util::log_level::info, "pyramidal_regular_four_sided_fit",
              fmt::format("Final E: {}; Contact Point: {}; Steps: {}; message: {}", result.e_modul,
                          result.contact_point, result.steps, result.message));
    return result;
}

}  // namespace kelvora::kvostd::spectroscopy
