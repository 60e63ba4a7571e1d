/*
 * Answers named calls with a simulated thermal noise spectrum, and holds no spectrum itself. Start
 * and Stop only note times and a run number in the thermal state kept by the calibration side. The
 * number of finished blocks follows from those times, and a block is computed afresh whenever it
 * is asked for. Blocks and averages stay power densities inside the class and go straight to the
 * fits. Handlers that return a spectrum take square roots at the last moment.
 */
#include "simulator/instrument/thermal_tuning_object.h"

#include <algorithm>
#include <cmath>

#include "simulator/instrument/calibration_side.h"
#include "simulator/instrument/thermal_noise.h"

namespace kelvora::simulator::instrument {

namespace {

QVariantList as_list(const std::vector<double>& v) {
    QVariantList list;
    for (double x : v) list << x;
    return list;
}

// An entry that is no number becomes 0.0 and a value that is no list gives an empty vector, so bad
// input reaches the fits as data, not as an error.
std::vector<double> as_vector(const QVariant& v) {
    std::vector<double> out;
    for (const QVariant& x : v.toList()) out.push_back(x.toDouble());
    return out;
}

// The controller hands out amplitude spectral densities (m/sqrt(Hz)); the
// blocks, averages and oscillator model are power densities (m^2/Hz).
std::vector<double> amplitude_densities(std::vector<double> powers) {
    for (double& v : powers) v = std::sqrt(v);
    return powers;
}

std::vector<double> power_densities(std::vector<double> amplitudes) {
    for (double& v : amplitudes) v *= v;
    return amplitudes;
}

QVariant fit_answer(const std::optional<sho_parameters>& p) {
    // A failed fit still answers five values, so a caller can index the list without testing its
    // length.
    if (!p) return QVariantList{0.0, 0.0, 0.0, 0.0, 0.0};
    // The peak value: the oscillator's amplitude density at resonance, where
    // its power density is P0 Q^2.
    return QVariantList{p->white, p->oscillator, p->resonance, p->quality, std::sqrt(p->oscillator) * p->quality};
}

// The white floor of the detector: its noise spread over 50 kHz.
constexpr double detector_bandwidth = 50e3;  // Hz

}  // namespace

thermal_tuning_object::thermal_tuning_object(std::shared_ptr<controller_server> owner)
    : sim_object(std::move(owner), QStringLiteral("ThermalTuning")) {
    default_setting("FreqLowerBound", 1e3);
    default_setting("FreqUpperBound", 100e3);
    default_setting("FreqBandUpperBound", 100e3);
    default_setting("FreqResolution", 10.0);
    default_setting("BlockCount", 32);
    default_setting("CantileverTemperature", 25.0);
    // The handlers below keep this reference, so the calibration side has to outlive them.
    calibration_side& side = server().calibration();

    on_call("Start", [this, &side](QVariantList&) {
        const time_point now = the_world().now();
        side.thermal([&](thermal_state& t) {
            // A second Start during a run changes nothing: the run keeps its number, its start and
            // its blocks.
            if (t.measuring) return;
            t.measuring = true;
            // The number is part of the key of each random draw in block(), which sets the scatter
            // of one run apart from that of the next.
            ++t.number;
            t.start = now;
        });
        return QVariant();
    });
    on_call("Stop", [this, &side](QVariantList&) {
        const time_point now = the_world().now();
        side.thermal([&](thermal_state& t) {
            // A Stop with no run going must not move the stop time, or the finished run would
            // appear to gain blocks.
            if (!t.measuring) return;
            t.measuring = false;
            t.stop = now;
        });
        return QVariant();
    });
    on_call("IsMeasuring",
            [&side](QVariantList&) { return QVariant(side.thermal([](thermal_state& t) { return t.measuring; })); });
    on_call("GetCurrentBlockCount", [this](QVariantList&) { return QVariant(static_cast<int>(blocks_done())); });
    on_call("GetFrequencyList", [this](QVariantList&) { return QVariant(as_list(frequencies())); });
    on_call("GetBlock", [this](QVariantList& a) {
        const std::int64_t index = a[0].toInt();
        // Valid indices run from 0 to one below the number of finished blocks, so a larger index
        // becomes valid as a measurement goes on.
        if (index < 0 || index >= blocks_done()) {
            refuse(error_code::invalid_argument, QStringLiteral("no block ") + a[0].toString());
        }
        return QVariant(as_list(amplitude_densities(block(index))));
    });
    on_call("GetCurrentAverage", [this](QVariantList&) { return QVariant(as_list(amplitude_densities(average()))); });

    on_call("SimpleHarmonicOscFit", [](QVariantList& a) {
        // The spectrum passed in is squared first because the fit works on power densities.
        return fit_answer(sho_fit(as_vector(a[0]), power_densities(as_vector(a[1])), a[2].toDouble(), a[3].toDouble()));
    });
    on_call("SimpleHarmonicOscFitOnCurrentAverage", [this](QVariantList& a) {
        // No squaring here: average() is already a power density.
        return fit_answer(sho_fit(frequencies(), average(), a[0].toDouble(), a[1].toDouble()));
    });
    // The band ends at FreqBandUpperBound, not at FreqUpperBound, so the fit can leave out upper
    // bins that the spectrum still lists.
    on_call("SimpleHarmonicOscFitOnCurrentAverageAndBounds", [this](QVariantList&) {
        return fit_answer(sho_fit(frequencies(), average(), setting("FreqLowerBound").toDouble(),
                                  setting("FreqBandUpperBound").toDouble()));
    });
    on_call("SimpleHarmonicOscFitCurve", [](QVariantList& a) {
        const std::vector<double> p = as_vector(a[1]);
        std::vector<double> curve;
        // Takes the five values of a fit answer as they are and ignores the peak value. The zeros
        // of a failed fit do not pass the test and give an empty curve.
        if (p.size() >= 4 && p[2] > 0.0 && p[3] > 0.0) {
            const sho_parameters model{p[0], p[1], p[2], p[3]};
            for (double f : as_vector(a[0])) curve.push_back(sho_density(model, f));
        }
        return QVariant(as_list(curve));
    });
    on_call("CalculateSpringConstant_Sader", [](QVariantList& a) {
        return QVariant(sader_spring_constant(a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble(),
                                              a[4].toDouble(), a[5].toDouble()));
    });
}

std::vector<double> thermal_tuning_object::frequencies() const {
    const double lower = setting("FreqLowerBound").toDouble();
    const double upper = setting("FreqUpperBound").toDouble();
    const double step = setting("FreqResolution").toDouble();
    std::vector<double> f;
    if (step <= 0.0 || upper < lower) return f;
    // Both ends count: the defaults give (100000 - 1000) / 10 = 9900 steps and so 9901 bins. The
    // 1e-9 keeps the last bin when the division lands just under a whole number.
    const auto bins = static_cast<std::int64_t>(std::floor((upper - lower) / step + 1e-9)) + 1;
    // Each frequency is computed from its index, as adding the step again and again would pile up
    // rounding errors.
    for (std::int64_t i = 0; i < bins; ++i) f.push_back(lower + static_cast<double>(i) * step);
    return f;
}

std::int64_t thermal_tuning_object::blocks_done() const {
    const time_point now = the_world().now();
    const double resolution = setting("FreqResolution").toDouble();
    return server().calibration().thermal([&](thermal_state& t) -> std::int64_t {
        // Number 0 means that no run was ever started, so the times hold nothing to count from.
        if (t.number == 0 || resolution <= 0.0) return 0;
        const time_point end = t.measuring ? now : t.stop;
        // A block lasts 1/resolution seconds: at 10 Hz, 2.55 s give 25 blocks and the unfinished
        // one is left out. The current resolution is used, so changing it after a run changes the
        // count.
        return static_cast<std::int64_t>(std::floor(seconds_between(t.start, end) * resolution + 1e-9));
    });
}

std::vector<double> thermal_tuning_object::block(std::int64_t index) const {
    world& w = the_world();
    const cantilever_properties c = w.cantilever();
    const bool liquid =
        server().setting(QStringLiteral("System"), QStringLiteral("MeasurementEnvironment")).toInt() == 1 ||
        server().setting(QStringLiteral("OperatingMode"), QStringLiteral("MeasurementEnvironment")).toInt() == 1;
    const double f0 = liquid ? liquid_resonance_share * c.resonance_frequency : c.resonance_frequency;
    const double q = liquid ? liquid_quality_factor : c.quality_factor;
    const double kelvin = setting("CantileverTemperature").toDouble() + 273.15;
    // What the software shows: the true deflection seen through the set sensitivity.
    const QVariant set = server().setting(QStringLiteral("ScanHead"), QStringLiteral("CurrentDeflection"));
    // Squared because it scales a power density: a set value that is twice the true sensitivity
    // after the division by 10 gives a factor of 4. Without a set value or a positive true
    // sensitivity the spectrum is left unscaled.
    const double scale = set.isValid() && c.deflection_sensitivity > 0.0
                             ? std::pow(set.toDouble() / 10.0 / c.deflection_sensitivity, 2.0)
                             : 1.0;
    const double white = std::pow(w.detector_noise() * c.deflection_sensitivity, 2.0) / detector_bandwidth;
    const sho_parameters truth{white, thermal_oscillator_level(c.spring_constant, f0, q, kelvin), f0, q};
    const std::int64_t run = server().calibration().thermal([](thermal_state& t) { return t.number; });
    const std::vector<double> f = frequencies();
    std::vector<double> values(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        // A periodogram bin is its mean times an exponential variable.
        const double u = w.noise().uniform("thermal block", {run, index, static_cast<std::int64_t>(i)});
        // Turns a uniform draw into an exponential one of mean 1: u = 0 gives 0 and u = 0.5 gives
        // about 0.69. The log1p form stays accurate for small u.
        values[i] = scale * sho_density(truth, f[i]) * -std::log1p(-u);
    }
    return values;
}

std::vector<double> thermal_tuning_object::average() const {
    // Read once, so that the loop and the divisor agree even if another block finishes meanwhile.
    const std::int64_t done = blocks_done();
    const std::int64_t wanted = setting("BlockCount").toInt();
    // With 40 blocks done and 32 wanted the average covers blocks 8 to 39; with only 5 done it
    // covers all five.
    const std::int64_t first = wanted > 0 ? std::max<std::int64_t>(0, done - wanted) : 0;
    std::vector<double> sum;
    for (std::int64_t b = first; b < done; ++b) {
        const std::vector<double> one = block(b);
        if (sum.empty()) sum.assign(one.size(), 0.0);
        for (std::size_t i = 0; i < one.size(); ++i) sum[i] += one[i];
    }
    // With no finished block the sum is empty, so this loop never divides by zero and the caller
    // gets an empty list.
    for (double& v : sum) v /= static_cast<double>(done - first);
    return sum;
}

}  // namespace kelvora::simulator::instrument
