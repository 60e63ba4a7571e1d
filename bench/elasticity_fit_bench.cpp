// Fitting speed and accuracy of the elasticity calculator.
//
// For each contact model: 32 synthetic force curves of 2,000 points with a
// known modulus (1 MPa) and Gaussian noise of 1 % of the largest force, each
// under its own seed. The calculator is enabled, the model selected and the
// force windows set from the largest force, as the spectroscopy workflow
// does; then the curves are fitted one after another on this thread, every
// fit under a new curve key so that none is answered from the cache.
//
// Columns: curves/s, the fits per second of CPU time; median_error, the
// median of |E - E_true| / E_true over the 32 curves (a non-finite E counts
// as an infinite error). Goal for Hertz: 1,000 curves/s or more on one core
// with a median error below 2 %.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "support/synthetic_force_curves.h"

namespace {

using kelvora::kvostd::spectroscopy::calculator_elasticity;
using ozu_test::contact_model;

constexpr std::size_t curve_count = 32;
constexpr std::size_t points = 2000;
constexpr double noise_fraction = 0.01;

// Keys never repeat within the process, across models and benchmark runs.
std::uint64_t next_key = 0;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void fit_curves(benchmark::State& state, contact_model model, const std::string& name) {
    const ozu_test::contact_truth truth;
    std::vector<ozu_test::force_curve> curves;
    for (std::size_t i = 0; i < curve_count; ++i) {
        curves.push_back(ozu_test::synthetic_force_curve(model, truth, points, noise_fraction, 1000 + i));
    }

    auto& elasticity = calculator_elasticity::shared_properties();
    elasticity.enabled_.set_value(true, true);
    elasticity.model_.set_value(name, true);
    // The workflow's maximum force: what the instrument pushed to.
    elasticity.set_force_range(ozu_test::model_force(model, truth, curves.front().x.back()));
    elasticity.clear_cache();

    std::size_t next = 0;
    for (auto _ : state) {
        const auto& curve = curves[next];
        benchmark::DoNotOptimize(elasticity.fit(curve.x, curve.y, next_key++));
        next = (next + 1) % curves.size();
        // The scalar provider clears the cache for every changed curve; an
        // ever-growing cache would measure memory instead.
        if (next_key % 1024 == 0) elasticity.clear_cache();
    }

    // After the timed loop: accuracy is measured once per curve.
    std::vector<double> errors;
    for (const auto& curve : curves) {
        const double e_modul = elasticity.fit(curve.x, curve.y, next_key++).e_modul;
        const double error = std::abs(e_modul - truth.e_modul) / truth.e_modul;
        errors.push_back(std::isfinite(error) ? error : std::numeric_limits<double>::infinity());
    }
    elasticity.clear_cache();

    state.counters["curves/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["median_error"] = median(errors);
}

BENCHMARK_CAPTURE(fit_curves, Hertz, contact_model::hertz, "Hertz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit_curves, Sneddon_Cone, contact_model::sneddon_cone, "Sneddon Cone")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit_curves, Pyramidal_Regular_4_Sided, contact_model::pyramidal_regular_four_sided,
                  "Pyramidal Regular 4-Sided")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit_curves, DMT, contact_model::dmt, "DMT")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fit_curves, JKR, contact_model::jkr, "JKR")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
