#pragma once

// Contact of a regular four-sided pyramid: fits a parabola
//
//     F(x) = a * (x - C)^2
//
// to the contact part of a force curve and turns its curvature a (N/m^2)
// into Young's modulus
//
//     E = 2 * a * (1 - nu^2) / (1.4906 * tan(alpha)),
//
// with x and the contact point C in m, F in N, E in Pa, the pyramid's half
// angle alpha in degrees (converted with 0.017453292519943295 rad per degree;
// the `pi` field of the constants is not read) and Poisson's ratio nu.
//
// The fit starts where the caller's start values put it: C at the initial
// contact point and a from the initial modulus by the same conversion. The
// elasticity calculator starts it like the other models, at the contact
// point of the whole curve and the modulus the law gives at its last point,
// which lies close to the answer whatever the sample: a start fixed in
// advance suits only one range of moduli and forces, and the solver does
// not recover from one four orders of magnitude off. The fit works in
// micrometres and micronewtons (both axes scaled by 1e6), each point under
// a Cauchy loss of scale 0.3 so that outliers weigh less. a and C are two parameter
// blocks; the points reach the solver condensed to their robust cost, normal
// matrix and gradient (see condensed_curve_cost_function.h), which the
// solver factors by dense QR. The outcome is logged at info level under
// "pyramidal_regular_four_sided_fit". Returns the parameters the solver
// left, also without convergence; empty data return the start values.
// Lengths of data_x and data_y that differ
// throw std::runtime_error before anything is solved.

#include <vector>

#include "kvostd/spectroscopy/elasticity_model_fits/e_modul_config.h"
#include "kvostd/spectroscopy/elasticity_model_fits/sneddon_cone_fit.h"

namespace kelvora::kvostd::spectroscopy {

struct pyramidal_regular_four_sided_fit_config {
    pyramidal_regular_four_sided_fit_config() = delete;

    // The law on points in micrometres and micronewtons: the residual
    // y' - a * (x' - C)^2 of the point (x', y') and its derivatives by a and
    // C, on doubles or pairs of them.
    struct force_law {
        template <class V>
        static void residual_and_derivatives(double a, double contact_point, V x, V y, V& r, V& d_a, V& d_c) {
            const V d = x - contact_point;
            const V square = d * d;
            r = y - a * square;
            d_a = -square;
            d_c = (2.0 * a) * d;
        }
    };

    // One point in micrometres and micronewtons.
    class pyramidal_regular_four_sided_fit_residual {
    public:
        pyramidal_regular_four_sided_fit_residual(double x_scaled, double y_scaled) : x_(x_scaled), y_(y_scaled) {}

        template <typename T>
        bool operator()(const T* const a, const T* const contact_point, T* residual) const {
            const T indentation = x_ - contact_point[0];
            residual[0] = y_ - a[0] * (indentation * indentation);
            return true;
        }

    private:
        double x_;
        double y_;
    };
};

e_modul_config::result pyramidal_regular_four_sided_fit(const std::vector<double>& data_x,
                                                        const std::vector<double>& data_y,
                                                        const e_modul_config::coefficients& initial,
                                                        const sneddon_cone_fit_config::constants& constants,
                                                        const e_modul_config::solver_config& solver);

}  // namespace kelvora::kvostd::spectroscopy
