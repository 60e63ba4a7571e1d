#pragma once

// DMT contact of a spherical tip: the Hertz force lowered by a constant
// adhesion offset. Fits Young's modulus E and the contact point c to the
// contact part of a force curve,
//
//     F(x) = (4/3) * E / (1 - nu^2) * sqrt(R) * (x - c)^(3/2) - R * w,
//
// with x and c in m, F in N, E in Pa, the tip radius R in m, Poisson's ratio
// nu and the adhesion term w in N/m (the elasticity calculator passes
// w = 2*pi*A for the adhesion force A, giving the offset 2*pi*R*A). One
// residual per point, measured minus model force; E and c are two parameter
// blocks of one value each.
//
// Below c the residual is NaN, as for Hertz. Returns the parameters the
// solver left, also without convergence; empty data return the initial
// values. Lengths of data_x and data_y that differ throw std::runtime_error
// before anything is solved.

#include <cmath>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/e_modul_config.h"

namespace kelvora::kvostd::spectroscopy {

struct dmt_fit_config {
    dmt_fit_config() = delete;

    struct constants {
        double poisson_ratio = 0.0;
        double tip_radius = 0.0;
    };

    class dmt_fit_residual {
    public:
        dmt_fit_residual(double x, double y, const constants& c, double w) : x_(x), y_(y), constants_(c), w_(w) {}

        template <typename T>
        bool operator()(const T* const e_modul, const T* const contact_point, T* residual) const {
            using std::pow;
            const double nu = constants_.poisson_ratio;
            const double r = constants_.tip_radius;
            residual[0] =
                y_ -
                ((4.0 / 3.0) * e_modul[0] / (1.0 - nu * nu) * std::sqrt(r) * pow(x_ - contact_point[0], 1.5) - r * w_);
            return true;
        }

    private:
        double x_;
        double y_;
        constants constants_;
        double w_;
    };
};

e_modul_config::result dmt_fit(const std::vector<double>& data_x, const std::vector<double>& data_y, double w,
                               const e_modul_config::coefficients& initial, const dmt_fit_config::constants& constants,
                               const e_modul_config::solver_config& solver);

}  // namespace kelvora::kvostd::spectroscopy
