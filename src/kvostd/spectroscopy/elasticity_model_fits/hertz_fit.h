#pragma once

// Hertz contact of a spherical tip: fits Young's modulus E and the contact
// point c to the contact part of a force curve,
//
//     F(x) = (4/3) * E / (1 - nu^2) * sqrt(R) * (x - c)^(3/2),
//
// with x and c in m, F in N, E in Pa, the tip radius R in m and Poisson's
// ratio nu. One residual per point, measured minus model force; E and c are
// two parameter blocks of one value each.
//
// Below c the power is not real and the residual is NaN; such points stop
// the solver from making progress, which is the caller's to judge from
// `converged`. Returns the parameters the solver left, also without
// convergence; empty data return the initial values. Lengths of data_x and
// data_y that differ throw std::runtime_error before anything is solved.

#include <cmath>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/e_modul_config.h"

namespace kelvora::kvostd::spectroscopy {

struct hertz_fit_config {
    hertz_fit_config() = delete;

    struct constants {
        double poisson_ratio = 0.0;
        double tip_radius = 0.0;
    };

    class hertz_fit_residual {
    public:
        hertz_fit_residual(double x, double y, const constants& c) : x_(x), y_(y), constants_(c) {}

        template <typename T>
        bool operator()(const T* const e_modul, const T* const contact_point, T* residual) const {
            using std::pow;
            const double nu = constants_.poisson_ratio;
            residual[0] = y_ - (4.0 / 3.0) * e_modul[0] / (1.0 - nu * nu) * std::sqrt(constants_.tip_radius) *
                                   pow(x_ - contact_point[0], 1.5);
            return true;
        }

    private:
        double x_;
        double y_;
        constants constants_;
    };
};

e_modul_config::result hertz_fit(const std::vector<double>& data_x, const std::vector<double>& data_y,
                                 const e_modul_config::coefficients& initial,
                                 const hertz_fit_config::constants& constants,
                                 const e_modul_config::solver_config& solver);

}  // namespace kelvora::kvostd::spectroscopy
