#include "kvostd/spectroscopy/elasticity_model_fits/fit_solver.h"

#include <glog/logging.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kelvora::kvostd::spectroscopy::fit_solver {

namespace {

// Only fatal messages of the solver's logging library remain; they end the
// process anyway. Raised once, before the first solve, and left so.
void silence_solver_logging() {
    static std::once_flag once;
    std::call_once(once, [] { FLAGS_minloglevel = google::GLOG_FATAL; });
}

// The solver allocates its scratch anew in every solve: a few arrays of one
// or two values per point, some 1 MB at 10,000 points. With the allocator's
// adaptive limits that memory goes back to the kernel after each fit (and
// each step) and is faulted in again for the next, which made long curves
// several times slower. The solver offers no way to keep its scratch, so
// the allocator is told once to keep freed memory up to a bound that holds
// the scratch of any curve: blocks of up to 4 MB come from the heap, and
// the heap is trimmed only when more than 32 MB lie free at its end. The
// results do not depend on it. Settings the operator made in the
// environment win.
void keep_solver_scratch() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        const bool set_by_operator = std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr ||
                                     std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr ||
                                     (tunables != nullptr && std::strstr(tunables, "glibc.malloc.") != nullptr);
        if (set_by_operator) return;
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 32 << 20);
    });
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
    keep_solver_scratch();
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);

    e_modul_config::result result;
    result.converged = summary.termination_type == ceres::CONVERGENCE;
    result.message = summary.message;
    result.steps = summary.num_successful_steps;
    return result;
}

}  // namespace kelvora::kvostd::spectroscopy::fit_solver
