/*
 * Tests how data_provider_scalar turns force curves into scalar values, one set of five per curve,
 * and announces them. Curves are written into a data_set, pass through a data_provider_xy and
 * reach the scalar provider, whose signals a recorder collects for comparison with exact event
 * lists. Values arrive along two routes: signals from the source, which are checked right after
 * the triggering call, and recalculation or export tasks on the provider's worker, which must be
 * waited for. Elasticity fits sit in a cache reached through the shared calculator properties, so
 * several tests plant or read fits under known keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/spectroscopy/data_provider_scalar.h"
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/util/log.h"
#include "support/decimal_comma_locale.h"
#include "support/force_curve_data_set.h"
#include "support/logged_records.h"
#include "support/physical_scaling.h"
#include "support/read_file.h"
#include "support/synthetic_force_curves.h"
#include "support/temp_dir.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::util::unit;
using phase = data_set::phase;
using signal = data_set::signal;
using channel = data_provider_xy::channel;
using line_physical = data_buffer::data_line_physical;
using physical_type = data_buffer::physical_type;
using ozu_test::disable_tilt_correction;
using ozu_test::elasticity_enabled;
using ozu_test::same_scaling;
using ozu_test::write_curve;

// These texts must match the provider's calculator names character for character, since lookup is
// exact; "minimum" is refused. They also appear spelled out in the expected event lists, so a
// renamed calculator has to be changed in both places.
const std::string minimum = "Minimum";
const std::string slope = "Slope";
const std::string e_modul_name = "Young's Modulus E";
const std::string contact_point_name = "Contact Point";
const std::string indentation_depth = "Indentation Depth";

// The seed tells curves apart: tests that compare lines give each line its own, so a value taken
// from the wrong line shows up as a different number.
ozu_test::force_curve hertz_curve(std::uint64_t seed, double e_modul_pa = 1e6) {
    ozu_test::contact_truth truth;
    truth.e_modul = e_modul_pa;
    return ozu_test::synthetic_force_curve(ozu_test::contact_model::hertz, truth, 128, 0.01, seed);
}

// No force anywhere: the contact-point finder's line has no slope.
ozu_test::force_curve flat_curve() {
    // Only the forces are replaced; the positions stay those of an ordinary curve, so the missing
    // slope is the sole reason why the fit fails.
    ozu_test::force_curve curve = hertz_curve(1);
    std::fill(curve.y.begin(), curve.y.end(), 0.0);
    return curve;
}

// Zero force, one dip to `smallest` (N), then a rise: the curve is cut
// before its last point, its maximum.
ozu_test::force_curve dip_curve(double smallest) {
    // With 16 points the dip is at index 4, indices 5 to 8 are back at zero, and the rise runs
    // from 0.5 at index 9 to 3.5 at index 15. The dip therefore stays inside the part that is
    // evaluated, and `smallest` is the curve's minimum as long as it is negative.
    ozu_test::force_curve curve;
    for (int i = 0; i < 16; ++i) {
        curve.x.push_back(i * 1e-8);
        curve.y.push_back(i == 4 ? smallest : i > 8 ? (i - 8) * 0.5 : 0.0);
    }
    return curve;
}

// The analysis scalar_chain of the workflow over a data set of `lines` lines, the
// tilt correction off so that forces reach the calculators as written.
struct scalar_chain {
    // The channels and the tilt setting are in place before the scalar provider is attached, so
    // the first curve it receives is already unmodified. Both phases get a position and a
    // deflection channel, though a test may write curves for one phase only.
    explicit scalar_chain(std::uint64_t lines) {
        set.resize(lines);
        xy.add_x_channel({phase::forward, signal::z_position});
        xy.add_x_channel({phase::backward, signal::z_position});
        xy.add_y_channel({phase::forward, signal::deflection});
        xy.add_y_channel({phase::backward, signal::deflection});
        disable_tilt_correction(xy);
        scalar.set_source(xy);
    }

    // The order of these members matters: `xy` is constructed from `set`, and destruction runs in
    // reverse, so the scalar provider goes before its source and the source before the data.
    data_set set;
    data_provider_xy xy{set};
    data_provider_scalar scalar;
};

// One emission of the scalar provider (or a report of the progress
// tracker).
struct scalar_event {
    // The signal's name without its trailing underscore, or "progress" for a text of the tracker.
    // Tests select on this string, so it has to agree with the names given in the recorder's
    // constructor.
    std::string kind;
    std::string name;  // calculator name, or the progress text
    std::size_t line = 0;
    double value = 0.0;
    unit value_unit{};
    // For a fit these two hold the y channel; the x channel has its own pair below. Kinds that
    // carry no channel, such as "line_selected", keep the defaults, so checking their phase would
    // be meaningless.
    phase p = phase::forward;
    signal s = signal::deflection;
    void* context = nullptr;
    line_physical x;
    line_physical y;
    phase x_phase = phase::forward;
    signal x_signal = signal::deflection;
};

// Fills in the two texts only; each slot then sets the fields its signal carries and leaves the
// rest at their defaults.
scalar_event make_event(std::string kind, std::string name = {}) {
    scalar_event e;
    e.kind = std::move(kind);
    e.name = std::move(name);
    return e;
}

// Records the nine signals of a provider, and the progress texts when
// asked, from any thread, in the order they arrive.
class scalar_recorder {
public:
    // Connects everything at once, so only what is emitted after construction is seen. Progress is
    // opt-in because tests compare whole event lists, and the additional texts would otherwise
    // have to appear in each of them.
    explicit scalar_recorder(data_provider_scalar& provider, bool with_progress = false) {
        // Builds one slot per signal that has the value signature. The inner lambda copies `this`
        // and the pointer to the string literal, so it stays valid after this factory goes out of
        // scope with the constructor.
        const auto values = [this](const char* kind) {
            return [this, kind](std::size_t line, double value, unit u, phase p, signal s, std::string name,
                                void* context) {
                scalar_event e = make_event(kind, std::move(name));
                e.line = line;
                e.value = value;
                e.value_unit = u;
                e.p = p;
                e.s = s;
                e.context = context;
                add(std::move(e));
            };
        };
        // The same pattern for the two fit signals. The lines are moved into the event, so the
        // recorder keeps the complete model curve together with its scaling for later comparison.
        const auto fits = [this](const char* kind) {
            return [this, kind](std::size_t line, line_physical x, line_physical y, phase xp, signal xs, phase yp,
                                signal ys, std::string name) {
                scalar_event e = make_event(kind, std::move(name));
                e.line = line;
                e.p = yp;
                e.s = ys;
                e.x = std::move(x);
                e.y = std::move(y);
                e.x_phase = xp;
                e.x_signal = xs;
                add(std::move(e));
            };
        };
        // Start and finish carry no line or value. The context pointer is what lets a waiting test
        // recognise its own calculation.
        const auto calculation = [this](const char* kind) {
            return [this, kind](phase p, signal s, std::string name, void* context) {
                scalar_event e = make_event(kind, std::move(name));
                e.p = p;
                e.s = s;
                e.context = context;
                add(std::move(e));
            };
        };
        connections_.push_back(provider.value_updated_.connect(values("value_updated")));
        connections_.push_back(provider.fit_updated_.connect(fits("fit_updated")));
        connections_.push_back(provider.values_reset_.connect([this] { add(make_event("values_reset")); }));
        connections_.push_back(provider.line_selected_.connect([this](std::size_t line) {
            scalar_event e = make_event("line_selected");
            e.line = line;
            add(std::move(e));
        }));
        connections_.push_back(provider.selected_value_.connect(values("selected_value")));
        connections_.push_back(provider.selected_fit_.connect(fits("selected_fit")));
        connections_.push_back(provider.calculation_started_.connect(calculation("calculation_started")));
        connections_.push_back(provider.line_value_.connect(values("line_value")));
        connections_.push_back(provider.calculation_finished_.connect(calculation("calculation_finished")));
        if (with_progress) {
            // The text comes from the shared tracker, not from the provider under test, so it is
            // recorded in the same list and its order relative to the provider's signals can be
            // checked.
            connections_.push_back(kelvora::kvostd::app_framework::app_progress::instance().connect_text(
                [this](const std::string& text) { add(make_event("progress", text)); }));
        }
    }

    // Hands out a copy made under the lock, so callers can go through it while a worker is still
    // adding events.
    std::vector<scalar_event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Events of one kind.
    std::vector<scalar_event> of(const std::string& kind) const {
        std::vector<scalar_event> selected;
        // Runs over the temporary copy that events() returned, which lives until the loop ends.
        // Moving elements out of it leaves the recorded list untouched.
        for (auto& e : events())
            if (e.kind == kind) selected.push_back(std::move(e));
        return selected;
    }

    // "value_updated Minimum", "line_selected", "progress [33%] ..." ...
    std::vector<std::string> summary() const {
        // An event without a name gives its kind alone. That is why a progress item that ends with
        // an empty text shows up as a bare "progress" in the expected lists.
        std::vector<std::string> texts;
        for (const auto& e : events()) texts.push_back(e.name.empty() ? e.kind : e.kind + " " + e.name);
        return texts;
    }

    // Also restarts the counting of both wait functions, as they look only at what is stored. Call
    // it when no earlier task is still emitting, or late events will land in the new list.
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Waits until `count` calculations have finished with this context.
    bool wait_for_finished(void* context, std::size_t count = 1) {
        // The condition is checked before the first sleep, so a calculation that finished before
        // this call counts too. `count` is a total since the last clear(), not a number of further
        // calculations: after three posts with one tag, the third is awaited with 3. Returns false
        // after 120 seconds, so a hanging worker becomes a test failure.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] {
            return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const scalar_event& e) {
                       return e.kind == "calculation_finished" && e.context == context;
                   })) >= count;
        });
    }

    // Waits until at least `count` events have arrived: a worker finishes
    // its progress item only after it has announced the finished calculation.
    bool wait_for_events(std::size_t count) {
        // Here too the count is a total since the last clear(), over all kinds, so a caller has to
        // know the full length of the list it expects.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return events_.size() >= count; });
    }

private:
    // Runs on whichever thread emits the signal. The event is stored under the same mutex the
    // waiting functions hold while checking, so no wake-up is lost between their check and their
    // sleep.
    void add(scalar_event e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<scalar_event> events_;
    // Declared last and therefore destroyed first, while the mutex and the list that the slots use
    // still exist.
    std::vector<tolvo::sigslot_connection> connections_;
};

// Tasks run in posting order: once a recalculation posted after other tasks
// has finished, they have ended too.
int barrier_tag = 0;
// The barrier's own events are recorded as well, so a list read afterwards has extra entries at
// its end. A second barrier on the same recorder needs a clear() in between; otherwise the first
// one's finish satisfies the wait at once.
bool wait_for_tasks(data_provider_scalar& provider, scalar_recorder& seen) {
    provider.recalculate(phase::forward, signal::deflection, minimum, &barrier_tag);
    return seen.wait_for_finished(&barrier_tag);
}

// The measured lines of the last curve the XY provider published.
struct measured_curve {
    line_physical x;
    line_physical y;
};

// Covers the three ways the source can publish a curve. Each uses its own value signal, and only
// the changed and selected paths publish a model curve.
TEST(DataProviderScalar, EveryPublishedCurveIsEvaluatedByTheFiveCalculatorsInOrder) {
    using signal_type = data_provider_xy::signal_type;
    // One way of publishing, with the exact event list it must produce.
    struct path_case {
        signal_type type;
        bool elasticity;
        std::vector<std::string> expected;
    };
    const path_case cases[] = {
        {signal_type::changed,
         true,
         {"value_updated Minimum", "value_updated Slope", "value_updated Young's Modulus E",
          "fit_updated Young's Modulus E", "value_updated Contact Point", "value_updated Indentation Depth"}},
        // The disabled elasticity calculator gives zeros without a model
        // curve.
        {signal_type::changed,
         false,
         {"value_updated Minimum", "value_updated Slope", "value_updated Young's Modulus E",
          "value_updated Contact Point", "value_updated Indentation Depth"}},
        {signal_type::selected,
         true,
         {"line_selected", "selected_value Minimum", "selected_value Slope", "selected_value Young's Modulus E",
          "selected_fit Young's Modulus E", "selected_value Contact Point", "selected_value Indentation Depth"}},
        {signal_type::completed,
         true,
         {"line_value Minimum", "line_value Slope", "line_value Young's Modulus E", "line_value Contact Point",
          "line_value Indentation Depth"}},
    };
    // One unit per calculator, in evaluation order. Fit events do not consume an entry, which is
    // why the index below advances only on values.
    const std::vector<std::int32_t> units = {unit::newton, unit::newton_per_meter, unit::pascal, unit::meter,
                                             unit::meter};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal type " << static_cast<int>(c.type) << ", elasticity "
                                        << c.elasticity);
        elasticity_enabled guard(c.elasticity);
        scalar_chain f(5);
        // Written without notification, so that the explicit update below is the only thing that
        // triggers an evaluation.
        write_curve(f.set, 3, phase::backward, hertz_curve(3), false);
        measured_curve measured;
        // One slot serves all three signals because a case fires only the one for its type. It
        // keeps the published line, including its scaling, as the reference for the checks.
        const auto keep = [&](std::size_t, line_physical x, line_physical y, channel, channel) {
            measured = {std::move(x), std::move(y)};
        };
        auto a = f.xy.curve_changed_.connect(keep);
        auto b = f.xy.curve_selected_.connect(keep);
        auto d = f.xy.curve_completed_.connect(keep);
        scalar_recorder seen(f.scalar);

        // The events are read straight after this call with no waiting, so the test also depends
        // on the curve being evaluated before the call returns.
        f.xy.calc_update_line(3, {phase::backward, signal::z_position}, {phase::backward, signal::deflection}, c.type);

        ASSERT_EQ(seen.summary(), c.expected);
        std::size_t value_index = 0;
        for (const auto& e : seen.events()) {
            EXPECT_EQ(e.line, 3u);
            // This event carries just a line; its phase is still the default forward and would
            // fail the backward check below.
            if (e.kind == "line_selected") continue;
            EXPECT_EQ(e.p, phase::backward);
            EXPECT_EQ(e.s, signal::deflection);
            if (e.kind.find("fit") != std::string::npos) {
                EXPECT_EQ(e.x_phase, phase::backward);
                EXPECT_EQ(e.x_signal, signal::z_position);
                ASSERT_FALSE(e.x.data_.empty());
                EXPECT_EQ(e.x.data_.size(), e.y.data_.size());
                // Drawn over the measured curve, so scaled like it.
                EXPECT_TRUE(same_scaling(e.x.physical_, measured.x.physical_));
                EXPECT_TRUE(same_scaling(e.y.physical_, measured.y.physical_));
                continue;
            }
            // A context belongs to a requested recalculation; values caused by the source have
            // none.
            EXPECT_EQ(e.context, nullptr);
            EXPECT_EQ(e.value_unit.type_, units.at(value_index++)) << e.name;
        }
        const auto values = seen.events();
        // On the selected path entry 0 is "line_selected", so the first value, Minimum, is at
        // index 1.
        const auto first_value = values[c.type == signal_type::selected ? 1 : 0];
        // Minimum is reported with its sign turned: a smallest force of -2 N gives 2. The
        // comparison is exact because nothing but the sign changes.
        EXPECT_EQ(first_value.value, -*std::min_element(measured.y.data_.begin(), measured.y.data_.end()));
        if (c.elasticity) {
            // The fit event has the same name but its value field is still 0, so the kind has to
            // be checked as well.
            const auto modulus = std::find_if(values.begin(), values.end(), [](const scalar_event& e) {
                return e.name == e_modul_name && e.kind.find("value") != std::string::npos;
            });
            ASSERT_NE(modulus, values.end());
            // The curve was generated with a modulus of 1e6 Pa; the bounds allow a factor of ten
            // either way, which tells a real fit from a zero or a wrong scale without testing its
            // precision.
            EXPECT_GT(modulus->value, 1e5);
            EXPECT_LT(modulus->value, 1e7);
        }
    }
}

// Works by planting a foreign fit in the cache and watching which operations still return it.
TEST(DataProviderScalar, OnlyChangedCurvesAndResetsRenewTheCachedFits) {
    elasticity_enabled guard;
    // A fit made through this object is visible to the provider's elasticity calculator, which is
    // what makes planting and reading cache entries possible.
    auto& elasticity = calculator_elasticity::shared_properties();
    scalar_chain f(10);
    write_curve(f.set, 7, phase::backward, hertz_curve(7), false);
    scalar_recorder seen(f.scalar);
    const channel x{phase::backward, signal::z_position};
    const channel y{phase::backward, signal::deflection};
    // Curves of the signal paths are kept per phase apart by 2^18.
    const std::uint64_t key = 262144 + 7;

    // A stiffer curve fitted beforehand under the same key stands in for
    // the curve of line 7 until something clears the cache.
    const ozu_test::force_curve stand_in = hertz_curve(99, 5e6);
    const double stand_in_modulus = elasticity.fit(stand_in.x, stand_in.y, key).e_modul;
    ASSERT_GT(stand_in_modulus, 1e6);

    // Neither selecting nor completing a line says its data changed, so both must reuse the stored
    // fit, even though it belongs to another curve.
    f.xy.calc_update_line(7, x, y, data_provider_xy::signal_type::selected);
    f.xy.calc_update_line(7, x, y, data_provider_xy::signal_type::completed);
    const auto kept = seen.events();
    for (const char* kind : {"selected_value", "line_value"}) {
        const auto it = std::find_if(kept.begin(), kept.end(),
                                     [&](const scalar_event& e) { return e.kind == kind && e.name == e_modul_name; });
        ASSERT_NE(it, kept.end()) << kind;
        EXPECT_EQ(it->value, stand_in_modulus) << kind;
    }

    // Written with notification: the curve of line 7 is fitted and cached.
    seen.clear();
    write_curve(f.set, 7, phase::backward, hertz_curve(7), true);
    const auto changed = seen.of("value_updated");
    ASSERT_EQ(changed.size(), 5u);
    // Index 2 is the modulus, the third calculator after Minimum and Slope.
    const double modulus = changed[2].value;
    EXPECT_NE(modulus, stand_in_modulus);
    EXPECT_LT(modulus, 2e6);
    EXPECT_EQ(elasticity.fit(stand_in.x, stand_in.y, key).e_modul, modulus);

    seen.clear();
    f.set.notify_reset();
    EXPECT_EQ(seen.summary(), (std::vector<std::string>{"values_reset"}));
    EXPECT_EQ(elasticity.fit(stand_in.x, stand_in.y, key).e_modul, stand_in_modulus);
}

// The flat curve is placed between two good ones, so a skipped or shifted line would be noticed on
// either side.
TEST(DataProviderScalar, ACurveWithoutContactPointPublishesNoValueForItsFitAndExportsAnEmptyLine) {
    elasticity_enabled guard;
    ozu_test::temp_dir dir;
    scalar_chain f(3);
    write_curve(f.set, 0, phase::forward, hertz_curve(10), false);
    write_curve(f.set, 2, phase::forward, hertz_curve(12), false);
    scalar_recorder seen(f.scalar, true);

    // The changed, selected and completed paths of the flat line 1: every
    // calculator is heard from, the fit's three with no value (NaN), so
    // that a view shows the curve has none; no model curve.
    write_curve(f.set, 1, phase::forward, flat_curve(), true);
    f.scalar.select_line(1);
    f.set.notify_line_complete(1);
    const std::vector<std::string> all = {minimum, slope, e_modul_name, contact_point_name, indentation_depth};
    for (const char* kind : {"value_updated", "selected_value", "line_value"}) {
        std::vector<std::string> names;
        for (const auto& e : seen.of(kind)) {
            // Only forward curves were written; whatever the other phase reports is not part of
            // the comparison.
            if (e.p != phase::forward) continue;
            names.push_back(e.name);
            // Minimum and Slope do not depend on a contact point and give a number even for zero
            // force. The other three come from the fit and are NaN.
            const bool finite = e.name == minimum || e.name == slope;
            EXPECT_EQ(std::isfinite(e.value), finite) << kind << " " << e.name << " " << e.value;
        }
        EXPECT_EQ(names, all) << kind;
    }
    EXPECT_TRUE(seen.of("fit_updated").empty());
    EXPECT_TRUE(seen.of("selected_fit").empty());

    // Recalculated, the flat line reports no value in its place.
    seen.clear();
    int tag = 0;
    f.scalar.recalculate(phase::forward, signal::deflection, contact_point_name, &tag);
    ASSERT_TRUE(seen.wait_for_finished(&tag));
    // Ten is the length of the list below: the opening progress and the start, three pairs of
    // value and progress, the finish and the closing empty progress. The finish is only the ninth,
    // so waiting for it alone could miss the last.
    ASSERT_TRUE(seen.wait_for_events(10));
    const std::string item = "Force Curve Analysis: Running: Contact Point";
    EXPECT_EQ(seen.summary(),
              (std::vector<std::string>{"progress [0%] " + item, "calculation_started Contact Point",
                                        "line_value Contact Point", "progress [33%] " + item,
                                        "line_value Contact Point", "progress [66%] " + item,
                                        "line_value Contact Point", "progress [100%] " + item,
                                        "calculation_finished Contact Point", "progress"}));
    const auto values = seen.of("line_value");
    ASSERT_EQ(values.size(), 3u);
    // The values arrive in line order, so the index is the line: 0 and 2 are the good curves, 1 is
    // the flat one.
    EXPECT_TRUE(std::isfinite(values[0].value));
    EXPECT_TRUE(std::isnan(values[1].value));
    EXPECT_TRUE(std::isfinite(values[2].value));

    // Exported, it keeps its line, empty, so that line k is curve k.
    for (const auto& name : {minimum, slope, e_modul_name, contact_point_name, indentation_depth}) {
        // Each file is named after its calculator. The exports are only queued here; the files may
        // be read once the barrier below has finished.
        f.scalar.export_csv((dir / name).string(), phase::forward, signal::deflection, name);
    }
    ASSERT_TRUE(wait_for_tasks(f.scalar, seen));
    for (const auto& name : {minimum, slope, e_modul_name, contact_point_name, indentation_depth}) {
        const std::string text = ozu_test::read_file(dir / name);
        // Three line ends for three curves, with or without a value.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << name << ": " << text;
        const bool all_values = name == minimum || name == slope;
        // The flat curve is in the middle, so its empty line appears as two line ends in a row.
        // This check would not find an empty first line.
        EXPECT_EQ(text.find("\n\n") == std::string::npos, all_values) << name << ": " << text;
    }
    // The values of the export are those of the recalculation.
    std::ostringstream expected;
    // The expected text uses the stream's default precision in the classic locale; an export with
    // more digits or a different decimal separator would not match.
    expected.imbue(std::locale::classic());
    expected << values[0].value << "\n\n" << values[2].value << '\n';
    EXPECT_EQ(ozu_test::read_file(dir / contact_point_name), expected.str());
}

// Recalculation spaces its cache keys by the number of lines, unlike the signal paths with their
// fixed distance of 2^18. The same curve can therefore be cached under two keys.
TEST(DataProviderScalar, RecalculationKeysEachCurveByPhaseAndLineCount) {
    elasticity_enabled guard;
    auto& elasticity = calculator_elasticity::shared_properties();
    constexpr std::uint64_t lines = 100;
    scalar_chain f(lines);
    // Seeds 1000 to 1099 give a hundred different curves, so that a fit stored under a neighbour's
    // key can be told apart.
    for (std::uint64_t line = 0; line < lines; ++line)
        write_curve(f.set, line, phase::backward, hertz_curve(1000 + line), false);
    scalar_recorder seen(f.scalar);

    int context = 0;
    f.scalar.recalculate(phase::backward, signal::deflection, e_modul_name, &context);
    ASSERT_TRUE(seen.wait_for_finished(&context));

    const auto events = seen.events();
    // One start, a hundred values and one finish. The list holds no progress texts, since this
    // recorder did not ask for them.
    ASSERT_EQ(events.size(), lines + 2);
    EXPECT_EQ(events.front().kind, "calculation_started");
    EXPECT_EQ(events.back().kind, "calculation_finished");
    for (const auto* e : {&events.front(), &events.back()}) {
        EXPECT_EQ(e->p, phase::backward);
        EXPECT_EQ(e->s, signal::deflection);
        EXPECT_EQ(e->name, e_modul_name);
        EXPECT_EQ(e->context, &context);
    }
    // Any curve under the key phase * line count + line gives that line's
    // cached fit: line 50 of backward is 150.
    const ozu_test::force_curve other = hertz_curve(1, 5e6);
    for (std::uint64_t line = 0; line < lines; ++line) {
        // Shifted by one because entry 0 is the start of the calculation.
        const scalar_event& e = events[1 + line];
        ASSERT_EQ(e.kind, "line_value");
        ASSERT_EQ(e.line, line);
        EXPECT_EQ(e.p, phase::backward);
        EXPECT_EQ(e.context, &context);
        EXPECT_EQ(e.value_unit.type_, unit::pascal);
        // The other curve has a modulus of 5e6, so a key that was not cached would be fitted
        // afresh and return a clearly different number.
        ASSERT_EQ(elasticity.fit(other.x, other.y, lines + line).e_modul, e.value) << line;
    }
    // Without this check, equal neighbours would let a key that is off by one pass the loop above.
    EXPECT_NE(events[1 + 50].value, events[1 + 49].value);
    EXPECT_NE(events[1 + 50].value, events[1 + 51].value);
}

TEST(DataProviderScalar, TheEndOfLoadingFinishesEveryPhaseSignalAndCalculator) {
    scalar_chain f(2);
    scalar_recorder seen(f.scalar);

    // No curve has been written; the finish signals are announced for each combination regardless,
    // and before this call returns.
    f.set.notify_data_complete();

    const auto finished = seen.of("calculation_finished");
    // 4 phases times 2 signals times 5 calculators.
    ASSERT_EQ(finished.size(), 40u);
    const auto names = f.scalar.calculator_names();
    EXPECT_EQ(names, (std::vector<std::string>{minimum, slope, e_modul_name, contact_point_name, indentation_depth}));
    // Running index into the flat list. The nesting of the loops is itself the expected order:
    // phase outermost, then signal, then calculator.
    std::size_t i = 0;
    for (std::int32_t p = 0; p < 4; ++p) {
        for (std::int32_t s = 0; s < 2; ++s) {
            for (const auto& name : names) {
                const scalar_event& e = finished[i++];
                EXPECT_EQ(static_cast<std::int32_t>(e.p), p);
                EXPECT_EQ(static_cast<std::int32_t>(e.s), s);
                EXPECT_EQ(e.name, name);
                EXPECT_EQ(e.context, nullptr);
            }
        }
    }
    // The provider lists only the two phases that have channels, although the finish was announced
    // for four.
    EXPECT_EQ(f.scalar.phases(), (std::vector<phase>{phase::forward, phase::backward}));
}

// Three curves whose smallest forces are -1.5, -2 and -1e-07 N, exported
// as "Minimum".
void export_minima_of_three_curves() {
    ozu_test::temp_dir dir;
    scalar_chain f(3);
    // The three values cover a fraction, a whole number and one small enough to be written with an
    // exponent.
    write_curve(f.set, 0, phase::backward, dip_curve(-1.5), false);
    write_curve(f.set, 1, phase::backward, dip_curve(-2.0), false);
    write_curve(f.set, 2, phase::backward, dip_curve(-1e-07), false);
    scalar_recorder seen(f.scalar, true);

    // The signal argument plays no part.
    f.scalar.export_csv((dir / "minimum.csv").string(), phase::backward, signal::z_position, minimum);
    // ASSERT needs a function returning void and leaves only this helper when it fails, not the
    // test that called it.
    ASSERT_TRUE(wait_for_tasks(f.scalar, seen));

    // The signs are turned, so -1.5 N is exported as 1.5, and each value takes the shortest
    // default form: "2" has no decimals.
    EXPECT_EQ(ozu_test::read_file(dir / "minimum.csv"), "1.5\n2\n1e-07\n");
    const std::string item = "Exporting Colormap Data to CSV: Minimum";
    const auto texts = seen.summary();
    ASSERT_GE(texts.size(), 5u);
    // Only the first five entries belong to the export; the barrier's recalculation adds its own
    // behind them. Percentages are cut, not rounded: two of three lines are 66%.
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5),
              (std::vector<std::string>{"progress [0%] " + item, "progress [33%] " + item, "progress [66%] " + item,
                                        "progress [100%] " + item, "progress"}));
}

TEST(DataProviderScalar, ExportWritesOneFiniteValuePerLine) {
    export_minima_of_three_curves();
}

// Output that followed the locale would contain 1,5 instead of 1.5. The same helper is run again,
// so the file must be identical to that of the plain test.
TEST(DataProviderScalar, ExportIgnoresADecimalCommaLocale) {
    OZU_WITH_DECIMAL_COMMA_LOCALE(guard);
    export_minima_of_three_curves();
}

TEST(DataProviderScalar, WithoutLinesARecalculationOnlyStartsAndFinishesAndTheExportIsEmpty) {
    ozu_test::temp_dir dir;
    scalar_chain f(0);
    scalar_recorder seen(f.scalar);

    int context = 0;
    // Posted before the recalculation, so waiting for the latter also guarantees that the file is
    // complete.
    f.scalar.export_csv((dir / "empty.csv").string(), phase::forward, signal::deflection, slope);
    f.scalar.recalculate(phase::forward, signal::deflection, slope, &context);
    ASSERT_TRUE(seen.wait_for_finished(&context));

    EXPECT_EQ(seen.summary(), (std::vector<std::string>{"calculation_started Slope", "calculation_finished Slope"}));
    // An empty measurement still creates its file, whereas an export that fails on an unknown name
    // leaves none.
    ASSERT_TRUE(std::filesystem::exists(dir / "empty.csv"));
    EXPECT_EQ(ozu_test::read_file(dir / "empty.csv"), "");
}

TEST(DataProviderScalar, UnknownNamesAreRefusedAndTheWorkerGoesOn) {
    ozu_test::temp_dir dir;
    scalar_chain f(2);
    write_curve(f.set, 0, phase::forward, dip_curve(-1.0), false);
    write_curve(f.set, 1, phase::forward, dip_curve(-3.0), false);
    scalar_recorder seen(f.scalar, true);

    // Names compare exactly, case included.
    const auto thrown = ozu_test::records_logged_while("kvostd", log_level::error, [&] {
        try {
            // Differs from the real name only in its first letter.
            f.scalar.calculator_by_name("minimum");
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unknown calculator name");
        }
    });
    ASSERT_EQ(thrown.size(), 1u);
    // rfind with position 0 tests for a prefix. The throw itself is logged as "Exception - " under
    // "kvostd", the worker's handler logs "Exception: " under its own name, and the two tests of
    // the log are kept apart by that.
    EXPECT_EQ(thrown[0].message.rfind("Exception - ", 0), 0u) << thrown[0].message;
    // Repeated lookups must return the same object, not a fresh calculator each time.
    EXPECT_EQ(&f.scalar.calculator_by_name(minimum), &f.scalar.calculator_by_name(minimum));
    EXPECT_EQ(f.scalar.calculator_by_name(indentation_depth).name(), indentation_depth);

    int context = 0;
    const auto logged = ozu_test::records_logged_while("data_provider_scalar", log_level::error, [&] {
        // Two tasks that must fail, then one that must succeed. All recalculations share a
        // context, yet a single finish is enough to wait for, because the refused one never
        // announces any.
        f.scalar.recalculate(phase::forward, signal::deflection, "minimum", &context);
        f.scalar.export_csv((dir / "unknown.csv").string(), phase::forward, signal::deflection, "minimum");
        f.scalar.recalculate(phase::forward, signal::deflection, minimum, &context);
        ASSERT_TRUE(seen.wait_for_finished(&context));
    });

    // One record each for the refused recalculation and the refused export; the valid task adds
    // none.
    ASSERT_EQ(logged.size(), 2u);
    for (const auto& record : logged) {
        EXPECT_EQ(record.message.rfind("Exception: ", 0), 0u) << record.message;
        EXPECT_NE(record.message.find("Unknown calculator name"), std::string::npos) << record.message;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "unknown.csv"));
    // Two events from the failed recalculation and eight from the valid one; the failed export
    // contributes nothing.
    ASSERT_TRUE(seen.wait_for_events(10));
    // The failed recalculation started nothing and finished its progress
    // item; the export failed before it had one; the next task ran in full.
    const std::string failed = "progress [0%] Force Curve Analysis: Running: minimum";
    const std::string item = "progress [50%] Force Curve Analysis: Running: Minimum";
    EXPECT_EQ(seen.summary(),
              (std::vector<std::string>{failed, "progress", "progress [0%] Force Curve Analysis: Running: Minimum",
                                        "calculation_started Minimum", "line_value Minimum", item, "line_value Minimum",
                                        "progress [100%] Force Curve Analysis: Running: Minimum",
                                        "calculation_finished Minimum", "progress"}));
}

TEST(DataProviderScalar, WithoutASourceSelectingDoesNothingAndTasksAreRefused) {
    data_provider_scalar provider;
    scalar_recorder seen(provider);
    // Must not even announce "line_selected"; the empty event list at the end covers this call
    // too.
    provider.select_line(3);

    int context = 0;
    const auto logged = ozu_test::records_logged_while("data_provider_scalar", log_level::error, [&] {
        // records_logged_while hands over its records only after the lambda has returned, so a
        // second collector is needed inside it to notice when the worker has logged its failure.
        ozu_test::log_record_collector arrived;
        auto connection = kelvora::kvostd::util::connect_log_records(arrived.slot());
        provider.recalculate(phase::forward, signal::deflection, minimum, &context);
        // Nothing else tells that the task has ended; the throw site logs
        // under "kvostd" before the worker's handler does.
        const auto handled = [&] {
            const auto records = arrived.records();
            return std::any_of(records.begin(), records.end(),
                               [](const auto& r) { return r.logger_name == "data_provider_scalar"; });
        };
        // Polls for at most 6000 times 10 ms, one minute. If the record never arrives, the size
        // check below fails instead of the test hanging.
        for (int i = 0; i < 6000 && !handled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });

    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message.rfind("Exception: ", 0), 0u) << logged[0].message;
    EXPECT_NE(logged[0].message.find("No source set"), std::string::npos) << logged[0].message;
    // A refused task leaves no trace in the signals, neither a start nor a finish, so callers
    // cannot wait for it by context.
    EXPECT_TRUE(seen.events().empty());
}

// Set while a slot of the test selects a line, so that the selection it
// causes does not select again.
thread_local bool selecting_from_slot = false;

// The workflow's producer writes and completes lines while a view keeps
// selecting lines (and re-selects from its slot of selected_value_) and asks
// for recalculations: every task ends, nothing deadlocks, and the values of
// the changed curves match those of a recalculation afterwards.
TEST(DataProviderScalarThreads, RecalculationsRunWhileLinesArriveAndSlotsSelectLines) {
    elasticity_enabled guard;
    constexpr std::uint64_t lines = 40;
    scalar_chain f(lines);
    std::vector<ozu_test::force_curve> curves;
    // Prepared before the producer starts, so the thread only reads this vector and no lock is
    // needed for it.
    for (std::uint64_t line = 0; line < lines; ++line) curves.push_back(hertz_curve(2000 + line));
    scalar_recorder seen(f.scalar);
    std::atomic<int> reselected{0};
    // Selects again from inside a slot, on the thread that is emitting. This can only work if the
    // provider does not hold a non-recursive lock while it calls its slots.
    auto reselect =
        f.scalar.selected_value_.connect([&](std::size_t line, double, unit, phase p, signal, std::string name, void*) {
            if (selecting_from_slot || name != minimum || p != phase::forward || line == 0) return;
            selecting_from_slot = true;
            f.scalar.select_line(line - 1);
            selecting_from_slot = false;
            ++reselected;
        });

    // The producer announces the line it writes as the current one; while
    // loading, only the lines before it are offered for reading.
    f.set.set_loading(true);
    std::atomic<bool> produced{false};
    // Writes both phases before completing a line, so a completed line has both of its curves.
    std::thread producer([&] {
        for (std::uint64_t line = 0; line < lines; ++line) {
            write_curve(f.set, line, phase::forward, curves[line], true);
            write_curve(f.set, line, phase::backward, curves[line], true);
            f.set.notify_line_complete(line);
        }
        // Set after the last line, so once the main loop sees it, all lines have been written and
        // announced.
        produced = true;
    });

    int tag = 0;
    std::size_t posted = 0;
    bool ended = true;
    // Under load the producer can finish before any selection lands on a
    // written line; the loop then goes on until a slot has re-selected.
    while (ended && (!produced || (reselected == 0 && posted < 2000))) {
        // Each round posts one recalculation and waits until as many have finished as were posted,
        // since the events are never cleared in the loop. A timeout makes `ended` false and stops
        // it.
        f.scalar.recalculate(phase::backward, signal::deflection, e_modul_name, &tag);
        ++posted;
        const std::uint64_t current = f.set.current_line();
        // Takes the line before the one being written, as that one may be incomplete. At 0 there
        // is none, and the subtraction would wrap.
        if (current > 0) f.scalar.select_line(current - 1);
        ended = seen.wait_for_finished(&tag, posted);
    }
    // Join before the assertion: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    producer.join();
    ASSERT_TRUE(ended) << "a recalculation did not end";
    f.set.set_loading(false);
    EXPECT_GT(reselected.load(), 0);

    // Every line's values arrived once per phase and calculator.
    const auto changed = seen.of("value_updated");
    // 40 lines, 2 phases and 5 calculators make 400 values. Selections and recalculations use
    // other signals and do not disturb this count.
    EXPECT_EQ(changed.size(), lines * 2 * 5);
    // NaN is unequal to everything, itself included, so a line whose modulus never arrived fails
    // the final comparison instead of matching by chance.
    std::vector<double> changed_moduli(lines, std::nan(""));
    for (const auto& e : changed)
        if (e.name == e_modul_name && e.p == phase::backward) changed_moduli[e.line] = e.value;

    // A recalculation of the whole measurement agrees with them.
    seen.clear();
    // The earlier rounds have left fits under the recalculation's keys. Without clearing them the
    // comparison would read stored results instead of fitting the finished data.
    calculator_elasticity::shared_properties().clear_cache();
    int final_tag = 0;
    f.scalar.recalculate(phase::backward, signal::deflection, e_modul_name, &final_tag);
    ASSERT_TRUE(seen.wait_for_finished(&final_tag));
    const auto recalculated = seen.of("line_value");
    ASSERT_EQ(recalculated.size(), lines);
    // Exact equality is expected: the same curve must give the same fit, whichever thread computed
    // it.
    for (const auto& e : recalculated) EXPECT_EQ(e.value, changed_moduli[e.line]) << e.line;
}

// Providers come and go while their source publishes curves on another
// thread and a recalculation runs on their worker: a handler either
// completes before the provider goes or never starts.
TEST(DataProviderScalarThreads, DestroyingAProviderWhileItsSourceEmitsFromAnotherThread) {
    constexpr std::uint64_t lines = 8;
    scalar_chain f(lines);
    // Written up front without notification; from then on the source thread only publishes these
    // lines and never changes them.
    for (std::uint64_t line = 0; line < lines; ++line)
        write_curve(f.set, line, phase::forward, hertz_curve(3000 + line), false);

    std::atomic<bool> stop{false};
    std::thread source([&] {
        for (std::uint64_t i = 0; !stop; ++i)
            f.xy.calc_update_line(i % lines, {phase::forward, signal::z_position}, {phase::forward, signal::deflection},
                                  data_provider_xy::signal_type::changed);
    });

    for (int round = 0; round < 40; ++round) {
        // Held by pointer so that the round decides exactly when the provider is destroyed.
        auto provider = std::make_unique<data_provider_scalar>();
        std::mutex heard_mutex;
        std::condition_variable heard_changed;
        int heard = 0;
        // Connected before the source is set, so the first curve that arrives is already counted.
        // Only changed curves use this signal; the values of the recalculation are not counted.
        auto counting =
            provider->value_updated_.connect([&](std::size_t, double, unit, phase, signal, std::string, void*) {
                std::lock_guard lock(heard_mutex);
                ++heard;
                heard_changed.notify_all();
            });
        provider->set_source(f.xy);
        provider->recalculate(phase::forward, signal::deflection, slope, nullptr);
        {
            std::unique_lock lock(heard_mutex);
            // The threshold cycles through 0, 5 and 10 values. At 0 the provider may go before it
            // has handled anything, at 5 after about one curve and at 10 after about two, which
            // varies the moment of destruction.
            ASSERT_TRUE(
                heard_changed.wait_for(lock, std::chrono::seconds(60), [&] { return heard >= 5 * (round % 3); }));
        }
        // Must happen before the scope ends. The provider is declared first and would otherwise be
        // destroyed last, after the mutex, condition variable and counter that its slot refers to.
        provider.reset();
    }
    stop = true;
    // The thread uses `f` and `stop` by reference, so it has to end before they go out of scope.
    source.join();
}

}  // namespace
