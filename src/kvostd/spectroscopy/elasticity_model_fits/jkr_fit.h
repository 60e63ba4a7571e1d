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
    // points, and the residual of one point, measured minus model
    // indentation (m).
    class indentation_law {
    public:
        explicit indentation_law(const constants& c) : constants_(c) {}

        template <typename T>
        struct parameter_part {
            T radius_over_k;   // R / K
            T k_times_radius;  // K * R
            T contact_point;
        };

        template <typename T>
        parameter_part<T> of_parameters(const T& e_modul, const T& contact_point) const {
            const double nu = constants_.poisson_ratio;
            const double r = constants_.tip_radius;
            const T k = (4.0 / 3.0) * e_modul / (1.0 - nu * nu);
            return {r / k, k * r, contact_point};
        }

        template <typename T>
        T at(const parameter_part<T>& part, double x, double y) const {
            using std::pow;
            using std::sqrt;
            const double r = constants_.tip_radius;
            const double adhesion = constants_.adhesion_force;
            const double root_sum = std::sqrt(y + adhesion) + std::sqrt(adhesion);
            const T a = pow(part.radius_over_k * (root_sum * root_sum), 1.0 / 3.0);
            const T indentation = a * a / r - (4.0 / 3.0) * sqrt(a * adhesion / part.k_times_radius);
            return (x - part.contact_point) - indentation;
        }

        // `at` point by point on doubles or pairs of them (see
        // curve_cost_function.h); the powers are std::pow's.
        template <class V>
        V residual(const parameter_part<double>& part, V x, V y, double inverse_unit) const {
            using fit_solver::power;
            using fit_solver::square_root;
            const double radius = constants_.tip_radius;
            const double adhesion = constants_.adhesion_force;
            const V root_sum = square_root(y + adhesion) + square_root(adhesion);
            const V a = power(part.radius_over_k * (root_sum * root_sum), 1.0 / 3.0);
            const V indentation = a * a / radius - (4.0 / 3.0) * square_root(a * adhesion / part.k_times_radius);
            return ((x - part.contact_point) - indentation) * inverse_unit;
        }

        // The same on dual numbers. The inverses ceres::Jet takes of values
        // that do not depend on the point come out the same for every point.
        template <class V>
        void residual_and_derivatives(const parameter_part<fit_solver::jet>& part, V x, V y, double inverse_unit, V& r,
                                      V& d_e, V& d_c) const {
            using fit_solver::power;
            using fit_solver::square_root;
            const double radius = constants_.tip_radius;
            const double adhesion = constants_.adhesion_force;
            const auto& rk = part.radius_over_k;
            const auto& kr = part.k_times_radius;
            const auto& c = part.contact_point;
            constexpr double third = 1.0 / 3.0;
            const double inverse_radius = 1.0 / radius;
            const double inverse_kr = 1.0 / kr.a;

            const V root_sum = square_root(y + adhesion) + square_root(adhesion);
            const V square = root_sum * root_sum;
            // f = (R/K) * square; a = f^(1/3) with a' = (1/3 * f^(1/3 - 1)) * f'.
            const V f = rk.a * square;
            const V a_slope = third * power(f, third - 1.0);
            const V a = power(f, third);
            // q = (a * A) / (K R), divided as ceres::Jet divides dual numbers.
            const V q = (a * adhesion) * inverse_kr;
            const V root = square_root(q);
            const V half_inverse_root = 1.0 / (2.0 * root);
            const V indentation = (a * a) * inverse_radius - root * (4.0 / 3.0);
            r = ((x - c.a) - indentation) * inverse_unit;

            const auto derivative = [&](int k) {
                const V a_dot = a_slope * (rk.v[k] * square);
                const V q_dot = ((a_dot * adhesion) - q * kr.v[k]) * inverse_kr;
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
