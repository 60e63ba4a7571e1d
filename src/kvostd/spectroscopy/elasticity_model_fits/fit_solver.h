#pragma once

// Solver settings, solver units and the solve step common to the
// contact-model fits.
//
// Every fit solves a small dense problem (two parameters, one residual per
// point) by Levenberg-Marquardt with the caller's stopping rules.
//
// In SI units a force curve is badly scaled for the solver: forces of nN,
// positions of nm and a modulus of MPa give the modulus a Jacobian column
// some 14 orders of magnitude below the solver's smallest damping term, and
// the modulus would never leave its start value. The residual functors keep
// SI units; `in_solver_units` hands them the modulus in units of 2^20 Pa
// (about 1 MPa), lengths in units of 2^-30 m (about 1 nm) and returns their
// residual in units of about 1 nN or 1 nm. Powers of two keep the conversion
// exact, so parameters the solver leaves alone come back bit for bit.
//
// The solver is kept quiet: its own progress output is off, and the first
// solve raises the process-wide minimum level of the solver's logging
// library so that its warnings (a NaN residual, a failed step) never reach
// stderr; fits report their outcome through their result instead.

#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>

#include <cstddef>
#include <ceres/solver.h>

#include "kvostd/spectroscopy/elasticity_model_fits/e_modul_config.h"

namespace kelvora::kvostd::spectroscopy::fit_solver {

constexpr double e_modul_unit = 1048576.0;          // 2^20 Pa
constexpr double length_unit = 1.0 / 1073741824.0;  // 2^-30 m
constexpr double force_unit = 1.0 / 1073741824.0;   // 2^-30 N

// Adapts a residual of SI parameters {E}, {c} (two blocks) or {E, c} (one
// block) to parameters in solver units; the residual, in SI units of
// `residual_unit`, is divided by it.
template <class Residual>
class in_solver_units {
public:
    in_solver_units(const Residual& residual, double residual_unit)
        : residual_(residual), residual_unit_(residual_unit) {}

    template <typename T>
    bool operator()(const T* const e_modul, const T* const contact_point, T* residual) const {
        const T e_si = e_modul[0] * e_modul_unit;
        const T c_si = contact_point[0] * length_unit;
        const bool ok = residual_(&e_si, &c_si, residual);
        residual[0] = residual[0] / residual_unit_;
        return ok;
    }

    template <typename T>
    bool operator()(const T* const parameters, T* residual) const {
        const T si[2] = {parameters[0] * e_modul_unit, parameters[1] * length_unit};
        const bool ok = residual_(si, residual);
        residual[0] = residual[0] / residual_unit_;
        return ok;
    }

private:
    Residual residual_;
    double residual_unit_;
};

// Library defaults, the caller's stopping rules, dense QR, silent logging.
ceres::Solver::Options make_options(const e_modul_config::solver_config& config);

// Solves the problem and reports the solver's outcome: `converged`,
// `message` and `steps` are filled, the two parameters are left at 0 for the
// caller to copy from its parameter blocks.
e_modul_config::result solve(const ceres::Solver::Options& options, ceres::Problem& problem);

// Fits E and c held in two parameter blocks, one force residual per point;
// `make_residual(i)` gives the SI residual functor of point i.
template <class Residual, class MakeResidual>
e_modul_config::result fit_modulus_and_contact_point(std::size_t points, const e_modul_config::coefficients& initial,
                                                     const e_modul_config::solver_config& solver,
                                                     MakeResidual make_residual) {
    double e_modul = initial.e_modul / e_modul_unit;
    double contact_point = initial.contact_point / length_unit;

    using scaled = in_solver_units<Residual>;
    ceres::Problem problem;
    for (std::size_t i = 0; i < points; ++i) {
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<scaled, 1, 1, 1>(new scaled(make_residual(i), force_unit)), nullptr,
            &e_modul, &contact_point);
    }

    auto result = solve(make_options(solver), problem);
    result.e_modul = e_modul * e_modul_unit;
    result.contact_point = contact_point * length_unit;
    return result;
}

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
