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

#include "kvostd/spectroscopy/elasticity_model_fits/curve_cost_function.h"
#include "kvostd/spectroscopy/elasticity_model_fits/e_modul_config.h"

namespace kelvora::kvostd::spectroscopy {

struct jkr_fit_config {
    jkr_fit_config() = delete;

    struct constants {
        double poisson_ratio = 0.0;
        double tip_radius = 0.0;
        double adhesion_force = 0.0;
    };

    // The law of the fit: what it takes from E and c (SI units) once for all
    // points, what it takes from the force of a point once, and the residual
    // of one point, measured minus model indentation (m).
    //
    // The cube root of the contact radius splits into a factor of the
    // material and one of the point,
    //     a = cbrt(R / K) * cbrt((sqrt(F + A) + sqrt(A))^2),
    // so the point's factor is computed once per fit and no root of the
    // point is taken again while the solver varies E. The sign before
    // sqrt(A) chooses the stable branch, on which the indentation rises with
    // the force from the pull-off force -A on.
    class indentation_law {
    public:
        explicit indentation_law(const constants& c) : constants_(c) {}

        template <typename T>
        struct parameter_part {
            T radius_scale;      // cbrt(R / K), in m / N^(1/3)
            T adhesion_over_kr;  // A / (K * R)
            T contact_point;
        };

        template <typename T>
        parameter_part<T> of_parameters(const T& e_modul, const T& contact_point) const {
            using std::cbrt;
            const double nu = constants_.poisson_ratio;
            const double r = constants_.tip_radius;
            const T k = (4.0 / 3.0) * e_modul / (1.0 - nu * nu);
            return {cbrt(r / k), constants_.adhesion_force / (k * r), contact_point};
        }

        // cbrt((sqrt(F + A) + sqrt(A))^2), the point's factor of the contact
        // radius.
        double of_point(double force) const {
            const double adhesion = constants_.adhesion_force;
            const double root_sum = std::sqrt(force + adhesion) + std::sqrt(adhesion);
            return std::cbrt(root_sum * root_sum);
        }

        template <typename T>
        T at(const parameter_part<T>& part, double x, double y) const {
            using std::sqrt;
            const T a = part.radius_scale * of_point(y);
            const T indentation = a * a / constants_.tip_radius - (4.0 / 3.0) * sqrt(a * part.adhesion_over_kr);
            return (x - part.contact_point) - indentation;
        }

        // `at` point by point on doubles or pairs of them, given the point's
        // factor g = of_point(y) (see curve_cost_function.h).
        template <class V>
        V residual(const parameter_part<double>& part, V x, V g, double inverse_unit) const {
            using fit_solver::square_root;
            const V a = part.radius_scale * g;
            const V indentation = a * a / constants_.tip_radius - (4.0 / 3.0) * square_root(a * part.adhesion_over_kr);
            return ((x - part.contact_point) - indentation) * inverse_unit;
        }

        // The same on dual numbers: a = s * g has a' = s' * g; a * a has
        // a * a' + a' * a, divided by R as ceres::Jet divides by a number (times
        // its inverse); q = a * l has a * l' + a' * l and sqrt(q) has
        // q' * (1 / (2 * sqrt(q))).
        template <class V>
        void residual_and_derivatives(const parameter_part<fit_solver::jet>& part, V x, V g, double inverse_unit, V& r,
                                      V& d_e, V& d_c) const {
            using fit_solver::square_root;
            const auto& s = part.radius_scale;
            const auto& l = part.adhesion_over_kr;
            const auto& c = part.contact_point;
            const double inverse_radius = 1.0 / constants_.tip_radius;

            const V a = s.a * g;
            const V q = a * l.a;
            const V root = square_root(q);
            const V half_inverse_root = 1.0 / (2.0 * root);
            const V indentation = (a * a) * inverse_radius - root * (4.0 / 3.0);
            r = ((x - c.a) - indentation) * inverse_unit;

            const auto derivative = [&](int k) {
                const V a_dot = s.v[k] * g;
                const V q_dot = a * l.v[k] + a_dot * l.a;
                const V indentation_dot =
                    (a * a_dot + a_dot * a) * inverse_radius - (q_dot * half_inverse_root) * (4.0 / 3.0);
                return (-c.v[k] - indentation_dot) * inverse_unit;
            };
            d_e = derivative(0);
            d_c = derivative(1);
        }

    private:
        constants constants_;
    };

    // The residual of one point.
    class jkr_fit_residual {
    public:
        jkr_fit_residual(double x, double y, const constants& c) : x_(x), y_(y), law_(c) {}

        // parameters = {E, c}
        template <typename T>
        bool operator()(const T* const parameters, T* residual) const {
            residual[0] = law_.at(law_.of_parameters(parameters[0], parameters[1]), x_, y_);
            return true;
        }

    private:
        double x_;
        double y_;
        indentation_law law_;
    };
};

e_modul_config::result jkr_fit(const std::vector<double>& data_x, const std::vector<double>& data_y,
                               const e_modul_config::coefficients& initial, const jkr_fit_config::constants& constants,
                               const e_modul_config::solver_config& solver);

}  // namespace kelvora::kvostd::spectroscopy
