#pragma once

// DMT contact of a spherical tip: the Hertz force lowered by a constant
// adhesion offset. Fits Young's modulus E and the contact point c to the
// contact part of a force curve,
//
//     F(x) = (4/3) * E / (1 - nu^2) * sqrt(R) * (x - c)^(3/2) - R * w,
//
// with x and c in m, F in N, E in Pa, the tip radius R in m, Poisson's ratio
// nu and the adhesion term w = 2*pi*W in N/m, W the work of adhesion, so
// that the offset R * w is DMT's pull-off force (the elasticity calculator
// passes w = A / R for the measured adhesion force A). One
// residual per point, measured minus model force; E and c go to the solver
// as one parameter block (see curve_cost_function.h), which gives the
// results of two blocks of one value each.
//
// Below c the residual is NaN, as for Hertz. Returns the parameters the
// solver left, also without convergence; empty data return the initial
// values. Lengths of data_x and data_y that differ throw std::runtime_error
// before anything is solved.

#include <cmath>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/e_modul_config.h"
#include "kvostd/spectroscopy/elasticity_model_fits/hertz_fit.h"
#include "kvostd/spectroscopy/elasticity_model_fits/three_halves_power.h"

namespace kelvora::kvostd::spectroscopy {

struct dmt_fit_config {
    dmt_fit_config() = delete;

    struct constants {
        double poisson_ratio = 0.0;
        double tip_radius = 0.0;
    };

    // The force law of the fit: what it takes from E and c (SI units) once
    // for all points, and the residual of one point, measured minus model
    // force (N).
    // The stiffness is the Hertz sphere's; only the offset is DMT's own.
    class force_law {
    public:
        force_law(const constants& c, double w)
            : hertz_(hertz_fit_config::constants{c.poisson_ratio, c.tip_radius}), offset_(c.tip_radius * w) {}

        template <typename T>
        using parameter_part = hertz_fit_config::force_law::parameter_part<T>;

        template <typename T>
        parameter_part<T> of_parameters(const T& e_modul, const T& contact_point) const {
            return hertz_.of_parameters(e_modul, contact_point);
        }

        template <typename T>
        T at(const parameter_part<T>& part, double x, double y) const {
            return y - (part.stiffness * three_halves_power(x - part.contact_point) - offset_);
        }

        // `at` point by point on doubles or pairs of them (see
        // curve_cost_function.h).
        template <class V>
        V residual(const parameter_part<double>& part, V x, V y, double inverse_unit) const {
            return hertz_fit_config::force_law::spherical_residual(part, x, y, offset_, inverse_unit);
        }

        template <class V>
        void residual_and_derivatives(const parameter_part<fit_solver::jet>& part, V x, V y, double inverse_unit, V& r,
                                      V& d_e, V& d_c) const {
            hertz_fit_config::force_law::spherical_residual_and_derivatives(part, x, y, offset_, inverse_unit, r, d_e,
                                                                            d_c);
        }

    private:
        hertz_fit_config::force_law hertz_;
        double offset_;  // R * w (N)
    };

    // The residual of one point.
    class dmt_fit_residual {
    public:
        dmt_fit_residual(double x, double y, const constants& c, double w) : x_(x), y_(y), law_(c, w) {}

        template <typename T>
        bool operator()(const T* const e_modul, const T* const contact_point, T* residual) const {
            residual[0] = law_.at(law_.of_parameters(e_modul[0], contact_point[0]), x_, y_);
            return true;
        }

    private:
        double x_;
        double y_;
        force_law law_;
    };
};

e_modul_config::result dmt_fit(const std::vector<double>& data_x, const std::vector<double>& data_y, double w,
                               const e_modul_config::coefficients& initial, const dmt_fit_config::constants& constants,
                               const e_modul_config::solver_config& solver);

}  // namespace kelvora::kvostd::spectroscopy
