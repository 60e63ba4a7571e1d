/*
 * Checks the curve's lengths, then leaves the fitting of E and c to the shared solver routine.
 */
#include "kvostd/spectroscopy/elasticity_model_fits/dmt_fit.h"

#include <boost/throw_exception.hpp>
#include <stdexcept>

#include "kvostd/spectroscopy/elasticity_model_fits/fit_solver.h"

namespace kelvora::kvostd::spectroscopy {

e_modul_config::result dmt_fit(const std::vector<double>& data_x, const std::vector<double>& data_y, double w,
                               const e_modul_config::coefficients& initial, const dmt_fit_config::constants& constants,
                               const e_modul_config::solver_config& solver) {
    // The cost function takes its point count from x alone, so a shorter y would be read past its
    // end.
    if (data_x.size() != data_y.size()) {
        BOOST_THROW_EXCEPTION(std::runtime_error("dmt_fit: data_x.size() != data_y.size()"));
    }
    // The law fixes the offset before solving: R = 1e-8 m and w = 0.1 N/m give 1e-9 N.
    return fit_solver::fit_modulus_and_contact_point(data_x, data_y, initial, solver,
                                                     dmt_fit_config::force_law(constants, w), fit_solver::force_unit);
}

}  // namespace kelvora::kvostd::spectroscopy
