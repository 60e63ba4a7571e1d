#include "kvostd/spectroscopy/calculator_elasticity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/spectroscopy/calculator_to_scalar_contact_point.h"
#include "kvostd/spectroscopy/calculator_to_scalar_e_modul.h"
#include "kvostd/spectroscopy/calculator_to_scalar_indentation_depth.h"
#include "kvostd/spectroscopy/elasticity_data_window.h"
#include "kvostd/spectroscopy/find_contact_point.h"
#include "kvostd/util/unit_prefix.h"
#include "support/synthetic_force_curves.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using kelvora::kvostd::util::unit;
using ozu_test::contact_model;
using ozu_test::force_curve;
using ozu_test::synthetic_force_curve;
namespace up = kelvora::kvostd::util::up;

using fit_result = calculator_elasticity::fit_result;
using model_parameters = calculator_elasticity::model_parameters;

using std::numbers::pi;

struct model_entry {
    contact_model model;
    std::string name;
    model_parameters calculator_elasticity::*parameters;
    double initial_geometry;
};

const std::vector<model_entry>& models() {
    static const std::vector<model_entry> all = {
        {contact_model::hertz, "Hertz", &calculator_elasticity::hertz_, 1e-8},
        {contact_model::sneddon_cone, "Sneddon Cone", &calculator_elasticity::sneddon_cone_, 30.0},
        {contact_model::pyramidal_regular_four_sided, "Pyramidal Regular 4-Sided",
         &calculator_elasticity::pyramidal_regular_four_sided_, 30.0},
        {contact_model::dmt, "DMT", &calculator_elasticity::dmt_, 1e-8},
        {contact_model::jkr, "JKR", &calculator_elasticity::jkr_, 1e-8},
    };
    return all;
}

// Both NaN, or equal.
bool same_number(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The three scalar views of one curve.
struct scalars {
    calculator_to_scalar::result e_modul;
    calculator_to_scalar::result contact_point;
    calculator_to_scalar::result indentation_depth;
};

// The process-wide calculator, back at its initial settings and with an
// empty cache before and after every test.
class calculator_elasticity_test : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        auto& elasticity = calculator_elasticity::shared_properties();
        elasticity.enabled_.set_value(false, false);
        elasticity.model_.set_value("Hertz", false);
        for (const auto& m : models()) {
            model_parameters& p = elasticity.*m.parameters;
            p.poisson_ratio_.set_value(0.5, false);
            p.reference_force_.set_value(0.0, false);
            p.data_begin_.set_value(0.0, false);
            p.data_end_.set_value(0.0, false);
            p.geometry_.set_value(m.initial_geometry, false);
        }
        elasticity.clear_cache();
    }

    static model_parameters& parameters(const model_entry& m) {
        return calculator_elasticity::shared_properties().*m.parameters;
    }

    scalars evaluate(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t key,
                     unit x_unit = {unit::meter}) {
        const data_buffer::data_line_physical x_line{x, {0.0, 1.0, x_unit}};
        const data_buffer::data_line_physical y_line{y, {0.0, 1.0, {unit::newton}}};
        const calculator_to_scalar::input in{&x_line, &y_line, key};
        return {e_modul_.calculate(in), contact_point_.calculate(in), indentation_depth_.calculate(in)};
    }

    calculator_elasticity& elasticity_ = calculator_elasticity::shared_properties();
    calculator_to_scalar_e_modul e_modul_;
    calculator_to_scalar_contact_point contact_point_;
    calculator_to_scalar_indentation_depth indentation_depth_;
};

// No value: NaN, which the views show as an empty cell, never 0.
void expect_no_fit(const scalars& s) {
    EXPECT_TRUE(std::isnan(s.e_modul.value)) << s.e_modul.value;
    EXPECT_TRUE(std::isnan(s.contact_point.value)) << s.contact_point.value;
    EXPECT_TRUE(std::isnan(s.indentation_depth.value)) << s.indentation_depth.value;
    EXPECT_TRUE(s.e_modul.fit_x.empty());
    EXPECT_TRUE(s.e_modul.fit_y.empty());
}

TEST_F(calculator_elasticity_test, names_and_units_of_the_three_views) {
    EXPECT_EQ(e_modul_.name(), "Young's Modulus E");
    EXPECT_EQ(contact_point_.name(), "Contact Point");
    EXPECT_EQ(indentation_depth_.name(), "Indentation Depth");
    EXPECT_EQ(&calculator_to_scalar_e_modul::class_name(), &e_modul_.name());

    elasticity_.enabled_.set_value(true, true);
    const auto curve = synthetic_force_curve(contact_model::hertz, {}, 400);
    const auto s = evaluate(curve.x, curve.y, 1, {unit::volt});
    EXPECT_EQ(s.e_modul.unit, unit{unit::pascal});
    EXPECT_EQ(s.contact_point.unit, unit{unit::volt});
    EXPECT_EQ(s.indentation_depth.unit, unit{unit::volt});
    EXPECT_TRUE(s.contact_point.fit_x.empty() && s.indentation_depth.fit_x.empty());
}

TEST_F(calculator_elasticity_test, no_fit_gives_no_value_and_only_an_unknown_model_is_cached) {
    const auto curve = synthetic_force_curve(contact_model::hertz, {}, 400);

    // Disabled: no value, nothing kept.
    expect_no_fit(evaluate(curve.x, curve.y, 1));
    elasticity_.enabled_.set_value(true, true);
    EXPECT_GT(evaluate(curve.x, curve.y, 1).e_modul.value, 0.0);

    // One point: no value, nothing kept.
    expect_no_fit(evaluate({50e-9}, {1e-9}, 2));
    EXPECT_GT(evaluate(curve.x, curve.y, 2).e_modul.value, 0.0);

    // No model of that name: no value, kept like a fit.
    elasticity_.model_.set_value("hertz", true);
    expect_no_fit(evaluate(curve.x, curve.y, 3));
    elasticity_.model_.set_value("Hertz", false);
    expect_no_fit(evaluate(curve.x, curve.y, 3));
    EXPECT_GT(evaluate(curve.x, curve.y, 4).e_modul.value, 0.0);
}

TEST_F(calculator_elasticity_test, a_synthetic_hertz_curve_gives_its_modulus_contact_point_and_depth) {
    elasticity_.enabled_.set_value(true, true);
    const ozu_test::contact_truth truth;  // 1 MPa, 10 nm, 0.5, contact at 100 nm
    const auto curve = synthetic_force_curve(contact_model::hertz, truth, 2000, 0.01);

    const auto s = evaluate(curve.x, curve.y, 7);
    EXPECT_NEAR(s.e_modul.value, truth.e_modul, 0.05 * truth.e_modul);
    EXPECT_NEAR(s.contact_point.value, truth.contact_point, 2e-9);
    const auto deepest = std::max_element(curve.y.begin(), curve.y.end()) - curve.y.begin();
    EXPECT_EQ(s.indentation_depth.value, curve.x[static_cast<std::size_t>(deepest)] - s.contact_point.value);

    // The model curve: on the window's positions, from its smallest force to
    // the last fitted one.
    ASSERT_FALSE(s.e_modul.fit_x.empty());
    EXPECT_EQ(s.e_modul.fit_x.size(), s.e_modul.fit_y.size());
    EXPECT_TRUE(std::is_sorted(s.e_modul.fit_x.begin(), s.e_modul.fit_x.end()));
    EXPECT_GT(s.e_modul.fit_y.back(), 0.5 * curve.y.back());
}

TEST_F(calculator_elasticity_test, every_model_recovers_the_modulus_of_its_own_curve) {
    elasticity_.enabled_.set_value(true, true);
    // DMT's curve is lowered by its adhesion of 1 nN, its pull-off force,
    // within a force range of 5 nN: a fit that ignored the offset would miss
    // the modulus by far more than the bound.
    struct recovery_case {
        const model_entry& model;
        ozu_test::contact_truth truth;
    };
    std::vector<recovery_case> cases;
    for (const auto& m : models()) cases.push_back({m, {}});

    // Noiseless curves: the right law with the right constants fits them far
    // better than to 0.1 %.
    std::uint64_t key = 0;
    for (const auto& [m, truth] : cases) {
        SCOPED_TRACE(m.name + " adhesion " + std::to_string(truth.adhesion));
        elasticity_.model_.set_value(m.name, true);
        const auto curve = synthetic_force_curve(m.model, truth, 2000, 0.0, 3);
        elasticity_.set_force_range(ozu_test::model_force(m.model, truth, curve.x.back()));
        const auto r = elasticity_.fit(curve.x, curve.y, ++key);
        EXPECT_NEAR(r.e_modul, truth.e_modul, 1e-3 * truth.e_modul);
        EXPECT_FALSE(r.fit_x.empty());
        EXPECT_EQ(r.fit_x.size(), r.fit_y.size());
    }
}

TEST_F(calculator_elasticity_test, a_key_answers_from_the_cache_until_a_model_setting_changes) {
    elasticity_.enabled_.set_value(true, true);
    ozu_test::contact_truth stiffer;
    stiffer.e_modul = 2e6;
    const auto a = synthetic_force_curve(contact_model::hertz, {}, 400);
    const auto b = synthetic_force_curve(contact_model::hertz, stiffer, 400);

    struct change {
        std::string name;
        std::function<void(calculator_elasticity&)> apply;
        bool clears;
    };
    std::vector<change> changes = {
        {"set_force_range", [](auto& e) { e.set_force_range(1e-8); }, false},
        {"enabled off and on",
         [](auto& e) {
             e.enabled_.set_value(false, true);
             e.enabled_.set_value(true, true);
         },
         false},
        {"model", [](auto& e) { e.model_.set_value("DMT", true); }, true},
    };
    for (const auto& m : models()) {
        const auto p = m.parameters;
        changes.push_back({m.name + " Data Begin", [p](auto& e) { (e.*p).data_begin_.set_value(1e-9, true); }, false});
        changes.push_back({m.name + " Data End", [p](auto& e) { (e.*p).data_end_.set_value(4e-9, true); }, false});
        changes.push_back(
            {m.name + " reference force", [p](auto& e) { (e.*p).reference_force_.set_value(5e-9, true); }, false});
        changes.push_back(
            {m.name + " Poisson's ratio", [p](auto& e) { (e.*p).poisson_ratio_.set_value(0.3, true); }, true});
        changes.push_back({m.name + " geometry", [p](auto& e) { (e.*p).geometry_.set_value(20.0, true); }, true});
    }

    // Whoever shows values of the old fits hears of each change that drops them.
    int discarded = 0;
    auto told = elasticity_.connect_fits_discarded([&discarded] { ++discarded; });
    std::uint64_t key = 100;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        reset();
        elasticity_.enabled_.set_value(true, true);
        const fit_result fitted_a = elasticity_.fit(a.x, a.y, ++key);
        const int discarded_before = discarded;
        c.apply(elasticity_);
        EXPECT_EQ(discarded - discarded_before, c.clears ? 1 : 0);
        // The model that answers B, when one does, is the one A was fitted by.
        elasticity_.model_.set_value("Hertz", false);
        const fit_result answer = elasticity_.fit(b.x, b.y, key);
        if (c.clears) {
            EXPECT_NE(answer.e_modul, fitted_a.e_modul);
            const fit_result fresh = elasticity_.fit(b.x, b.y, key + 1000);
            EXPECT_TRUE(same_number(answer.e_modul, fresh.e_modul));
            EXPECT_TRUE(same_number(answer.contact_point, fresh.contact_point));
        } else {
            EXPECT_EQ(answer.e_modul, fitted_a.e_modul);
            EXPECT_EQ(answer.contact_point, fitted_a.contact_point);
            EXPECT_EQ(answer.fit_x, fitted_a.fit_x);
            EXPECT_EQ(answer.fit_y, fitted_a.fit_y);
        }
    }
}

TEST_F(calculator_elasticity_test, set_force_range_signals_every_models_window) {
    int signalled = 0;
    std::vector<tolvo::sigslot_connection> connections;
    for (const auto& m : models()) {
        model_parameters& p = parameters(m);
        for (auto* property : {&p.reference_force_, &p.data_begin_, &p.data_end_}) {
            connections.push_back(property->value_changed().connect([&](double) { ++signalled; }));
        }
    }
    elasticity_.set_force_range(1e-8);
    EXPECT_EQ(signalled, 15);
    for (const auto& m : models()) {
        SCOPED_TRACE(m.name);
        const model_parameters& p = parameters(m);
        EXPECT_DOUBLE_EQ(p.reference_force_.get_value(), 1e-8);
        EXPECT_DOUBLE_EQ(p.data_begin_.get_value(), 2e-9);
        EXPECT_DOUBLE_EQ(p.data_end_.get_value(), 9e-9);
    }
}

TEST_F(calculator_elasticity_test, model_properties_list_each_models_settings) {
    const auto properties = elasticity_.make_model_properties();
    ASSERT_EQ(properties.size(), models().size());
    for (const auto& m : models()) {
        SCOPED_TRACE(m.name);
        model_parameters& p = parameters(m);
        const bool sphere = m.initial_geometry < 1.0;
        struct expected_entry {
            std::string label;
            std::int32_t prefix;
            calculators_properties_T<double>::property_type* property;
        };
        const std::vector<expected_entry> expected = {
            {"Poisson's Ratio", up::none, &p.poisson_ratio_},
            {sphere ? "Tip Radius" : "Half Angle", sphere ? up::nano : up::none, &p.geometry_},
            // Forces from pN to uN read in the prefix each takes.
            {"Data Begin", up::automatic, &p.data_begin_},
            {"Data End", up::automatic, &p.data_end_},
        };
        const auto& entries = properties.at(m.name);
        ASSERT_EQ(entries.size(), expected.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto* entry = dynamic_cast<const calculators_properties_T<double>*>(entries[i].get());
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->name_, expected[i].label);
            EXPECT_EQ(entry->display_prefix_, expected[i].prefix);
            EXPECT_EQ(entry->property_, expected[i].property);
        }
        EXPECT_EQ(p.name_, m.name);
        EXPECT_EQ(p.poisson_ratio_.get_unit(), "");
        EXPECT_EQ(p.data_begin_.get_unit(), "N");
        EXPECT_EQ(p.geometry_.get_unit(), sphere ? "m" : "\xc2\xb0");
    }
}

TEST_F(calculator_elasticity_test, equal_window_levels_fit_the_rising_part) {
    // The pyramid's model curve lies on every window position, so it shows
    // the window.
    elasticity_.enabled_.set_value(true, true);
    elasticity_.model_.set_value("Pyramidal Regular 4-Sided", true);
    model_parameters& pyramid = elasticity_.pyramidal_regular_four_sided_;
    const auto curve = synthetic_force_curve(contact_model::pyramidal_regular_four_sided, {}, 400);

    struct window_case {
        double begin;
        double end;
        bool rising_part;
    };
    const window_case cases[] = {
        {0.0, 0.0, true},
        {2e-9, 2e-9 + 1e-17, true},  // closer than one double epsilon
        {1e-9, 2e-9, false},
        {std::numeric_limits<double>::quiet_NaN(), 2e-9, false},
    };
    std::uint64_t key = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin);
        pyramid.data_begin_.set_value(c.begin, true);
        pyramid.data_end_.set_value(c.end, true);
        auto x = curve.x;
        auto y = curve.y;
        if (c.rising_part) {
            select_rising_part(x, y);
        } else {
            select_force_window(x, y, c.begin, c.end);
        }
        ASSERT_FALSE(x.empty());
        EXPECT_EQ(elasticity_.fit(curve.x, curve.y, ++key).fit_x, x);
    }
}

TEST_F(calculator_elasticity_test, an_empty_window_gives_no_value_and_no_model_curve) {
    // 15 negative forces whose largest (-2.1) lies below the baseline
    // -3 / 1.5; falling towards the end, so that the contact point lies
    // before the last position and the start modulus is a number. The fit
    // takes no point, so it is no value: its start is not a result.
    std::vector<double> x = {0.0};
    std::vector<double> y = {-3.0};
    for (int i = 1; i < 15; ++i) {
        x.push_back(i * 1e-9);
        y.push_back(-2.1 - 0.05 * (i - 1));
    }
    elasticity_.enabled_.set_value(true, true);
    std::uint64_t key = 0;
    for (const auto& m : models()) {
        SCOPED_TRACE(m.name);
        elasticity_.model_.set_value(m.name, true);
        const auto r = elasticity_.fit(x, y, ++key);
        EXPECT_TRUE(std::isnan(r.e_modul));
        EXPECT_TRUE(std::isnan(r.contact_point));
        EXPECT_TRUE(r.fit_x.empty() && r.fit_y.empty());
    }
}

TEST_F(calculator_elasticity_test, model_curves_are_drawn_on_at_most_half_a_long_window) {
    // Noiseless curves, windowed to n points from 150 nm (index 300) on by
    // levels just at the first and one past the last window force.
    const ozu_test::contact_truth truth;
    elasticity_.enabled_.set_value(true, true);
    std::uint64_t key = 0;
    for (const auto& m : models()) {
        const auto curve = synthetic_force_curve(m.model, truth, 400, 0.0);
        elasticity_.model_.set_value(m.name, true);
        for (const std::size_t n : {std::size_t{20}, std::size_t{21}}) {
            SCOPED_TRACE(m.name + " " + std::to_string(n));
            parameters(m).data_begin_.set_value(curve.y[300], true);
            parameters(m).data_end_.set_value(curve.y[300 + n], true);
            const std::vector<double> window_x(curve.x.begin() + 300, curve.x.begin() + 300 + n);
            const std::vector<double> window_y(curve.y.begin() + 300, curve.y.begin() + 300 + n);
            const std::size_t grid = n <= 20 ? n : n / 2;

            const auto r = elasticity_.fit(curve.x, curve.y, ++key);
            ASSERT_EQ(r.fit_x.size(), r.fit_y.size());
            switch (m.model) {
                case contact_model::pyramidal_regular_four_sided:
                    EXPECT_EQ(r.fit_x, window_x);
                    break;
                case contact_model::jkr: {
                    // Over the window's forces; the grid stops a step short.
                    ASSERT_EQ(r.fit_y.size(), grid);
                    const double step = (window_y.back() - window_y.front()) / static_cast<double>(grid);
                    EXPECT_EQ(r.fit_y.front(), window_y.front());
                    EXPECT_DOUBLE_EQ(r.fit_y.back(), window_y.front() + static_cast<double>(grid - 1) * step);
                    break;
                }
                default:
                    // Over the window's positions, cut before the first force
                    // above the last fitted one.
                    EXPECT_GE(r.fit_x.size(), grid - 1);
                    EXPECT_LE(r.fit_x.size(), grid);
                    EXPECT_GE(r.fit_x.front(), window_x.front());
                    EXPECT_LT(r.fit_x.back(), window_x.back());
                    for (double f : r.fit_y) EXPECT_LE(f, window_y.back());
                    break;
            }
        }
    }

    // A last window force as low as the one in the middle cuts the curves of
    // the force laws there (the pyramid and JKR are not cut).
    for (const auto& m : {models()[0], models()[1], models()[3]}) {
        SCOPED_TRACE(m.name + " lowered");
        auto curve = synthetic_force_curve(m.model, truth, 400, 0.0);
        curve.y[320] = curve.y[310];
        elasticity_.model_.set_value(m.name, true);
        parameters(m).data_begin_.set_value(curve.y[300], true);
        parameters(m).data_end_.set_value(curve.y[321], true);
        const auto r = elasticity_.fit(curve.x, curve.y, ++key);
        ASSERT_FALSE(r.fit_y.empty());
        EXPECT_LT(r.fit_y.size(), 8u);
        for (double f : r.fit_y) EXPECT_LE(f, curve.y[310]);
    }

    // The cone's parabola rises before its vertex too; its curve starts at
    // the vertex even when the window takes in the flat part of the curve.
    const auto cone = synthetic_force_curve(contact_model::sneddon_cone, truth, 400, 0.0);
    elasticity_.model_.set_value("Sneddon Cone", true);
    elasticity_.sneddon_cone_.data_begin_.set_value(-1.0, true);
    elasticity_.sneddon_cone_.data_end_.set_value(cone.y[350], true);
    const auto r = elasticity_.fit(cone.x, cone.y, ++key);
    ASSERT_FALSE(r.fit_y.empty());
    EXPECT_EQ(std::min_element(r.fit_y.begin(), r.fit_y.end()), r.fit_y.begin());
    EXPECT_GT(r.fit_x.front(), cone.x.front());
}

TEST_F(calculator_elasticity_test, positions_missing_or_no_forces_give_no_number_and_nothing_is_kept) {
    elasticity_.enabled_.set_value(true, true);
    const std::vector<double> x = {0.0, 1e-9, 2e-9};
    const std::vector<double> y = {0.0, 1e-9, 2e-9, 3e-9};

    for (const auto& m : models()) {
        SCOPED_TRACE(m.name);
        elasticity_.model_.set_value(m.name, true);
        const auto s = evaluate(x, y, 1);
        EXPECT_TRUE(std::isnan(s.e_modul.value));
        EXPECT_TRUE(std::isnan(s.contact_point.value));
        EXPECT_TRUE(std::isnan(s.indentation_depth.value));
        EXPECT_TRUE(s.e_modul.fit_x.empty() && s.e_modul.fit_y.empty());
    }

    elasticity_.model_.set_value("Hertz", true);
    try {
        elasticity_.fit(x, {}, 1);
        ADD_FAILURE() << "no forces were fitted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }

    // Neither was kept: a whole curve under the same key is fitted.
    const auto curve = synthetic_force_curve(contact_model::hertz, {}, 400);
    EXPECT_NEAR(elasticity_.fit(curve.x, curve.y, 1).e_modul, 1e6, 5e4);
}

TEST_F(calculator_elasticity_test, fits_on_several_threads_survive_settings_changes) {
    elasticity_.enabled_.set_value(true, true);
    const auto curve = synthetic_force_curve(contact_model::hertz, {}, 200);

    std::atomic<bool> fitting{true};
    std::thread toggler([&] {
        for (int i = 0; fitting; ++i) {
            elasticity_.jkr_.poisson_ratio_.set_value(i % 2 == 0 ? 0.3 : 0.5, true);
            if (i % 8 == 0) elasticity_.clear_cache();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> fitters;
    std::vector<std::vector<double>> moduli(3);
    for (std::size_t t = 0; t < moduli.size(); ++t) {
        fitters.emplace_back([&, t] {
            for (std::uint64_t i = 0; i < 8; ++i) {
                const std::uint64_t key = t * 1000 + i;
                moduli[t].push_back(elasticity_.fit(curve.x, curve.y, key).e_modul);
                moduli[t].push_back(elasticity_.fit(curve.x, curve.y, key).e_modul);
            }
        });
    }
    for (auto& f : fitters) f.join();
    fitting = false;
    toggler.join();

    // The Hertz fits do not depend on the JKR settings, cached or not.
    for (const auto& thread_moduli : moduli) {
        for (double e : thread_moduli) EXPECT_DOUBLE_EQ(e, moduli.front().front());
    }
}

}  // namespace

namespace {

// The indentation at which the pyramid's noiseless force reaches `force`.
double pyramid_indentation(const ozu_test::contact_truth& t, double force) {
    const double k = 1.4906 / 2.0 * std::tan(t.half_angle * pi / 180.0) * t.e_modul / (1.0 - t.poisson_ratio * t.poisson_ratio);
    return std::sqrt(force / k);
}

TEST_F(calculator_elasticity_test, the_pyramid_converges_over_the_moduli_and_forces_the_program_measures) {
    // From cells to stiff polymers, and from the gentlest to the strongest
    // push of a cantilever: the fit starts where the curve's data are, so
    // neither a soft sample nor a small force leaves it far off.
    elasticity_.enabled_.set_value(true, true);
    elasticity_.model_.set_value("Pyramidal Regular 4-Sided", true);
    std::uint64_t key = 9000;
    for (const double e_modul : {1e3, 1e5, 1e7, 1e9, 1e10}) {
        for (const double largest_force : {100e-12, 10e-9, 1e-6, 10e-6}) {
            SCOPED_TRACE(std::to_string(e_modul) + " Pa up to " + std::to_string(largest_force) + " N");
            ozu_test::contact_truth truth;
            truth.e_modul = e_modul;
            const double depth = pyramid_indentation(truth, largest_force);
            // Contact at 40 % of the curve, 1 % noise.
            truth.contact_point = depth / 0.6 * 0.4;
            const auto curve = synthetic_force_curve(contact_model::pyramidal_regular_four_sided, truth, 2000, 0.01,
                                                     key, depth / 0.6);
            elasticity_.set_force_range(largest_force);
            const auto r = elasticity_.fit(curve.x, curve.y, ++key);
            EXPECT_TRUE(r.converged);
            EXPECT_NEAR(r.e_modul, e_modul, 0.03 * e_modul);
            EXPECT_NEAR(r.contact_point, truth.contact_point, 0.02 * depth);
        }
    }
}

}  // namespace

namespace {

TEST_F(calculator_elasticity_test, a_curve_below_data_begin_is_fitted_on_its_rising_part) {
    // A soft sample the ramp indents less than the windows were set for:
    // the curve's largest force (5.6 nN) lies below "Data Begin" (8 nN).
    elasticity_.enabled_.set_value(true, true);
    std::uint64_t key = 9500;
    for (const auto& m : {models()[0], models()[3]}) {
        SCOPED_TRACE(m.name);
        elasticity_.model_.set_value(m.name, true);
        ozu_test::contact_truth truth;
        truth.adhesion = 0.1e-9;
        const auto curve = synthetic_force_curve(m.model, truth, 2000, 0.01, 5);
        ASSERT_LT(*std::max_element(curve.y.begin(), curve.y.end()), 8e-9);
        elasticity_.set_force_range(40e-9);
        const auto r = elasticity_.fit(curve.x, curve.y, ++key);
        EXPECT_TRUE(r.converged);
        EXPECT_NEAR(r.e_modul, truth.e_modul, 0.05 * truth.e_modul);
    }
}

}  // namespace
