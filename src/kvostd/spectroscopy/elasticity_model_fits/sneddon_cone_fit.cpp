/*
 * Fits modulus and contact point with one automatically differentiated residual per point. The
 * start values are divided into solver units, the solver overwrites them in place, and the result
 * is multiplied back to SI units.
 */
#include "kvostd/spectroscopy/elasticity_model_fits/sneddon_cone_fit.h"

#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>

#include <boost/throw_exception.hpp>
#include <stdexcept>

#include "kvostd/spectroscopy/elasticity_model_fits/fit_solver.h"

namespace kelvora::kvostd::spectroscopy {

e_modul_config::result sneddon_cone_fit(const std::vector<double>& data_x, const std::vector<double>& data_y,
                                        const e_modul_config::coefficients& initial,
                                        const sneddon_cone_fit_config::constants& constants,
                                        const e_modul_config::solver_config& solver) {
    if (data_x.size() != data_y.size()) {
        BOOST_THROW_EXCEPTION(std::runtime_error("sneddon_cone_fit: data_x.size() != data_y.size()"));
    }
    double e_modul = initial.e_modul / fit_solver::e_modul_unit;
    double contact_point = initial.contact_point / fit_solver::length_unit;

    using residual = fit_solver::in_solver_units<sneddon_cone_fit_config::sneddon_cone_fit_residual>;
    ceres::Problem problem;
    for (std::size_t i = 0; i < data_x.size(); ++i) {
        // Every block refers to the same two locals, so one E and one c are fitted to the whole
        // curve. The problem owns the cost functions and deletes them.
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<residual, 1, 1, 1>(
                                     new residual({data_x[i], data_y[i], constants}, fit_solver::force_unit)),
                                 nullptr, &e_modul, &contact_point);
    }

    auto result = fit_solver::solve(fit_solver::make_options(solver), problem);
    // solve() leaves both parameters at 0, so they must be copied here, after it has returned.
    result.e_modul = e_modul * fit_solver::e_modul_unit;
    result.contact_point = contact_point * fit_solver::length_unit;
    return result;
}

}  // namespace kelvora::kvostd::spectroscopy
