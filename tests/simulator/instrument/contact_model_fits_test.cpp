// Every contact model on the simulated instrument's own curves, prepared as
// the program prepares them (tilt correction, separation): the curves of
// the default sample's materials, forward and backward, on a ramp that
// reaches the program's default stop force (50 nN) on the softest of them
// (3 um, 2048 points) with a 20 nm tip.
//
// The simulated contact is Hertz's sphere, F = K sqrt(R) d^(3/2), minus the
// adhesion A while the tip pulls out (backward). So:
//   - Hertz reads E forward; backward it fits a law without the offset A
//     and reads a few per cent high;
//   - DMT, whose offset is the measured adhesion, reads E both ways;
//   - JKR, whose adhesive contact differs from the simulated one, reads E
//     within some per cent;
//   - the cone and the pyramid fit a parabola a (x - C)^2 to a sphere's
//     curve. Their modulus is what that parabola's a gives through their
//     law; the test finds a and C by its own least-squares fit of the
//     parabola to the same window (for each C the best a is linear,
//     a = sum(y g) / sum(g^2) with g = (x - C)^2; C by a golden-section
//     search of the remaining squared error), and holds the model to it. The
//     parabola's vertex lies before the simulated contact point, by about a
//     fifth of the deepest indentation of the window, as d^(3/2) is flatter
//     than d^2 near the contact.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/spectroscopy/calculator_to_tss.h"
#include "kvostd/spectroscopy/elasticity_data_window.h"
#include "kvostd/util/log.h"
#include "simulator/instrument/sim_controller.h"
#include "simulator/instrument/spectroscopy_run.h"
#include "support/force_curve_data_set.h"
#include "support/logged_records.h"

namespace sim = kelvora::simulator::instrument;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
using ozu_test::sim_controller;

namespace {

constexpr double tip_radius = 20e-9;  // m
constexpr double stop_force = 50e-9;  // N
constexpr double adhesion = 1e-9;     // N, as every region of the default sample
constexpr double half_angle = 30.0;   // degrees, the calculator's own
constexpr double nu = 0.5;

struct prepared_curve {
    std::vector<double> x;  // separation, m
    std::vector<double> y;  // force, N
};

struct region_curves {
    prepared_curve forward;
    prepared_curve backward;
};

// One point of a sample of one material, measured forward and backward and
// prepared as the program prepares its curves. The backward curve is turned
// round, from the free cantilever into the sample, as the program evaluates
// it.
region_curves measure(double modulus, std::uint64_t seed, double ramp = 3e-6) {
    auto sim = std::make_unique<sim_controller>(seed, sim::sample(sim::material{modulus, nu, adhesion, 0.5}));
    const sim::cantilever_properties cantilever{0.08, 17e3, 30.0, 50e-9, tip_radius};
    sim->world.set_cantilever(cantilever);
    sim->put("ScanHead", "CurrentSpringConst", cantilever.spring_constant);
    sim->put("Spec", "FwdModulationRange", ramp);
    sim->put("Spec", "BwdModulationRange", ramp);
    sim->put("Spec", "FwdModulationStopMode", 1);
    sim->put("Spec", "FwdModulationStopValue", stop_force);
    sim->put("Spec", "FwdModDatapoints", 2048);
    sim->put("Spec", "BwdModDatapoints", 2048);
    sim->put("Spec", "AutoCapture", false);
    sim->world.place_head_above_surface(20e-6);
    sim->put("Approach", "ApproachSpeed", 10.0);
    sim->call("Approach", "StartApproach");
    sim->advance_until([&] { return !sim->get("Approach", "IsMoving").toBool(); }, 0.01);
    EXPECT_TRUE(sim->world.tip_in_contact());
    sim->call("Spec", "AddPosition", {0.0, 0.0, 0.0});
    sim->call("Spec", "Start");
    sim->advance_until([&] { return !sim->call("Spec", "IsMeasuring").toBool(); }, 0.1);

    auto& run = sim->server->spectroscopy();
    region_curves curves;
    for (const int group : {0, 1}) {
        std::vector<double> z = run.physical_line(group, 7, 0);
        std::vector<double> force = run.physical_line(group, 0, 0);
        if (group == 1) {
            std::reverse(z.begin(), z.end());
            std::reverse(force.begin(), force.end());
        }
        spectroscopy::calculator_to_tss to_tss;
        to_tss.spring_constant().set_value(cantilever.spring_constant, false);
        to_tss.tilt_correction(
            z, force, 0, group == 0 ? spectroscopy::data_set::phase::forward : spectroscopy::data_set::phase::backward);
        prepared_curve& curve = group == 0 ? curves.forward : curves.backward;
        curve = {to_tss.separation(), to_tss.force()};
    }
    return curves;
}

struct parabola {
    double a = 0.0;  // N/m^2
    double c = 0.0;  // m
};

// The least-squares parabola a (x - C)^2 of the points.
parabola least_squares_parabola(const std::vector<double>& x, const std::vector<double>& y) {
    const auto best_a = [&](double c, double* squares) {
        double yg = 0.0;
        double gg = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double g = (x[i] - c) * (x[i] - c);
            yg += y[i] * g;
            gg += g * g;
        }
        const double a = yg / gg;
        *squares = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double r = y[i] - a * (x[i] - c) * (x[i] - c);
            *squares += r * r;
        }
        return a;
    };
    // A coarse scan first: the error may have a second, shallower minimum
    // where the vertex meets the first point.
    const double span = x.back() - x.front();
    const int steps = 400;
    double best_c = x.front();
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= steps; ++i) {
        const double c = x.front() - 4.0 * span + 4.0 * span * i / steps;
        double squares = 0.0;
        best_a(c, &squares);
        if (squares < best) {
            best = squares;
            best_c = c;
        }
    }
    double low = best_c - 4.0 * span / steps;
    double high = std::min(best_c + 4.0 * span / steps, x.front());
    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int i = 0; i < 100; ++i) {
        const double left = high - golden * (high - low);
        const double right = low + golden * (high - low);
        double at_left = 0.0;
        double at_right = 0.0;
        best_a(left, &at_left);
        best_a(right, &at_right);
        if (at_left < at_right) {
            high = right;
        } else {
            low = left;
        }
    }
    const double c = 0.5 * (low + high);
    double squares = 0.0;
    return {best_a(c, &squares), c};
}

struct model_case {
    const char* name;
    spectroscopy::calculator_elasticity::model_parameters spectroscopy::calculator_elasticity::*parameters;
    double geometry;
};

const model_case model_cases[] = {
    {"Hertz", &spectroscopy::calculator_elasticity::hertz_, tip_radius},
    {"Sneddon Cone", &spectroscopy::calculator_elasticity::sneddon_cone_, half_angle},
    {"Pyramidal Regular 4-Sided", &spectroscopy::calculator_elasticity::pyramidal_regular_four_sided_, half_angle},
    {"DMT", &spectroscopy::calculator_elasticity::dmt_, tip_radius},
    {"JKR", &spectroscopy::calculator_elasticity::jkr_, tip_radius},
};

// The regions of the default sample: the three cell clusters and the three
// gel pads (the 1 MPa pad is the 1 MPa cluster's material).
const double region_moduli[] = {300e3, 1e6, 3e6, 200e3, 4e6};

class contact_model_fits : public ::testing::Test {
protected:
    void SetUp() override {
        auto& elasticity = spectroscopy::calculator_elasticity::shared_properties();
        elasticity.enabled_.set_value(true, false);
        for (const model_case& m : model_cases) {
            (elasticity.*m.parameters).poisson_ratio_.set_value(nu, true);
            (elasticity.*m.parameters).geometry_.set_value(m.geometry, true);
        }
        // As the workflow sets them from its forward maximum force.
        elasticity.set_force_range(stop_force);
        elasticity.clear_cache();
    }
    void TearDown() override {
        auto& elasticity = spectroscopy::calculator_elasticity::shared_properties();
        elasticity.enabled_.set_value(false, false);
        elasticity.model_.set_value("Hertz", true);
        for (const model_case& m : model_cases) {
            const bool sphere = (elasticity.*m.parameters).geometry_.get_value() == tip_radius;
            (elasticity.*m.parameters).geometry_.set_value(sphere ? 1e-8 : half_angle, true);
        }
        elasticity.set_force_range(0.0);
        elasticity.clear_cache();
    }

    spectroscopy::calculator_elasticity& elasticity_ = spectroscopy::calculator_elasticity::shared_properties();
    std::uint64_t key_ = 5000;
};

TEST_F(contact_model_fits, EveryModelConvergesOnTheSimulatedRegionsAndReadsWhatItsLawGives) {
    const double tan_alpha = std::tan(half_angle * std::numbers::pi / 180.0);
    std::uint64_t seed = 1;
    for (const double modulus : region_moduli) {
        const region_curves curves = measure(modulus, seed++);
        for (const bool backward : {false, true}) {
            const prepared_curve& curve = backward ? curves.backward : curves.forward;
            // The window every model fits: 20 % to 90 % of the stop force.
            std::vector<double> window_x = curve.x;
            std::vector<double> window_y = curve.y;
            spectroscopy::select_force_window(window_x, window_y, 0.2 * stop_force, 0.9 * stop_force);
            ASSERT_GT(window_x.size(), 100u);
            const parabola p = least_squares_parabola(window_x, window_y);

            for (const model_case& m : model_cases) {
                const std::string label = std::string(m.name) + " at " + std::to_string(modulus / 1e3) + " kPa " +
                                          (backward ? "backward" : "forward");
                SCOPED_TRACE(label);
                elasticity_.model_.set_value(m.name, true);
                spectroscopy::calculator_elasticity::fit_result r;
                const auto warnings = ozu_test::records_logged_while(
                    "calculator_elasticity", kelvora::kvostd::util::log_level::warning,
                    [&] { r = elasticity_.fit(curve.x, curve.y, ++key_); });
                EXPECT_TRUE(r.converged);
                EXPECT_TRUE(warnings.empty()) << warnings.front().message;
                EXPECT_FALSE(r.fit_x.empty());

                const std::string name = m.name;
                double expected = modulus;
                if (name == "Sneddon Cone") expected = p.a * (1.0 - nu * nu) / (2.0 / std::numbers::pi * tan_alpha);
                if (name == "Pyramidal Regular 4-Sided") expected = 2.0 * p.a * (1.0 - nu * nu) / (1.4906 * tan_alpha);
                EXPECT_NEAR(r.e_modul, expected, 0.1 * expected);
                if (name == "Pyramidal Regular 4-Sided" || name == "Sneddon Cone") {
                    // The same parabola as the test's own fit.
                    EXPECT_NEAR(r.e_modul, expected, 0.01 * expected);
                    EXPECT_NEAR(r.contact_point, p.c, 20e-9);
                }
            }
        }
    }
}

TEST_F(contact_model_fits, DmtReadsTheModulusOfSimulatedRetractCurvesWhereHertzReadsItHigh) {
    // On the program's default ramp of 1 um the stiffer pads reach the stop
    // force only just or not at all, so the pull of the adhesion weighs
    // more in the window; the softest pad needs the longer ramp to be
    // indented into the window at all.
    struct pad {
        double modulus;
        double ramp;
    };
    std::uint64_t seed = 11;
    for (const pad& p : {pad{200e3, 3e-6}, pad{1e6, 1e-6}, pad{4e6, 1e-6}}) {
        const region_curves curves = measure(p.modulus, seed++, p.ramp);
        SCOPED_TRACE(std::to_string(p.modulus / 1e3) + " kPa");
        elasticity_.model_.set_value("DMT", true);
        const auto dmt = elasticity_.fit(curves.backward.x, curves.backward.y, ++key_);
        elasticity_.model_.set_value("Hertz", true);
        const auto hertz = elasticity_.fit(curves.backward.x, curves.backward.y, ++key_);
        EXPECT_NEAR(dmt.e_modul, p.modulus, 0.03 * p.modulus);
        // Hertz leaves out the adhesion's pull: it reads high.
        EXPECT_GT(hertz.e_modul, 1.015 * p.modulus);
        std::printf("%g Pa backward, ramp %g m: DMT %+.2f %%, Hertz %+.2f %%\n", p.modulus, p.ramp,
                    100.0 * (dmt.e_modul / p.modulus - 1.0), 100.0 * (hertz.e_modul / p.modulus - 1.0));
    }
}

}  // namespace
