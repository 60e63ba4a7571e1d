#include "kvostd/spectroscopy/elasticity_model_fits/pyramidal_regular_four_sided_fit.h"

#include <ceres/autodiff_cost_function.h>
#include <ceres/loss_function.h>
#include <ceres/problem.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/throw_exception.hpp>
#include <cmath>
#include <stdexcept>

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
                                                        const sneddon_cone_fit_config::constants& constants,
                                                        const e_modul_config::solver_config& solver) {
    if (data_x.size() != data_y.size()) {
        BOOST_THROW_EXCEPTION(std::runtime_error("pyramidal_regular_four_sided_fit: data_x.size() != data_y.size()"));
    }
    double a = 10000.0;
    // No data have no smallest position; the start does not matter then.
    double contact_point = data_x.empty() ? 0.0 : scale * *std::min_element(data_x.begin(), data_x.end());

    using residual = pyramidal_regular_four_sided_fit_config::pyramidal_regular_four_sided_fit_residual;
    ceres::Problem problem;
    for (std::size_t i = 0; i < data_x.size(); ++i) {
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<residual, 1, 1, 1>(new residual(scale * data_x[i], scale * data_y[i])),
            new ceres::CauchyLoss(0.3), &a, &contact_point);
    }

    auto options = fit_solver::make_options(solver);
    options.linear_solver_type = ceres::CGNR;
    options.min_line_search_step_size = 1e-15;
    options.min_relative_decrease = 1e-10;
    auto result = fit_solver::solve(options, problem);

    a *= scale;
    contact_point /= scale;
    const double nu = constants.poisson_ratio;
    result.e_modul = 2.0 * a * (1.0 - nu * nu) / (1.4906 * std::tan(constants.half_angle * 0.017453292519943295));
    result.contact_point = contact_point;

    util::log(util::log_level::info, "pyramidal_regular_four_sided_fit",
              fmt::format("Final E: {}; Contact Point: {}; Steps: {}; message: {}", result.e_modul,
                          result.contact_point, result.steps, result.message));
    return result;
}

}  // namespace kelvora::kvostd::spectroscopy
