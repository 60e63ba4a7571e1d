#pragma once

// Force curves of a known material, for the tests and the fitting benchmark
// of the elasticity calculator.
//
// Positions x run evenly from 0 to `span` (m); the force y (N) is 0 up to the
// contact point, then follows the contact model's force law with the true
// modulus, tip and adhesion of `contact_truth`:
//   Hertz                      K * sqrt(R) * d^(3/2)
//   Sneddon Cone               (2/pi) * tan(alpha) * E / (1 - nu^2) * d^2
//   Pyramidal Regular 4-Sided  (1.4906/2) * tan(alpha) * E / (1 - nu^2) * d^2
//   DMT                        K * sqrt(R) * d^(3/2) - A (A = 2*pi*R*W is the
//                              pull-off force), after an adhesion dip of
//                              force -A over the 2 nm before contact, so that
//                              the curve's smallest force is -A
//   JKR                        the force F whose indentation delta(F) is d, on
//                              the stable branch from F = -A on (the tip snaps
//                              in where delta(-A) lies, before the contact point)
// with d = x - c and K = (4/3) * E / (1 - nu^2). Gaussian noise of
// `noise_fraction` times the largest noiseless force is added to every force,
// drawn from a generator seeded with `seed`, so a curve is the same on every
// run.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace ozu_test {

enum class contact_model { hertz, sneddon_cone, pyramidal_regular_four_sided, dmt, jkr };

struct contact_truth {
    double e_modul = 1e6;           // Pa
    double contact_point = 100e-9;  // m
    double poisson_ratio = 0.5;
    double tip_radius = 10e-9;  // m
    double half_angle = 30.0;   // degrees
    double adhesion = 1e-9;     // N, DMT and JKR only
};

struct force_curve {
    std::vector<double> x;
    std::vector<double> y;
};

inline constexpr double synthetic_pi = 3.141592653589793;

// JKR indentation of the force F.
inline double jkr_indentation(const contact_truth& t, double force) {
    const double k = 4.0 / 3.0 * t.e_modul / (1.0 - t.poisson_ratio * t.poisson_ratio);
    const double root_sum = std::sqrt(force + t.adhesion) + std::sqrt(t.adhesion);
    const double a = std::cbrt(t.tip_radius / k * root_sum * root_sum);
    return a * a / t.tip_radius - 4.0 / 3.0 * std::sqrt(a * t.adhesion / (k * t.tip_radius));
}

// The noiseless force at position x.
inline double model_force(contact_model model, const contact_truth& t, double x) {
    const double nu = t.poisson_ratio;
    const double k = 4.0 / 3.0 * t.e_modul / (1.0 - nu * nu);
    const double tan_alpha = std::tan(t.half_angle * synthetic_pi / 180.0);
    const double d = x - t.contact_point;
    switch (model) {
        case contact_model::hertz:
            return d > 0.0 ? k * std::sqrt(t.tip_radius) * std::pow(d, 1.5) : 0.0;
        case contact_model::sneddon_cone:
            return d > 0.0 ? 2.0 / synthetic_pi * tan_alpha * t.e_modul / (1.0 - nu * nu) * d * d : 0.0;
        case contact_model::pyramidal_regular_four_sided:
            return d > 0.0 ? 1.4906 / 2.0 * tan_alpha * t.e_modul / (1.0 - nu * nu) * d * d : 0.0;
        case contact_model::dmt:
            if (d >= 0.0)
                return k * std::sqrt(t.tip_radius) * std::pow(d, 1.5) - t.adhesion;
            return d >= -2e-9 ? -t.adhesion : 0.0;
        case contact_model::jkr: {
            if (d < jkr_indentation(t, -t.adhesion)) return 0.0;
            // delta(F) rises with F on the stable branch: bisect.
            double low = -t.adhesion;
            double high = t.adhesion;
            while (jkr_indentation(t, high) < d) high *= 2.0;
            for (int i = 0; i < 200 && high - low > 1e-15 * high; ++i) {
                const double middle = 0.5 * (low + high);
                (jkr_indentation(t, middle) < d ? low : high) = middle;
            }
            return 0.5 * (low + high);
        }
    }
    return 0.0;
}

inline force_curve synthetic_force_curve(contact_model model, const contact_truth& truth = {},
                                         std::size_t points = 2000, double noise_fraction = 0.01,
                                         std::uint64_t seed = 1, double span = 200e-9) {
    force_curve curve;
    curve.x.resize(points);
    curve.y.resize(points);
    for (std::size_t i = 0; i < points; ++i) {
        curve.x[i] = span * static_cast<double>(i) / static_cast<double>(points - 1);
        curve.y[i] = model_force(model, truth, curve.x[i]);
    }
    const double largest = *std::max_element(curve.y.begin(), curve.y.end());
    if (noise_fraction > 0.0) {
        std::mt19937_64 generator(seed);
        std::normal_distribution<double> noise(0.0, noise_fraction * largest);
        for (double& f : curve.y) f += noise(generator);
    }
    return curve;
}

// One point's residual of a law y = a * (x - c)^2, the pyramid's and the
// cone's with their factors lumped into a, for reference fits with Ceres's
// automatic derivatives: parameter blocks a and c of one value each.
struct quadratic_contact_residual {
    double x, y;
    template <typename T>
    bool operator()(const T* const a, const T* const c, T* residual) const {
        const T d = x - c[0];
        residual[0] = y - a[0] * (d * d);
        return true;
    }
};

}  // namespace ozu_test
