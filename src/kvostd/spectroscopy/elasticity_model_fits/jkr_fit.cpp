/*
 * Checks that every x has its y, then hands the curve and the indentation law to the shared
 * two-parameter fit.
 */
#include "kvostd/spectroscopy/elasticity_model_fits/jkr_fit.h"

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
    // This law's residual is a length, not a force, hence length_unit; another unit would rescale
    // the gradient that gradient_tolerance is compared with.
    return fit_solver::fit_modulus_and_contact_point(
        data_x, data_y, initial, solver, jkr_fit_config::indentation_law(constants), fit_solver::length_unit);
}

}  // namespace kelvora::kvostd::spectroscopy
