#include "kvostd/spectroscopy/elasticity_model_fits/jkr_fit.h"

#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>

#include <boost/throw_exception.hpp>
#include <stdexcept>

#include "kvostd/spectroscopy/elasticity_model_fits/fit_solver.h"

namespace kelvora::kvostd::spectroscopy {

e_modul_config::result jkr_fit(const std::vector<double>& data_x, const std::vector<double>& data_y,
                               const e_modul_config::coefficients& initial, const jkr_fit_config::constants& constants,
                               const e_modul_config::solver_config& solver) {
    if (data_x.size() != data_y.size()) {
        BOOST_THROW_EXCEPTION(std::runtime_error("jkr_fit: data_x.size() != data_y.size()"));
    }
    double parameters[2] = {initial.e_modul / fit_solver::e_modul_unit,
                            initial.contact_point / fit_solver::length_unit};

    using residual = fit_solver::in_solver_units<jkr_fit_config::jkr_fit_residual>;
    ceres::Problem problem;
    for (std::size_t i = 0; i < data_x.size(); ++i) {
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<residual, 1, 2>(
                                     new residual({data_x[i], data_y[i], constants}, fit_solver::length_unit)),
                                 nullptr, parameters);
    }

    auto result = fit_solver::solve(fit_solver::make_options(solver), problem);
    result.e_modul = parameters[0] * fit_solver::e_modul_unit;
    result.contact_point = parameters[1] * fit_solver::length_unit;
    return result;
}

}  // namespace kelvora::kvostd::spectroscopy
