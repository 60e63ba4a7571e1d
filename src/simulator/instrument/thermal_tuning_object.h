#pragma once

// The simulated controller's `ThermalTuning`: the thermal noise spectrum of
// the world's true cantilever and the fits behind the thermal tune.
//
// Start acquires one block per 1/FreqResolution seconds until Stop
// (IsMeasuring meanwhile). Each block is a periodogram of the deflection:
// the oscillator of the true k, f0 and Q at CantileverTemperature (°C) plus
// the detector's white noise (thermal_noise.h), every bin scattered as a
// power spectrum is (exponentially about its mean), in m^2/Hz as seen
// through the set sensitivity. GetFrequencyList gives the bins from
// FreqLowerBound to FreqUpperBound; GetCurrentAverage averages the latest
// BlockCount blocks (all of them for 0). In liquid (MeasurementEnvironment
// 1) f0 falls to 40 % and Q to 2.5.
//
// As the controller does, GetBlock and GetCurrentAverage answer amplitude
// spectral densities (m/sqrt(Hz), the roots of the power densities), and
// SimpleHarmonicOscFit takes such a spectrum.
//
// The three fits answer [white level, oscillator level (m^2/Hz), f0 (Hz),
// Q, peak value (m/sqrt(Hz), the oscillator's amplitude density at f0)], zeros
// when the spectrum cannot carry a fit; SimpleHarmonicOscFitCurve evaluates
// the model as a power density (m^2/Hz).
// CalculateSpringConstant_Sader(length, width, f0, Q, viscosity, density)
// is Sader's method.

#include <memory>

#include "simulator/instrument/sim_object.h"

namespace kelvora::simulator::instrument {

class thermal_tuning_object final : public sim_object {
public:
    explicit thermal_tuning_object(std::shared_ptr<controller_server> server);

private:
    ~thermal_tuning_object() override = default;

    std::vector<double> frequencies() const;
    std::int64_t blocks_done() const;
    std::vector<double> block(std::int64_t index) const;
    std::vector<double> average() const;
};

}  // namespace kelvora::simulator::instrument
