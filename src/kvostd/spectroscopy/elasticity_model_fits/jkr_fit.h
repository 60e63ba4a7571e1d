#pragma once

// JKR contact of a spherical tip with adhesion: fits Young's modulus E and
// the contact point c to the contact part of a force curve. The indentation
// is the measured quantity: each measured force F gives, through the JKR
// contact radius a, the indentation
//
//     delta(F) = a^2 / R - (4/3) * sqrt(a * A / (K * R)),
//     a = ((R / K) * (sqrt(F + A) + sqrt(A))^2)^(1/3),   K = (4/3) * E / (1 - nu^2),
//
// and the residual of the point (x, F) is (x - c) - delta(F). Units: x and c
// in m, F and the adhesion force A in N (A is minus the smallest force of the
// curve, positive for a dip below zero), E in Pa, the tip radius R in m,
// Poisson's ratio nu. E and c form one parameter block of two values.
//
// A negative A (a curve without a dip) makes every residual NaN and the fit
// does not converge. Returns the parameters the solver left, also without
// convergence; empty data return the initial values. Lengths of data_x and
// data_y that differ throw std::runtime_error before anything is solved.

#include <cmath>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/e_modul_config.h"

namespace kelvora::kvostd::spectroscopy {

struct jkr_fit_config {
    jkr_fit_config() = delete;

    struct constants {
        double poisson_ratio = 0.0;
        double tip_radius = 0.0;
        double adhesion_force = 0.0;
    };

    class jkr_fit_residual {
    public:
        jkr_fit_residual(double x, double y, const constants& c) : x_(x), y_(y), constants_(c) {}

        // parameters = {E, c}
        template <typename T>
        bool operator()(const T* const parameters, T* residual) const {
            using std::pow;
            using std::sqrt;
            const double nu = constants_.poisson_ratio;
            const double r = constants_.tip_radius;
            const double adhesion = constants_.adhesion_force;
            const T k = (4.0 / 3.0) * parameters[0] / (1.0 - nu * nu);
            const double root_sum = std::sqrt(y_ + adhesion) + std::sqrt(adhesion);
            const T a = pow(r / k * (root_sum * root_sum), 1.0 / 3.0);
            const T indentation = a * a / r - (4.0 / 3.0) * sqrt(a * adhesion / (k * r));
            residual[0] = (x_ - parameters[1]) - indentation;
            return true;
        }

    private:
        double x_;
        double y_;
        constants constants_;
    };
};

e_modul_config::result jkr_fit(const std::vector<double>& data_x, const std::vector<double>& data_y,
                               const e_modul_config::coefficients& initial, const jkr_fit_config::constants& constants,
                               const e_modul_config::solver_config& solver);

}  // namespace kelvora::kvostd::spectroscopy
