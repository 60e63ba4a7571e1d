#pragma once

// Hertz contact of a spherical tip: fits Young's modulus E and the contact
// point c to the contact part of a force curve,
//
//     F(x) = (4/3) * E / (1 - nu^2) * sqrt(R) * (x - c)^(3/2),
//
// with x and c in m, F in N, E in Pa, the tip radius R in m and Poisson's
// ratio nu. One residual per point, measured minus model force; E and c go
// to the solver as one parameter block (see curve_cost_function.h), which
// gives the results of two blocks of one value each. The power is evaluated
// as d * sqrt(d) (see three_halves_power.h).
//
// Below c the power is not real and the residual is NaN; such points stop
// the solver from making progress, which is the caller's to judge from
// `converged`. Returns the parameters the solver left, also without
// convergence; empty data return the initial values. Lengths of data_x and
// data_y that differ throw std::runtime_error before anything is solved.

#include <cmath>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/curve_cost_function.h"
#include "kvostd/spectroscopy/elasticity_model_fits/e_modul_config.h"
#include "kvostd/spectroscopy/elasticity_model_fits/three_halves_power.h"

namespace kelvora::kvostd::spectroscopy {

struct hertz_fit_config {
    hertz_fit_config() = delete;

    struct constants {
        double poisson_ratio = 0.0;
        double tip_radius = 0.0;
    };

    // The force law of the fit: what it takes from E and c (SI units) once
    // for all points, and the residual of one point, measured minus model
    // force (N).
    class force_law {
    public:
        explicit force_law(const constants& c) : constants_(c) {}

        template <typename T>
        struct parameter_part {
            T stiffness;  // (4/3) * E / (1 - nu^2) * sqrt(R)
            T contact_point;
        };

        template <typename T>
        parameter_part<T> of_parameters(const T& e_modul, const T& contact_point) const {
            const double nu = constants_.poisson_ratio;
            return {(4.0 / 3.0) * e_modul / (1.0 - nu * nu) * std::sqrt(constants_.tip_radius), contact_point};
        }

        template <typename T>
        T at(const parameter_part<T>& part, double x, double y) const {
            return y - part.stiffness * three_halves_power(x - part.contact_point);
        }

        // `at` point by point on doubles or pairs of them (see
        // curve_cost_function.h).
        template <class V>
        V residual(const parameter_part<double>& part, V x, V y, double inverse_unit) const {
            return spherical_residual(part, x, y, 0.0, inverse_unit);
        }

        template <class V>
        void residual_and_derivatives(const parameter_part<fit_solver::jet>& part, V x, V y, double inverse_unit, V& r,
                                      V& d_e, V& d_c) const {
            spherical_residual_and_derivatives(part, x, y, 0.0, inverse_unit, r, d_e, d_c);
        }

        // y - (s * (x - c)^(3/2) - offset), shared with DMT, whose offset is
        // not 0; subtracting 0 changes nothing.
        template <class V>
        static V spherical_residual(const parameter_part<double>& part, V x, V y, double offset, double inverse_unit) {
            using fit_solver::square_root;
            const V d = x - part.contact_point;
            return (y - (part.stiffness * (d * square_root(d)) - offset)) * inverse_unit;
        }

        // The same on dual numbers: d = x - c has derivative -c',
        // d^(3/2) = d * sqrt(d) has (1.5 * sqrt(d)) * d', s * d^(3/2) has
        // s * (d^(3/2))' + s' * d^(3/2).
        template <class V>
        static void spherical_residual_and_derivatives(const parameter_part<fit_solver::jet>& part, V x, V y,
                                                       double offset, double inverse_unit, V& r, V& d_e, V& d_c) {
            using fit_solver::square_root;
            const auto& s = part.stiffness;
            const auto& c = part.contact_point;
            const V d = x - c.a;
            const V root = square_root(d);
            const V power = d * root;
            const V slope = 1.5 * root;
            r = (y - (s.a * power - offset)) * inverse_unit;
            d_e = -(s.a * (slope * -c.v[0]) + s.v[0] * power) * inverse_unit;
            d_c = -(s.a * (slope * -c.v[1]) + s.v[1] * power) * inverse_unit;
        }

    private:
        constants constants_;
    };

    // The residual of one point.
    class hertz_fit_residual {
    public:
        hertz_fit_residual(double x, double y, const constants& c) : x_(x), y_(y), law_(c) {}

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

e_modul_config::result hertz_fit(const std::vector<double>& data_x, const std::vector<double>& data_y,
                                 const e_modul_config::coefficients& initial,
                                 const hertz_fit_config::constants& constants,
                                 const e_modul_config::solver_config& solver);

}  // namespace kelvora::kvostd::spectroscopy
