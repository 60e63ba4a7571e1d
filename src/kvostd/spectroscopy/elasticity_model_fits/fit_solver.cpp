#include "kvostd/spectroscopy/elasticity_model_fits/fit_solver.h"

#include <glog/logging.h>

#include <mutex>

namespace kelvora::kvostd::spectroscopy::fit_solver {

namespace {

// Only fatal messages of the solver's logging library remain; they end the
// process anyway. Raised once, before the first solve, and left so.
void silence_solver_logging() {
    static std::once_flag once;
    std::call_once(once, [] { FLAGS_minloglevel = google::GLOG_FATAL; });
}

}  // namespace

ceres::Solver::Options make_options(const e_modul_config::solver_config& config) {
    ceres::Solver::Options options;
    options.max_num_iterations = config.max_num_iterations;
    options.function_tolerance = config.function_tolerance;
    options.gradient_tolerance = config.gradient_tolerance;
    options.parameter_tolerance = config.parameter_tolerance;
    options.linear_solver_type = ceres::DENSE_QR;
    options.logging_type = ceres::SILENT;
    // Has no effect while logging is silent.
    options.minimizer_progress_to_stdout = true;
    return options;
}

e_modul_config::result solve(const ceres::Solver::Options& options, ceres::Problem& problem) {
    silence_solver_logging();
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);

    e_modul_config::result result;
    result.converged = summary.termination_type == ceres::CONVERGENCE;
    result.message = summary.message;
    result.steps = summary.num_successful_steps;
    return result;
}

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
