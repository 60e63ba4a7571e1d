#pragma once

// Sneddon contact of a conical tip: fits Young's modulus E and the contact
// point c to the contact part of a force curve,
//
//     F(x) = (2/pi) * tan(alpha) * E / (1 - nu^2) * (x - c)^2,
//
// with x and c in m, F in N, E in Pa, the cone's half angle alpha in degrees
// and Poisson's ratio nu. tan(alpha) is taken of alpha * 2*pi/360 and both
// uses of pi read the `pi` field of the constants. One residual per point,
// measured minus model force; E and c go to the solver as one parameter
// block (see curve_cost_function.h), which gives the results of two blocks
// of one value each. The square is real on both sides of c, so no residual
// is NaN.
//
// Returns the parameters the solver left, also without convergence; empty
// data return the initial values. Lengths of data_x and data_y that differ
// throw std::runtime_error before anything is solved.

#include <cmath>
#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/curve_cost_function.h"
#include "kvostd/spectroscopy/elasticity_model_fits/e_modul_config.h"

namespace kelvora::kvostd::spectroscopy {

struct sneddon_cone_fit_config {
    sneddon_cone_fit_config() = delete;

    // Also the constants of the four-sided pyramid.
    struct constants {
        double poisson_ratio = 0.0;
        double half_angle = 0.0;  // degrees
        double pi = 0.0;          // callers pass 3.141592653589793
    };

    // The force law of the fit: what it takes from E and c (SI units) once
    // for all points, and the residual of one point, measured minus model
    // force (N).
    class force_law {
    public:
        explicit force_law(const constants& c) : constants_(c) {}

        template <typename T>
        struct parameter_part {
            T stiffness;  // (2/pi) * tan(alpha) * E / (1 - nu^2)
            T contact_point;
        };

        template <typename T>
        parameter_part<T> of_parameters(const T& e_modul, const T& contact_point) const {
            const double nu = constants_.poisson_ratio;
            const double pi = constants_.pi;
            const double tan_alpha = std::tan(constants_.half_angle * 2.0 * pi / 360.0);
            return {2.0 / pi * tan_alpha * e_modul / (1.0 - nu * nu), contact_point};
        }

        template <typename T>
        T at(const parameter_part<T>& part, double x, double y) const {
            const T indentation = x - part.contact_point;
            return y - part.stiffness * (indentation * indentation);
        }

        // `at` point by point on doubles or pairs of them (see
        // curve_cost_function.h).
        template <class V>
        V residual(const parameter_part<double>& part, V x, V y, double inverse_unit) const {
            const V d = x - part.contact_point;
            return (y - part.stiffness * (d * d)) * inverse_unit;
        }

        // The same on dual numbers: d = x - c has derivative -c', d * d has
        // d * d' + d' * d, s * d^2 has s * (d^2)' + s' * d^2.
        template <class V>
        void residual_and_derivatives(const parameter_part<fit_solver::jet>& part, V x, V y, double inverse_unit, V& r,
                                      V& d_e, V& d_c) const {
            const auto& s = part.stiffness;
            const auto& c = part.contact_point;
            const V d = x - c.a;
            const V square = d * d;
            r = (y - s.a * square) * inverse_unit;
            d_e = -(s.a * (d * -c.v[0] + -c.v[0] * d) + s.v[0] * square) * inverse_unit;
            d_c = -(s.a * (d * -c.v[1] + -c.v[1] * d) + s.v[1] * square) * inverse_unit;
        }

    private:
        constants constants_;
    };

    // The residual of one point.
    class sneddon_cone_fit_residual {
    public:
        sneddon_cone_fit_residual(double x, double y, const constants& c) : x_(x), y_(y), law_(c) {}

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

e_modul_config::result sneddon_cone_fit(const std::vector<double>& data_x, const std::vector<double>& data_y,
                                        const e_modul_config::coefficients& initial,
                                        const sneddon_cone_fit_config::constants& constants,
                                        const e_modul_config::solver_config& solver);

}  // namespace kelvora::kvostd::spectroscopy
