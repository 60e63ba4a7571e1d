// Fitting speed and accuracy of the elasticity calculator, and the wall time
// of a force map's recalculation.
//
// Curves (fit_curves): for each contact model 256 synthetic force curves of
// 2,000 points (Hertz also of 10,000), drawn under a fixed seed: Young's
// modulus log-uniform over 0.1-10 MPa, the contact point anywhere from 30 %
// to 70 % of the way along the curve, Gaussian noise of 1 % of the largest
// force. Every curve ends where its noiseless force reaches the set point
// of 5 nN, as the instrument stops there; the force windows are set from
// that set point, as the spectroscopy workflow does. The calculator is
// enabled, the model selected, and the curves fitted one after another on
// this thread, every fit under a new curve key so that none is answered
// from the cache.
//
// Columns: curves/s, the fits per second of CPU time; median_error, the
// median of |E - E_true| / E_true over the 256 curves (a non-finite E counts
// as an infinite error).
//
// Map (recalculate_map): 128 x 128 curves of 2,000 points in a data set,
// Hertz curves fitted by the Hertz model and pyramid curves by the pyramid
// model, through the XY provider (tilt correction on, as by default) and the
// scalar provider's recalculation of "Young's Modulus E", from the call to
// the end of calculation. The program restricts itself to 1, 2 and all of
// the cores it may run on (cores=0 means all), so run it under taskset to
// choose them. Columns: the wall time in seconds (Time) and cpu_s, the CPU
// time of the whole process over the recalculation, which a loaded machine
// does not stretch as it stretches the wall time.
//
// Gel pads (fit_gel_pad_curves): the simulated instrument's curves of its
// three gel pads, fitted by the Hertz model and by the pyramid (see
// make_gel_pad_curves).

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/spectroscopy/calculator_to_tss.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "simulator/instrument/force_curve.h"
#include "support/synthetic_force_curves.h"

namespace {

using kelvora::kvostd::spectroscopy::calculator_elasticity;
using kelvora::kvostd::spectroscopy::calculator_to_tss;
using kelvora::kvostd::spectroscopy::data_buffer;
using kelvora::kvostd::spectroscopy::data_provider_scalar;
using kelvora::kvostd::spectroscopy::data_provider_xy;
using kelvora::kvostd::spectroscopy::data_set;
using ozu_test::contact_model;

constexpr std::size_t curve_count = 256;
constexpr double noise_fraction = 0.01;
constexpr double set_point = 5e-9;  // N
constexpr std::uint64_t seed = 20261214;

// Keys never repeat within the process, across models and benchmark runs.
std::uint64_t next_key = 0;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The indentation at which the noiseless force reaches the set point: the
// force laws rise with the indentation beyond contact.
double indentation_at_set_point(contact_model model, ozu_test::contact_truth truth) {
    truth.contact_point = 0.0;
    double low = 0.0;
    double high = 1e-9;
    while (ozu_test::model_force(model, truth, high) < set_point) high *= 2.0;
    for (int i = 0; i < 100; ++i) {
        const double middle = 0.5 * (low + high);
        (ozu_test::model_force(model, truth, middle) < set_point ? low : high) = middle;
    }
    return high;
}

struct curve_with_truth {
    ozu_test::force_curve curve;
    ozu_test::contact_truth truth;
};

std::vector<curve_with_truth> make_curves(contact_model model, std::size_t points) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> log10_e_modul(5.0, 7.0);
    std::uniform_real_distribution<double> contact_fraction(0.3, 0.7);
    std::vector<curve_with_truth> curves;
    for (std::size_t i = 0; i < curve_count; ++i) {
        ozu_test::contact_truth truth;
        truth.e_modul = std::pow(10.0, log10_e_modul(generator));
        const double fraction = contact_fraction(generator);
        const double span = indentation_at_set_point(model, truth) / (1.0 - fraction);
        truth.contact_point = fraction * span;
        curves.push_back(
            {ozu_test::synthetic_force_curve(model, truth, points, noise_fraction, generator(), span), truth});
    }
    return curves;
}

void fit_curves(benchmark::State& state, contact_model model, const std::string& name) {
    const auto points = static_cast<std::size_t>(state.range(0));
    const std::vector<curve_with_truth> curves = make_curves(model, points);

    auto& elasticity = calculator_elasticity::shared_properties();
    elasticity.enabled_.set_value(true, true);
    elasticity.model_.set_value(name, true);
    elasticity.set_force_range(set_point);
    elasticity.clear_cache();

    std::size_t next = 0;
    for (auto _ : state) {
        const auto& curve = curves[next].curve;
        benchmark::DoNotOptimize(elasticity.fit(curve.x, curve.y, next_key++));
        next = (next + 1) % curves.size();
        // The scalar provider clears the cache for every changed curve; an
        // ever-growing cache would measure memory instead.
        if (next_key % 1024 == 0) elasticity.clear_cache();
    }

    // After the timed loop: accuracy is measured once per curve.
    std::vector<double> errors;
    for (const auto& [curve, truth] : curves) {
        const double e_modul = elasticity.fit(curve.x, curve.y, next_key++).e_modul;
        const double error = std::abs(e_modul - truth.e_modul) / truth.e_modul;
        errors.push_back(std::isfinite(error) ? error : std::numeric_limits<double>::infinity());
    }
    elasticity.clear_cache();

    state.counters["curves/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["median_error"] = median(errors);
}

// Curves of the simulated instrument's gel pads (200 kPa, 1 MPa, 4 MPa,
// adhesion 1 nN) as the program measures and prepares them: the simulator's
// Hertz contact of a 20 nm tip on the program's default ramp (1 um, up to
// 50 nN, 2048 points) with a cantilever of 0.08 N/m, the cantilever's
// thermal noise at room temperature (0.23 nm of deflection), then the
// program's curve preparation (tilt correction, separation). Forward curves
// and, turned round as the program evaluates them, backward ones.
std::vector<curve_with_truth> make_gel_pad_curves() {
    namespace sim = kelvora::simulator::instrument;
    constexpr double spring_constant = 0.08;
    const double thermal = std::sqrt(1.380649e-23 * 295.0 / spring_constant);
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> noise(0.0, thermal);
    std::vector<curve_with_truth> curves;
    for (std::size_t i = 0; curves.size() < curve_count; ++i) {
        const double pads[] = {200e3, 1e6, 4e6};
        const double modulus = pads[i % 3];
        sim::ramp_plan plan;
        // Where the simulated controller starts an approached ramp, so that
        // the tilt correction's window (the first half) sees no contact.
        plan.forward_range = 1e-6;
        plan.start_gap = 0.55 * plan.forward_range + 1e-9 * static_cast<double>(i % 50);
        plan.forward_points = 2048;
        plan.stop_force = 50e-9;
        plan.backward_range = 1e-6;
        plan.backward_points = 2048;
        const sim::force_curve simulated =
            sim::make_force_curve(plan, {modulus, 0.5, 1e-9, 20e-9, spring_constant});
        for (const bool backward : {false, true}) {
            const sim::curve_segment& segment = backward ? simulated.backward : simulated.forward;
            std::vector<double> z = segment.travel;
            std::vector<double> force(segment.deflection.size());
            for (std::size_t k = 0; k < force.size(); ++k)
                force[k] = spring_constant * (segment.deflection[k] + noise(generator));
            if (backward) {
                std::reverse(z.begin(), z.end());
                std::reverse(force.begin(), force.end());
            }
            calculator_to_tss to_tss;
            to_tss.spring_constant().set_value(spring_constant, false);
            to_tss.tilt_correction(z, force, 0,
                                   backward ? kelvora::kvostd::spectroscopy::data_set::phase::backward
                                            : kelvora::kvostd::spectroscopy::data_set::phase::forward);
            ozu_test::contact_truth truth;
            truth.e_modul = modulus;
            truth.tip_radius = 20e-9;
            curves.push_back({{to_tss.separation(), to_tss.force()}, truth});
        }
    }
    return curves;
}

// Columns: curves/s as for the synthetic curves; with_value, the share of
// curves the model gives a value for; median_ratio, the median of E over
// the pad's modulus among them (a cone or pyramid fitted to a sphere's
// curve reads its own law's modulus, not the sphere's).
void fit_gel_pad_curves(benchmark::State& state, const std::string& name) {
    const std::vector<curve_with_truth> curves = make_gel_pad_curves();
    auto& elasticity = calculator_elasticity::shared_properties();
    elasticity.enabled_.set_value(true, true);
    elasticity.model_.set_value(name, true);
    elasticity.hertz_.geometry_.set_value(20e-9, true);
    elasticity.dmt_.geometry_.set_value(20e-9, true);
    elasticity.jkr_.geometry_.set_value(20e-9, true);
    elasticity.set_force_range(50e-9);
    elasticity.clear_cache();

    std::size_t next = 0;
    for (auto _ : state) {
        const auto& curve = curves[next].curve;
        benchmark::DoNotOptimize(elasticity.fit(curve.x, curve.y, next_key++));
        next = (next + 1) % curves.size();
        if (next_key % 1024 == 0) elasticity.clear_cache();
    }

    std::vector<double> ratios;
    for (const auto& [curve, truth] : curves) {
        const double e_modul = elasticity.fit(curve.x, curve.y, next_key++).e_modul;
        if (std::isfinite(e_modul) && e_modul > 0.0) ratios.push_back(e_modul / truth.e_modul);
    }
    elasticity.clear_cache();
    for (auto* model : {&elasticity.hertz_, &elasticity.dmt_, &elasticity.jkr_}) model->geometry_.set_value(1e-8, true);

    state.counters["curves/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["with_value"] = static_cast<double>(ratios.size()) / static_cast<double>(curves.size());
    state.counters["median_ratio"] = ratios.empty() ? 0.0 : median(ratios);
}

// A line of values as the data set holds it: raw samples spanning the
// line's scaling.
struct encoded_line {
    std::vector<std::int32_t> raw;
    data_buffer::physical_type scaling;
};

encoded_line encode(const std::vector<double>& values, kelvora::kvostd::util::unit unit) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    encoded_line line;
    line.scaling = {*low, *high - *low, unit};
    for (const double v : values) {
        const double fraction = (v - *low) / line.scaling.range_;
        line.raw.push_back(static_cast<std::int32_t>(std::llround(fraction * 4294967295.0) - 2147483648LL));
    }
    return line;
}

// Restricts the calling thread, and the threads it starts from now on, to
// the first `count` cores of its current set (all of them for 0); gives the
// set back when destroyed.
//
// Something outside the program may set the affinity of its main thread
// anew (a shared machine's session manager does); threads started after
// that run on all cores. `apply` restricts again and `holds` tells whether
// the restriction still stands, so a caller can check around starting its
// threads.
class core_restriction {
public:
    explicit core_restriction(int count) {
        sched_getaffinity(0, sizeof(original_), &original_);
        CPU_ZERO(&chosen_);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && (count == 0 || taken < count); ++cpu) {
            if (!CPU_ISSET(cpu, &original_)) continue;
            CPU_SET(cpu, &chosen_);
            ++taken;
        }
        cores_ = taken;
        apply();
    }
    core_restriction(const core_restriction&) = delete;
    core_restriction& operator=(const core_restriction&) = delete;
    ~core_restriction() { sched_setaffinity(0, sizeof(original_), &original_); }

    void apply() const { sched_setaffinity(0, sizeof(chosen_), &chosen_); }

    bool holds() const {
        cpu_set_t current;
        CPU_ZERO(&current);
        return sched_getaffinity(0, sizeof(current), &current) == 0 && CPU_EQUAL(&current, &chosen_);
    }

    int cores() const { return cores_; }

private:
    cpu_set_t original_;
    cpu_set_t chosen_;
    int cores_ = 0;
};

void recalculate_map(benchmark::State& state, contact_model model, const std::string& name) {
    constexpr std::uint64_t side = 128;
    constexpr std::uint64_t lines = side * side;
    using phase = data_set::phase;
    using signal = data_set::signal;
    namespace units = kelvora::kvostd::util;

    const core_restriction restriction(static_cast<int>(state.range(0)));
    const std::vector<curve_with_truth> curves = make_curves(model, 2000);

    data_set set;
    set.resize(lines);
    for (std::uint64_t line = 0; line < lines; ++line) {
        const auto& curve = curves[line % curves.size()].curve;
        const encoded_line force = encode(curve.y, units::unit{units::unit::newton});
        const encoded_line position = encode(curve.x, units::unit{units::unit::meter});
        set.set_raw_line(line, phase::forward, signal::deflection, force.raw, false);
        set.set_line_scaling(line, phase::forward, signal::deflection, force.scaling, false);
        set.set_raw_line(line, phase::forward, signal::z_position, position.raw, false);
        set.set_line_scaling(line, phase::forward, signal::z_position, position.scaling, false);
    }
    data_provider_xy xy(set);
    xy.add_x_channel({phase::forward, signal::z_position});
    xy.add_y_channel({phase::forward, signal::deflection});
    // Created under the restriction: its threads run on the chosen cores.
    std::optional<data_provider_scalar> provider;
    do {
        restriction.apply();
        provider.emplace();
    } while (!restriction.holds());
    data_provider_scalar& scalar = *provider;
    scalar.set_source(xy);

    auto& elasticity = calculator_elasticity::shared_properties();
    elasticity.enabled_.set_value(true, true);
    elasticity.model_.set_value(name, true);
    elasticity.set_force_range(set_point);

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::size_t values = 0;
    const auto counted = scalar.line_value_.connect([&](auto...) { ++values; });
    const auto ended = scalar.calculation_finished_.connect([&](auto...) {
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    });

    double cpu_seconds = 0.0;
    for (auto _ : state) {
        elasticity.clear_cache();
        done = false;
        values = 0;
        const std::clock_t cpu_start = std::clock();
        const auto start = std::chrono::steady_clock::now();
        scalar.recalculate(phase::forward, signal::deflection, "Young's Modulus E", nullptr);
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return done; });
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu_seconds += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    }
    elasticity.clear_cache();

    state.counters["cores"] = restriction.cores();
    state.counters["values"] = static_cast<double>(values);
    state.counters["cpu_s"] = cpu_seconds / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(fit_curves, Hertz, contact_model::hertz, "Hertz")
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fit_curves, Sneddon_Cone, contact_model::sneddon_cone, "Sneddon Cone")
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fit_curves, Pyramidal_Regular_4_Sided, contact_model::pyramidal_regular_four_sided,
                  "Pyramidal Regular 4-Sided")
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fit_curves, DMT, contact_model::dmt, "DMT")->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fit_curves, JKR, contact_model::jkr, "JKR")->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fit_gel_pad_curves, Hertz, "Hertz")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fit_gel_pad_curves, Pyramidal_Regular_4_Sided, "Pyramidal Regular 4-Sided")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(recalculate_map, Hertz, contact_model::hertz, "Hertz")
    ->ArgName("cores")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(recalculate_map, Pyramidal_Regular_4_Sided, contact_model::pyramidal_regular_four_sided,
                  "Pyramidal Regular 4-Sided")
    ->ArgName("cores")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
