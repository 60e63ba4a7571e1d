#pragma once

// Solver settings and the solve step common to the contact-model fits.
//
// Every fit solves a small dense problem (two parameters, one residual per
// point) by Levenberg-Marquardt with the caller's stopping rules, in the
// solver units of solver_units.h.
//
// The solver is kept quiet: its own progress output is off, and the first
// solve raises the process-wide minimum level of the solver's logging
// library so that its warnings (a NaN residual, a failed step) never reach
// stderr; fits report their outcome through their result instead.

#include <ceres/problem.h>
#include <ceres/solver.h>

#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/curve_cost_function.h"
#include "kvostd/spectroscopy/elasticity_model_fits/e_modul_config.h"
#include "kvostd/spectroscopy/elasticity_model_fits/solver_units.h"

namespace kelvora::kvostd::spectroscopy::fit_solver {

// Library defaults, the caller's stopping rules, dense QR, silent logging.
ceres::Solver::Options make_options(const e_modul_config::solver_config& config);

// Solves the problem and reports the solver's outcome: `converged`,
// `message` and `steps` are filled, the two parameters are left at 0 for the
// caller to copy from its parameter blocks.
e_modul_config::result solve(const ceres::Solver::Options& options, ceres::Problem& problem);

// Fits E and c of a force law (see curve_cost_function.h) to the points
// (x[i], y[i]); the residuals are in SI units of `residual_unit`. No points,
// no residual: the result carries the initial values.
template <class Law>
e_modul_config::result fit_modulus_and_contact_point(const std::vector<double>& x, const std::vector<double>& y,
                                                     const e_modul_config::coefficients& initial,
                                                     const e_modul_config::solver_config& solver, const Law& law,
                                                     double residual_unit) {
    double parameters[2] = {initial.e_modul / e_modul_unit, initial.contact_point / length_unit};

    ceres::Problem problem;
    if (!x.empty()) {
        problem.AddResidualBlock(new curve_cost_function<Law>(x, y, law, residual_unit), nullptr, parameters);
    }

    auto result = solve(make_options(solver), problem);
    result.e_modul = parameters[0] * e_modul_unit;
    result.contact_point = parameters[1] * length_unit;
    return result;
}

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
