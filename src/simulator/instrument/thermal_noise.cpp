/*
 * Computes the spectrum of a thermally driven cantilever, fits that model to measured data and
 * derives a spring constant from beam size and damping. The fit picks the usable bins, estimates a
 * starting point from the curve's shape and refines it by damped least squares, with the density
 * function as its model. The spring constant goes through the Reynolds number and a hydrodynamic
 * function built on the Bessel integral. The functions keep no state between calls.
 */
#include "simulator/instrument/thermal_noise.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace kelvora::simulator::instrument {

double sho_density(const sho_parameters& p, double frequency) {
    const double x = frequency / p.resonance;
    // At resonance x is 1 and d shrinks to 1/Q^2, so the oscillator part peaks at P0 Q^2. The
    // fit's first guess of Q relies on this.
    const double d = (1.0 - x * x) * (1.0 - x * x) + (x / p.quality) * (x / p.quality);
    return p.white + p.oscillator / d;
}

double thermal_oscillator_level(double k, double resonance, double quality, double kelvin) {
    return 2.0 * boltzmann_constant * kelvin / (M_PI * k * resonance * quality);
}

namespace {

using vector4 = Eigen::Matrix<double, 4, 1>;

// The exponential keeps all four values positive whatever step the fit takes. The order white,
// oscillator, resonance, quality must match the start vector and the derivative vector in sho_fit.
sho_parameters from_logs(const vector4& v) {
    return {std::exp(v[0]), std::exp(v[1]), std::exp(v[2]), std::exp(v[3])};
}

}  // namespace

std::optional<sho_parameters> sho_fit(const std::vector<double>& frequencies, const std::vector<double>& density,
                                      double lower, double upper) {
    std::vector<double> f;
    std::vector<double> s;
    for (std::size_t i = 0; i < std::min(frequencies.size(), density.size()); ++i) {
        // Bins without positive density are left out, since the starting values are logarithms of
        // levels; both bounds are inclusive.
        if (frequencies[i] >= lower && frequencies[i] <= upper && frequencies[i] > 0.0 && density[i] > 0.0) {
            f.push_back(frequencies[i]);
            s.push_back(density[i]);
        }
    }
    if (f.size() < 5) return std::nullopt;

    // Start: the peak gives f0, the low end P0, the high end W, the peak's height Q.
    const auto peak = std::max_element(s.begin(), s.end()) - s.begin();
    // Averaging a tenth of the bins at either end steadies the estimates: 57 bins average 5, and
    // fewer than 10 still use 1.
    const std::size_t tenth = std::max<std::size_t>(1, f.size() / 10);
    double low = 0.0;
    double high = 0.0;
    for (std::size_t i = 0; i < tenth; ++i) {
        low += s[i] / tenth;
        high += s[s.size() - 1 - i] / tenth;
    }
    const double f0 = f[static_cast<std::size_t>(peak)];
    // Far below resonance the density is about W + P0, so the noise guess is subtracted. The floor
    // keeps the logarithm defined: low 4 and high 2 give 3, but low 1 and high 3 give 0.001
    // instead of -0.5.
    const double p0 = std::max(low - 0.5 * high, 1e-3 * low);
    // Inverts the peak height P0 Q^2: a peak of 400 over P0 = 4 starts Q at 10.
    vector4 v{std::log(0.5 * high), std::log(p0), std::log(f0),
              std::log(std::max(0.6, std::sqrt(s[static_cast<std::size_t>(peak)] / p0)))};

    auto cost = [&](const vector4& params) {
        const sho_parameters p = from_logs(params);
        double c = 0.0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            // A bin at twice the model adds 1 to the cost whatever its level, so the high peak
            // does not drown the noise floor.
            const double r = s[i] / sho_density(p, f[i]) - 1.0;
            c += r * r;
        }
        return c;
    };
    // Levenberg-Marquardt on the logarithms of the four parameters.
    double lambda = 1e-3;
    double current = cost(v);
    for (int iteration = 0; iteration < 200; ++iteration) {
        const sho_parameters p = from_logs(v);
        Eigen::Matrix4d jtj = Eigen::Matrix4d::Zero();
        vector4 jtr = vector4::Zero();
        for (std::size_t i = 0; i < f.size(); ++i) {
            const double x = f[i] / p.resonance;
            const double d = (1.0 - x * x) * (1.0 - x * x) + (x / p.quality) * (x / p.quality);
            const double m = p.white + p.oscillator / d;
            const double dd_dx = -4.0 * x * (1.0 - x * x) + 2.0 * x / (p.quality * p.quality);
            // Derivatives of the model by the logarithm of each parameter, hence the extra factor
            // of the parameter itself. A larger f0 lowers x, which cancels the minus sign in the
            // third entry. A changed model in sho_density needs the same change here.
            const vector4 dm{p.white, p.oscillator / d, p.oscillator * x * dd_dx / (d * d),
                             p.oscillator * 2.0 * x * x / (p.quality * p.quality) / (d * d)};
            const double r = s[i] / m - 1.0;
            const vector4 j = -s[i] / (m * m) * dm;
            jtj += j * j.transpose();
            jtr += j * r;
        }
        bool improved = false;
        for (int attempt = 0; attempt < 20 && !improved; ++attempt) {
            Eigen::Matrix4d a = jtj;
            // Scaling the diagonal damps the step: a small lambda gives nearly the full
            // Gauss-Newton step, a large one a short, cautious one.
            a.diagonal() *= 1.0 + lambda;
            const vector4 step = a.ldlt().solve(-jtr);
            const vector4 next = v + step;
            const double c = cost(next);
            // The finite test rejects steps whose exponentials overflow. A rejected step leaves v
            // and jtj as they were, so only the damping changes: 1e-3 becomes 4e-3, and a success
            // then lowers it to about 1.3e-3.
            if (std::isfinite(c) && c < current) {
                const bool converged = current - c < 1e-12 * current;
                v = next;
                current = c;
                lambda = std::max(lambda / 3.0, 1e-12);
                improved = true;
                if (converged) return from_logs(v);
            } else {
                lambda *= 4.0;
            }
        }
        // Twenty ever shorter steps brought no gain, so the present parameters are the answer, as
        // they also are after 200 iterations.
        if (!improved) break;
    }
    return from_logs(v);
}

std::complex<double> bessel_k(int nu, std::complex<double> z) {
    // K_nu(z) = integral over t from 0 to infinity of exp(-z cosh t) cosh(nu t);
    // the integrand has fallen below e^-60 of its start where Re(z) cosh t > 60.
    const double end = std::acosh(std::max(1.0, 60.0 / z.real()) + 1.0);
    const int steps = 20000;
    const double h = end / steps;
    std::complex<double> sum = 0.0;
    for (int i = 0; i <= steps; ++i) {
        const double t = i * h;
        // Trapezoidal rule: the two end points count half.
        const double weight = (i == 0 || i == steps) ? 0.5 : 1.0;
        sum += weight * std::exp(-z * std::cosh(t)) * std::cosh(nu * t);
    }
    return sum * h;
}

double sader_spring_constant(double length, double width, double resonance, double quality, double viscosity,
                             double density) {
    // Besides rejecting impossible beams, this keeps the divisions and the logarithm of the
    // Reynolds number defined.
    if (length <= 0.0 || width <= 0.0 || resonance <= 0.0 || quality <= 0.0 || viscosity <= 0.0 || density <= 0.0) {
        return 0.0;
    }
    const double omega = 2.0 * M_PI * resonance;
    const double reynolds = density * omega * width * width / (4.0 * viscosity);
    const std::complex<double> i(0.0, 1.0);
    // The principal root is (1 + i) sqrt(Re / 2), so -i * root is (1 - i) sqrt(Re / 2). Its real
    // part is positive, as bessel_k requires.
    const std::complex<double> root = std::sqrt(i * reynolds);
    const std::complex<double> gamma_circular =
        1.0 + 4.0 * i * bessel_k(1, -i * root) / (root * bessel_k(0, -i * root));
    const double tau = std::log10(reynolds);
    const double t2 = tau * tau;
    const double t3 = t2 * tau;
    const double t4 = t3 * tau;
    const double t5 = t4 * tau;
    const double t6 = t5 * tau;
    const double omega_real =
        (0.91324 - 0.48274 * tau + 0.46842 * t2 - 0.12886 * t3 + 0.044055 * t4 - 0.0035117 * t5 + 0.00069085 * t6) /
        (1.0 - 0.56964 * tau + 0.48690 * t2 - 0.13444 * t3 + 0.045155 * t4 - 0.0035862 * t5 + 0.00069085 * t6);
    const double omega_imag =
        (-0.024134 - 0.029256 * tau + 0.016294 * t2 - 0.00010961 * t3 + 0.000064577 * t4 - 0.000044510 * t5) /
        (1.0 - 0.59702 * tau + 0.55182 * t2 - 0.18357 * t3 + 0.079156 * t4 - 0.014369 * t5 + 0.0028361 * t6);
    // The complex product must come before the imaginary part is taken, because the real part of
    // each factor contributes to it too.
    const std::complex<double> gamma = std::complex<double>(omega_real, omega_imag) * gamma_circular;
    return 0.1906 * density * width * width * length * quality * gamma.imag() * omega * omega;
}

}  // namespace kelvora::simulator::instrument
