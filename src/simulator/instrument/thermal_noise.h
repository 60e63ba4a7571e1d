#pragma once

// The physics behind the simulated thermal tune.
//
// A cantilever in thermal equilibrium is a simple harmonic oscillator
// driven by white thermal force noise. Its deflection's one-sided power
// spectral density (m^2/Hz) is
//     S(f) = W + P0 / ((1 - (f/f0)^2)^2 + (f / (f0 Q))^2),
// with P0 = 2 kB T / (pi k f0 Q), so that the oscillator's part integrates
// to kB T / k (equipartition), and W the detector's white noise floor.
//
// sho_fit fits that model to a measured spectrum between two frequencies by
// least squares on the relative residuals (a periodogram scatters in
// proportion to its level). Its parameters are positive and fitted through
// their logarithms. It answers the parameters, or nullopt when fewer than
// five bins lie between the bounds.
//
// sader_spring_constant is Sader's method for a rectangular beam in a fluid:
//     k = 0.1906 rho b^2 L Q Gamma_i(Re) (2 pi f0)^2,
// Re = rho 2 pi f0 b^2 / (4 eta), with the imaginary part of the
// hydrodynamic function of a rectangular beam (the circular cylinder's,
// through the modified Bessel functions K0 and K1 of complex argument
// evaluated by their integral form, times Sader's correction Omega).

#include <complex>
#include <optional>
#include <vector>

namespace kelvora::simulator::instrument {

inline constexpr double boltzmann_constant = 1.380649e-23;  // J/K

// In liquid the damping moves the resonance down to this share of its value
// in air and leaves this quality factor, whatever the cantilever.
inline constexpr double liquid_resonance_share = 0.4;
inline constexpr double liquid_quality_factor = 2.5;

struct sho_parameters {
    double white = 0.0;       // W, m^2/Hz
    double oscillator = 0.0;  // P0, m^2/Hz
    double resonance = 0.0;   // f0, Hz
    double quality = 0.0;     // Q
};

double sho_density(const sho_parameters& p, double frequency);

// The oscillator level P0 of a cantilever of spring constant k at kelvin T.
double thermal_oscillator_level(double k, double resonance, double quality, double kelvin);

std::optional<sho_parameters> sho_fit(const std::vector<double>& frequencies, const std::vector<double>& density,
                                      double lower, double upper);

// K_nu(z) for Re z > 0 and nu 0 or 1.
std::complex<double> bessel_k(int nu, std::complex<double> z);

// Sader's spring constant (N/m) from length and width (m), resonance (Hz),
// quality factor, the fluid's viscosity (Pa s) and density (kg/m^3); 0 for
// arguments that do not describe a beam in a fluid.
double sader_spring_constant(double length, double width, double resonance, double quality, double viscosity,
                             double density);

}  // namespace kelvora::simulator::instrument
