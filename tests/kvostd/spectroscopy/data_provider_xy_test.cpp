/*
 * Tests how data_provider_xy turns raw z position and deflection lines of a data_set into
 * separation and force curves, publishes them through its signals and exports them to CSV. Helpers
 * build synthetic ramps and write them with or without notification, xy_recorder collects what is
 * emitted, and the tests compare that with what curve() returns on request. A recorder sees just
 * what happens after it is attached, so several tests fill the set silently first. Exports are
 * waited for through their progress, and the last test compares a threaded run with a
 * single-threaded one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "kvostd/spectroscopy/data_provider_xy.h"
#include "kvostd/spectroscopy/data_set.h"
#include "kvostd/spectroscopy/write_columns_csv.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"
#include "support/physical_scaling.h"
#include "support/progress_watch.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

using namespace kelvora::kvostd::spectroscopy;
using kelvora::kvostd::util::unit;
using phase = data_set::phase;
using signal = data_set::signal;
using channel = data_provider_xy::channel;
using line_physical = data_buffer::data_line_physical;
using physical_type = data_buffer::physical_type;
using ozu_test::progress_watch;
using ozu_test::same_scaling;

// Samples 0 to 39 are free of contact and 40 to 63 bend the cantilever. Evaluated curves lose
// their last sample, so they hold 63 values.
constexpr std::size_t samples_per_line = 64;
constexpr std::size_t contact_sample = 40;

// Approach curve of one line: the piezo moves at constant speed, the
// cantilever rests (with a slight tilt) until contact, then bends.
std::vector<std::int32_t> z_samples(std::uint64_t line) {
    std::vector<std::int32_t> raw(samples_per_line);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::int32_t>(std::int64_t{std::numeric_limits<std::int32_t>::min()} +
                                           static_cast<std::int64_t>(i) * 60'000'000 +
                                           static_cast<std::int64_t>(line) * 1'000);
    return raw;
}

std::vector<std::int32_t> deflection_samples(std::uint64_t line) {
    std::vector<std::int32_t> raw(samples_per_line);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The index is unsigned, so the subtraction may only run from contact on; before it the
        // difference would wrap to a huge value.
        const std::int64_t bend = i < contact_sample ? 0 : static_cast<std::int64_t>(i - contact_sample) * 50'000'000;
        raw[i] = static_cast<std::int32_t>(bend + static_cast<std::int64_t>(i) * 100'000 +
                                           static_cast<std::int64_t>(line) * 100'000);
    }
    return raw;
}

// A line as its phase stores it: the backward ramp in time order, from its
// force maximum back out of contact.
std::vector<std::int32_t> stored_samples(std::uint64_t line, phase p, signal s) {
    auto raw = s == signal::deflection ? deflection_samples(line) : z_samples(line);
    // Sample 0 of a stored backward line is therefore sample 63 of the forward one, and the
    // provider has to turn the line round again to get the same curve.
    if (p == phase::backward) std::reverse(raw.begin(), raw.end());
    return raw;
}

// Minimum, range and unit: z spans 0 to 2e-6 m, deflection -1 to 1 V. The unit of the deflection
// decides how it is converted to force.
const physical_type z_scaling{0.0, 2e-6, unit{unit::meter}};
const physical_type deflection_scaling{-1.0, 2.0, unit{unit::volt}};

// Pairs z position as x with deflection as y for both ramps. The tests expect forward ahead of
// backward, both in the emissions and in the exported columns.
void configure_workflow(data_provider_xy& provider) {
    provider.add_x_channel({phase::forward, signal::z_position});
    provider.add_x_channel({phase::backward, signal::z_position});
    provider.add_y_channel({phase::forward, signal::deflection});
    provider.add_y_channel({phase::backward, signal::deflection});
}

// The order in which the two signals of a phase are written and announced. With none the
// deflection is still written first, but nobody is told.
enum class notify { none, deflection_first, z_first };

// Writes one phase of a line the way live acquisition does: raw samples
// silently, then the scaling with notification, one signal after the other.
void write_phase(data_set& set, std::uint64_t line, phase p, notify order,
                 const physical_type& deflection_unit_scaling = deflection_scaling) {
    const bool announce = order != notify::none;
    const auto write = [&](signal s) {
        const bool deflection = s == signal::deflection;
        // The scaling has to come last because its notification makes the provider compute: by
        // then both the samples and the scaling of this signal are in place.
        set.set_raw_line(line, p, s, stored_samples(line, p, s), false);
        set.set_line_scaling(line, p, s, deflection ? deflection_unit_scaling : z_scaling, announce);
    };
    if (order == notify::z_first) {
        write(signal::z_position);
        write(signal::deflection);
    } else {
        write(signal::deflection);
        write(signal::z_position);
    }
}

void write_lines(data_set& set, std::uint64_t count) {
    for (std::uint64_t line = 0; line < count; ++line) {
        write_phase(set, line, phase::forward, notify::none);
        write_phase(set, line, phase::backward, notify::none);
    }
}

bool same_line(const line_physical& a, const line_physical& b) {
    // The samples are compared exactly, without a tolerance: equal input taken through the same
    // computation has to give identical doubles.
    return a.data_ == b.data_ && same_scaling(a.physical_, b.physical_);
}

// One emission of the provider's signals.
struct publication {
    // The emission's short name, such as "changed" or "reset". Resets and data completions carry
    // no curve, so for them the remaining fields keep their defaults.
    std::string name;
    std::size_t line = 0;
    line_physical x;
    line_physical y;
    channel x_channel;
    channel y_channel;
};

// Records every emission of the provider's five signals, from any thread.
class xy_recorder {
public:
    // The slots capture this. The mutex member makes the recorder neither copyable nor movable, so
    // the pointer stays good as long as the object lives.
    explicit xy_recorder(data_provider_xy& provider) {
        const auto curve = [this](const char* name) {
            // Lines arrive by value and are moved into the record, which therefore keeps its own
            // copy whatever the provider does with its data later.
            return [this, name](std::size_t line, line_physical x, line_physical y, channel xc, channel yc) {
                add({name, line, std::move(x), std::move(y), xc, yc});
            };
        };
        connections_.push_back(provider.curve_changed_.connect(curve("changed")));
        connections_.push_back(provider.curve_selected_.connect(curve("selected")));
        connections_.push_back(provider.curve_completed_.connect(curve("completed")));
        connections_.push_back(provider.reset_.connect([this] { add_plain("reset"); }));
        connections_.push_back(provider.data_completed_.connect([this] { add_plain("data completed"); }));
    }

    // Returns a copy made under the lock, so a caller can walk the events while another thread is
    // still adding to them.
    std::vector<publication> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // "changed 3 forward" ... for a compact comparison.
    std::vector<std::string> summary() const {
        std::vector<std::string> texts;
        for (const auto& e : events()) {
            std::string text = e.name;
            if (e.name == "changed" || e.name == "selected" || e.name == "completed") {
                text += " " + std::to_string(e.line) + " " + std::to_string(static_cast<int>(e.x_channel.phase_));
            }
            texts.push_back(text);
        }
        return texts;
    }

private:
    void add_plain(const char* name) {
        publication event;
        event.name = name;
        add(std::move(event));
    }

    // Runs in whichever thread emits, hence the lock around the push.
    void add(publication event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    mutable std::mutex mutex_;
    std::vector<publication> events_;
    // Declared last and so destroyed first, while the events and the mutex that the slots use
    // still exist.
    std::vector<tolvo::sigslot_connection> connections_;
};

// Finds the setting by its name and casts it to the bool variant, so a setting of another type
// fails instead of being written. The fatal assertions leave just this helper; the calling test
// goes on after them.
void set_bool_setting(data_provider_xy& provider, const std::string& name, bool value) {
    for (const auto& entry : provider.calculator_properties()) {
        if (entry->name_ != name) continue;
        auto* setting = dynamic_cast<calculators_properties_T<bool>*>(entry.get());
        ASSERT_NE(setting, nullptr);
        setting->property_->set_value(value, true);
        return;
    }
    FAIL() << "no setting " << name;
}

// The counterpart for double settings. A name that no entry has runs through the loop and ends in
// the FAIL below it.
void set_double_setting(data_provider_xy& provider, const std::string& name, double value) {
    for (const auto& entry : provider.calculator_properties()) {
        if (entry->name_ != name) continue;
        auto* setting = dynamic_cast<calculators_properties_T<double>*>(entry.get());
        ASSERT_NE(setting, nullptr);
        setting->property_->set_value(value, true);
        return;
    }
    FAIL() << "no setting " << name;
}

// The provider under the workflow's configuration over a data set of
// `lines` lines.
struct workflow_fixture {
    explicit workflow_fixture(std::uint64_t lines) {
        set.resize(lines);
        configure_workflow(provider);
    }

    // Must stay ahead of the provider, which is built on this set and, being declared later, is
    // destroyed before it.
    data_set set;
    data_provider_xy provider{set};
};

// A curve is published when the z position arrives and finds the deflection of its phase already
// announced. The four cases combine both orders for both ramps to show that one ramp's order has
// no effect on the other's emission.
TEST(DataProviderXy, ALineWrittenWithNotificationGivesOneCurvePerPhaseWhoseDeflectionCameFirst) {
    struct order_case {
        notify forward;
        notify backward;
        std::vector<std::string> expected;
    };
    const order_case cases[] = {
        {notify::deflection_first, notify::deflection_first, {"changed 3 0", "changed 3 1"}},
        // The forward pair is never complete when its z position arrives;
        // the flags are cleared all the same, so backward is not disturbed.
        {notify::z_first, notify::deflection_first, {"changed 3 1"}},
        {notify::deflection_first, notify::z_first, {"changed 3 0"}},
        {notify::z_first, notify::z_first, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "forward " << static_cast<int>(c.forward) << ", backward "
                                        << static_cast<int>(c.backward));
        workflow_fixture f(5);
        xy_recorder seen(f.provider);

        write_phase(f.set, 3, phase::forward, c.forward);
        write_phase(f.set, 3, phase::backward, c.backward);

        EXPECT_EQ(seen.summary(), c.expected);
        for (const auto& e : seen.events()) {
            const phase p = e.x_channel.phase_;
            EXPECT_EQ(e.x_channel, (channel{p, signal::z_position}));
            EXPECT_EQ(e.y_channel, (channel{p, signal::deflection}));
            // The published lines keep the measured scaling; the force is in N.
            EXPECT_TRUE(same_scaling(e.x.physical_, z_scaling));
            // The conversion to force replaces just the unit: minimum -1 and range 2 stay as
            // measured in volts, although the values in data_ are already newtons.
            EXPECT_TRUE(
                same_scaling(e.y.physical_, {deflection_scaling.min_, deflection_scaling.range_, unit{unit::newton}}));
            // The curve is cut before its force maximum, the last sample.
            EXPECT_EQ(e.x.data_.size(), samples_per_line - 1);
            // Only the samples are compared here, because curve() returns its lines with zero
            // minimum and range while a published line carries the measured ones.
            const auto requested = f.provider.curve(3, p);
            EXPECT_EQ(e.x.data_, requested.first.data_);
            EXPECT_EQ(e.y.data_, requested.second.data_);
        }
    }
}

TEST(DataProviderXy, CompletedLinesAndTheEndOfLoadingPublishTheConfiguredPhases) {
    workflow_fixture f(5);
    write_lines(f.set, 5);
    xy_recorder seen(f.provider);

    f.set.notify_line_complete(2);
    EXPECT_EQ(seen.summary(), (std::vector<std::string>{"completed 2 0", "completed 2 1"}));

    // The current line is published again as selected, after the
    // re-emitted completion.
    f.set.notify_data_complete();
    EXPECT_EQ(seen.summary(), (std::vector<std::string>{"completed 2 0", "completed 2 1", "data completed",
                                                        "selected 2 0", "selected 2 1"}));
    const auto events = seen.events();
    // Events 0 and 1 are the completed curves, 2 is the data completion, and 3 and 4 are the
    // selected ones. The same ramp therefore sits three places further on and must be unchanged
    // there.
    EXPECT_TRUE(same_line(events[0].y, events[3].y));
    EXPECT_TRUE(same_line(events[1].x, events[4].x));

    f.provider.select_line(4);
    EXPECT_EQ(seen.summary().back(), "selected 4 1");
    EXPECT_EQ(f.set.current_line(), 4u);
}

TEST(DataProviderXy, TheBackwardRampIsEvaluatedFromTheFreeCantileverIntoTheSample) {
    // Line 2's backward ramp holds the forward one's samples in the time
    // order of a retract. On every path it comes out as the forward curve:
    // turned round and cut before its force maximum.
    workflow_fixture f(3);
    xy_recorder seen(f.provider);
    write_phase(f.set, 2, phase::forward, notify::deflection_first);
    write_phase(f.set, 2, phase::backward, notify::deflection_first);
    f.set.notify_line_complete(2);
    f.provider.select_line(2);

    const auto forward = f.provider.curve(2, phase::forward);
    ASSERT_EQ(forward.first.data_.size(), samples_per_line - 1);
    const auto backward = f.provider.curve(2, phase::backward);
    EXPECT_EQ(backward.first.data_, forward.first.data_);
    EXPECT_EQ(backward.second.data_, forward.second.data_);

    // The names are collected so that the test also fails when a path emits nothing; the
    // comparisons inside the loop alone would pass over that.
    std::vector<std::string> paths;
    for (const auto& e : seen.events()) {
        if (e.x_channel.phase_ != phase::backward) continue;
        paths.push_back(e.name);
        EXPECT_EQ(e.x.data_, forward.first.data_) << e.name;
        EXPECT_EQ(e.y.data_, forward.second.data_) << e.name;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"changed", "completed", "selected"}));
}

TEST(DataProviderXy, EachRampIsEvaluatedWithABaselineOfItsOwn) {
    // Between the two ramps of line 1 the baseline has drifted: the backward
    // deflection is offset and tilted against the forward one. Whichever
    // ramp is evaluated first, on request or as written, each comes out with
    // its free part (before contact, where the tilt window lies) at zero
    // force; one baseline for both would leave the drift in the second.
    const auto write_drifted_backward = [](data_set& set, bool announce) {
        auto deflection = deflection_samples(1);
        // The drift is added before the reversal, so it grows with the approach index: 300'000'000
        // at sample 0 and 426'000'000 at sample 63. The largest sum, 1'582'400'000, still fits in
        // 32 bits.
        for (std::size_t i = 0; i < deflection.size(); ++i)
            deflection[i] += static_cast<std::int32_t>(300'000'000 + static_cast<std::int64_t>(i) * 2'000'000);
        auto z = z_samples(1);
        std::reverse(deflection.begin(), deflection.end());
        std::reverse(z.begin(), z.end());
        set.set_raw_line(1, phase::backward, signal::deflection, deflection, false);
        set.set_line_scaling(1, phase::backward, signal::deflection, deflection_scaling, announce);
        set.set_raw_line(1, phase::backward, signal::z_position, z, false);
        set.set_line_scaling(1, phase::backward, signal::z_position, z_scaling, announce);
    };
    // Takes an evaluated force curve, already turned into approach order, so that the first 40
    // values are the free part for either ramp. The last value has to show real contact, or a
    // curve of zeros would pass.
    const auto expect_free_part_at_zero = [](const std::vector<double>& force) {
        ASSERT_EQ(force.size(), samples_per_line - 1);
        // The contact forces reach some 0.05 N; the drift would leave 0.01 N.
        for (std::size_t i = 0; i < contact_sample; ++i) EXPECT_NEAR(force[i], 0.0, 1e-12) << "sample " << i;
        EXPECT_GT(force.back(), 0.04);
    };
    struct order_case {
        const char* name;
        bool written_with_notification;
        std::vector<phase> requested;
    };
    // The first two cases write silently and rely on curve() alone; the third requests nothing and
    // checks the published curves instead.
    const order_case cases[] = {
        {"forward requested first", false, {phase::forward, phase::backward}},
        {"backward requested first", false, {phase::backward, phase::forward}},
        {"written forward, then backward", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workflow_fixture f(3);
        xy_recorder seen(f.provider);
        const notify announce = c.written_with_notification ? notify::deflection_first : notify::none;
        write_phase(f.set, 1, phase::forward, announce);
        write_drifted_backward(f.set, c.written_with_notification);
        for (const phase p : c.requested) {
            SCOPED_TRACE(static_cast<int>(p));
            expect_free_part_at_zero(f.provider.curve(1, p).second.data_);
        }
        const auto events = seen.events();
        // Two curves when the ramps were announced, none otherwise: asking for a curve with
        // curve() does not publish it.
        EXPECT_EQ(events.size(), c.written_with_notification ? 2u : 0u);
        for (const auto& e : events) {
            SCOPED_TRACE(e.name + " " + std::to_string(static_cast<int>(e.x_channel.phase_)));
            expect_free_part_at_zero(e.y.data_);
        }
    }
}

TEST(DataProviderXy, DeflectionBecomesForceAccordingToItsUnit) {
    struct unit_case {
        std::int32_t deflection_unit;
        std::int32_t z_unit;
        double factor;  // with spring constant 0.1 and deflection sensitivity 50
    };
    // With these settings 1 V becomes 0.5 N, 1 m becomes 0.1 N, and newtons pass unchanged. The
    // brackets matter because the results are compared exactly and floating-point products can
    // depend on the order of multiplication.
    const unit_case cases[] = {
        {unit::volt, unit::meter, 0.1 * (50 * 0.1)},
        {unit::meter, unit::volt, 0.1},
        {unit::newton, unit::meter, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "deflection unit " << c.deflection_unit);
        workflow_fixture f(2);
        f.provider.set_spring_constant(0.1);
        f.provider.set_deflection_sensitivity(50);
        // Without tilt correction no baseline is subtracted, so the force is the plain product of
        // deflection and factor.
        set_bool_setting(f.provider, "Tilt Correction", false);
        xy_recorder seen(f.provider);

        const physical_type y_scaling{-1.0, 2.0, unit{c.deflection_unit}};
        const physical_type x_scaling{0.0, 2e-6, unit{c.z_unit}};
        f.set.set_raw_line(1, phase::forward, signal::deflection, deflection_samples(1), false);
        f.set.set_line_scaling(1, phase::forward, signal::deflection, y_scaling, true);
        f.set.set_raw_line(1, phase::forward, signal::z_position, z_samples(1), false);
        f.set.set_line_scaling(1, phase::forward, signal::z_position, x_scaling, true);

        const auto deflection = f.set.buffer(phase::forward, signal::deflection).compute_physical_line(1);
        const auto position = f.set.buffer(phase::forward, signal::z_position).compute_physical_line(1);
        std::vector<double> force;
        std::vector<double> separation;
        // Stops before the last sample, the force maximum, where the provider cuts the curve.
        // Writing i + 1 on the left avoids an unsigned underflow should the line be empty.
        for (std::size_t i = 0; i + 1 < deflection.size(); ++i) {
            force.push_back(deflection[i] * c.factor);
            // Separation is the z position less the cantilever's bend, which is force divided by
            // the spring constant of 0.1. A force of 0.01 N takes 0.1 off the position.
            separation.push_back(position[i] - force.back() / 0.1);
        }

        const auto events = seen.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].y.data_, force);
        EXPECT_EQ(events[0].x.data_, separation);
        EXPECT_TRUE(same_scaling(events[0].y.physical_, {-1.0, 2.0, unit{unit::newton}}));
        EXPECT_TRUE(same_scaling(events[0].x.physical_, x_scaling));

        const auto requested = f.provider.curve(1, phase::forward);
        EXPECT_EQ(requested.second.data_, force);
        EXPECT_EQ(requested.first.data_, separation);
        // On request the lines come back with their unit only; minimum and range are zero, unlike
        // in the published curve checked above.
        EXPECT_TRUE(same_scaling(requested.second.physical_, {0.0, 0.0, unit{unit::newton}}));
        EXPECT_TRUE(same_scaling(requested.first.physical_, {0.0, 0.0, unit{c.z_unit}}));
    }
}

TEST(DataProviderXy, LineCountExcludesTheLineBeingLoaded) {
    workflow_fixture f(10);
    f.set.set_loading(true);
    write_lines(f.set, 5);
    write_phase(f.set, 5, phase::forward, notify::none);
    EXPECT_EQ(f.provider.line_count(), 5u);

    write_lines(f.set, 10);
    f.set.set_loading(false);
    EXPECT_EQ(f.provider.line_count(), 10u);
}

TEST(DataProviderXy, TheFirstChannelGivenForAPhaseStays) {
    workflow_fixture f(5);
    // If these later channels replaced the first ones, the axes of the forward curve would be
    // swapped, which the channel checks below would show.
    f.provider.add_x_channel({phase::forward, signal::deflection});
    f.provider.add_y_channel({phase::forward, signal::z_position});
    xy_recorder seen(f.provider);

    write_phase(f.set, 0, phase::forward, notify::deflection_first);

    ASSERT_EQ(seen.summary(), (std::vector<std::string>{"changed 0 0"}));
    EXPECT_EQ(seen.events()[0].x_channel, (channel{phase::forward, signal::z_position}));
    EXPECT_EQ(seen.events()[0].y_channel, (channel{phase::forward, signal::deflection}));
}

TEST(DataProviderXy, CurvesThatCannotBeComputed) {
    workflow_fixture f(5);
    write_lines(f.set, 1);
    xy_recorder seen(f.provider);

    // A phase without channels: two empty lines with never-set scalings.
    const auto pause = f.provider.curve(0, phase::forward_pause);
    for (const auto* line : {&pause.first, &pause.second}) {
        EXPECT_TRUE(line->data_.empty());
        EXPECT_TRUE(same_scaling(line->physical_, physical_type{}));
    }

    // A line never written gives an empty curve, not the previous one.
    ASSERT_FALSE(f.provider.curve(0, phase::forward).second.data_.empty());
    EXPECT_TRUE(f.provider.curve(1, phase::forward).first.data_.empty());
    f.provider.select_line(1);
    ASSERT_EQ(seen.summary(), (std::vector<std::string>{"selected 1 0", "selected 1 1"}));
    EXPECT_TRUE(seen.events()[0].x.data_.empty());
    EXPECT_TRUE(seen.events()[0].y.data_.empty());

    // A line the buffers lack fails in the force conversion: from curve(),
    // and out of the data set's notifying call.
    EXPECT_THROW(f.provider.curve(7, phase::forward), std::exception);
    f.set.set_raw_line(7, phase::backward, signal::deflection, deflection_samples(7), true);
    EXPECT_THROW(f.set.set_raw_line(7, phase::backward, signal::z_position, z_samples(7), true), std::exception);

    // An unknown signal type is refused after the computation.
    const auto before = seen.events().size();
    try {
        f.provider.calc_update_line(0, {phase::forward, signal::z_position}, {phase::forward, signal::deflection},
                                    static_cast<data_provider_xy::signal_type>(3));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid signal_type");
    }
    EXPECT_EQ(seen.events().size(), before);
}

// With no lines in the set, calc_update_line and the completion of a line return quietly, but
// curve() throws. Callers that ask directly have to expect the exception rather than an empty
// curve.
TEST(DataProviderXy, WithoutLinesNothingIsPublishedButCurveStillFails) {
    data_set set;
    data_provider_xy provider(set);
    configure_workflow(provider);
    xy_recorder seen(provider);

    provider.calc_update_line(0, {phase::forward, signal::z_position}, {phase::forward, signal::deflection},
                              data_provider_xy::signal_type::changed);
    set.notify_line_complete(0);
    EXPECT_TRUE(seen.events().empty());
    EXPECT_THROW(provider.curve(0, phase::forward), std::exception);
}

TEST(DataProviderXy, AResetIsRepeatedAndMakesChangedTiltSettingsApply) {
    workflow_fixture f(1);
    write_lines(f.set, 1);
    xy_recorder seen(f.provider);

    const auto first = f.provider.curve(0, phase::forward).second.data_;
    // The window now reaches into the contact part: another baseline.
    set_double_setting(f.provider, "Tilt Data End", 90);
    // The baseline fitted for the first request is kept for the line, so a changed tilt setting
    // has no effect on it until a reset drops it.
    EXPECT_EQ(f.provider.curve(0, phase::forward).second.data_, first);

    f.set.notify_reset();
    EXPECT_EQ(seen.summary(), (std::vector<std::string>{"reset"}));
    EXPECT_NE(f.provider.curve(0, phase::forward).second.data_, first);
}

// A new spring constant or sensitivity has to drop the kept baselines and emit a reset, so that
// listeners discard the curves they hold. Setting the value already in use must do neither.
TEST(DataProviderXy, ANewCalibrationForgetsTheBaselinesAndResetsWhatWasComputedBefore) {
    struct calibration_case {
        const char* name;
        std::function<void(data_provider_xy&)> apply;
        bool changes;
    };
    const calibration_case cases[] = {
        {"a spring constant 10 % higher", [](auto& p) { p.set_spring_constant(1.1 * p.spring_constant()); }, true},
        {"another deflection sensitivity",
         [](auto& p) { p.set_deflection_sensitivity(0.8 * p.deflection_sensitivity()); }, true},
        {"the calibration in use", [](auto& p) { p.set_spring_constant(p.spring_constant()); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workflow_fixture f(1);
        write_lines(f.set, 1);
        // Fits the line's baseline, which the provider keeps.
        (void)f.provider.curve(0, phase::forward);
        // Attached after the first curve was computed, so the one event it can hold comes from the
        // change of calibration.
        xy_recorder seen(f.provider);
        c.apply(f.provider);
        EXPECT_EQ(seen.summary(), c.changes ? std::vector<std::string>{"reset"} : std::vector<std::string>{});

        // The curve as a provider computes it that had this calibration
        // from the start: nothing of the old one stays in it.
        workflow_fixture fresh(1);
        // This provider gets its calibration before it computes anything, so its baseline is
        // fitted with the new values from the start.
        write_lines(fresh.set, 1);
        fresh.provider.set_spring_constant(f.provider.spring_constant());
        fresh.provider.set_deflection_sensitivity(f.provider.deflection_sensitivity());
        const auto now = f.provider.curve(0, phase::forward);
        const auto expected = fresh.provider.curve(0, phase::forward);
        EXPECT_EQ(now.first.data_, expected.first.data_);
        EXPECT_EQ(now.second.data_, expected.second.data_);
    }
}

// Runs exports of the provider and waits for each to end.
class exporter {
public:
    explicit exporter(data_provider_xy& provider) : provider_(provider) {}

    // False when the export did not end in time.
    bool run(const std::filesystem::path& path) {
        provider_.export_csv(path.string());
        // The count runs on over the life of the exporter: the first run waits for one finished
        // export, the second for two, so the end of an earlier export is not taken for that of the
        // current one.
        return progress_.wait_for_idle(++count_);
    }

    std::vector<std::string> progress_texts() const { return progress_.texts(); }

private:
    data_provider_xy& provider_;
    // Created along with the exporter, and so already there when the first export reports its
    // progress.
    progress_watch progress_;
    std::size_t count_ = 0;
};

TEST(DataProviderXy, ExportWritesSeparationAndForceOfEveryPhaseOfTheCurrentLine) {
    const std::string item = "Exporting XY Data to CSV";
    struct export_case {
        std::uint64_t lines;
        bool file_expected;
    };
    // Without lines the export still goes through the same progress texts, but it must leave no
    // file behind.
    for (const auto& c : {export_case{5, true}, export_case{0, false}}) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines");
        ozu_test::temp_dir dir;
        workflow_fixture f(c.lines);
        write_lines(f.set, c.lines);
        if (c.lines) f.provider.select_line(3);
        exporter run(f.provider);

        ASSERT_TRUE(run.run(dir / "curves.csv"));

        // Four steps, stepped once per configured phase.
        EXPECT_EQ(run.progress_texts(),
                  (std::vector<std::string>{"[0%] " + item, "[25%] " + item, "[50%] " + item, ""}));
        ASSERT_EQ(std::filesystem::exists(dir / "curves.csv"), c.file_expected);
        if (!c.file_expected) continue;

        const auto forward = f.provider.curve(3, phase::forward);
        const auto backward = f.provider.curve(3, phase::backward);
        // The reference file is built from the public curves, with separation before force and
        // forward before backward, and is then compared as text.
        write_columns_csv((dir / "expected.csv").string(),
                          {forward.first.data_, forward.second.data_, backward.first.data_, backward.second.data_});
        const std::string text = ozu_test::read_file(dir / "curves.csv");
        EXPECT_EQ(text, ozu_test::read_file(dir / "expected.csv"));
        // One row per sample and no header: 63 line ends and, with four columns, 3 * 63 = 189
        // commas.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(samples_per_line - 1));
        EXPECT_EQ(std::count(text.begin(), text.end(), ','), static_cast<long>(3 * (samples_per_line - 1)));
    }
}

TEST(DataProviderXy, AFailedExportIsLoggedWritesNoFileAndTheNextOneSucceeds) {
    using kelvora::kvostd::util::log_level;
    ozu_test::temp_dir dir;
    workflow_fixture f(5);
    write_lines(f.set, 5);
    f.set.set_raw_line(7, phase::forward, signal::deflection, deflection_samples(7), false);
    std::vector<std::string> texts;

    const auto records = ozu_test::records_logged_while("data_provider_xy", log_level::error, [&] {
        exporter run(f.provider);
        ASSERT_TRUE(run.run(dir / "failed.csv"));
        // Moves the current line back to one with data, so the same provider can export again.
        f.provider.select_line(2);
        ASSERT_TRUE(run.run(dir / "second.csv"));
        // Copied out because the exporter ends with the lambda. If an assertion in there leaves
        // early, texts stays empty and the size check below fails.
        texts = run.progress_texts();
    });

    EXPECT_FALSE(std::filesystem::exists(dir / "failed.csv"));
    EXPECT_FALSE(ozu_test::read_file(dir / "second.csv").empty());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message.rfind("Exception: ", 0), 0u) << records[0].message;
    EXPECT_NE(records[0].message.find("Invalid access with index 7"), std::string::npos) << records[0].message;
    // The failed export's item was finished, not left running.
    ASSERT_GE(texts.size(), 2u);
    // The empty text comes directly after the first one, so the export failed before it completed
    // a step.
    EXPECT_EQ(texts[1], "");
}

TEST(DataProviderXy, AFailedExportLogsTheDynamicTypeAndMessageOfAStandardException) {
    using kelvora::kvostd::util::log_level;
    ozu_test::temp_dir dir;
    data_set set;
    // One line is needed, because an export over an empty set runs through its steps without
    // reading a curve.
    set.resize(1);

    const auto records = ozu_test::records_logged_while("data_provider_xy", log_level::error, [&] {
        // The progress item is finished while the failure unwinds, before the
        // worker logs it: the provider ends inside the capture, and its worker
        // with it, so the line is in before the capture closes.
        data_provider_xy provider(set);
        // A phase beyond the data set's: its buffer lookup fails out of range.
        const auto no_phase = static_cast<phase>(7);
        provider.add_x_channel({no_phase, signal::z_position});
        provider.add_y_channel({no_phase, signal::deflection});
        exporter run(provider);
        ASSERT_TRUE(run.run(dir / "failed.csv"));
    });

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
              "Exception: Dynamic exception type: std::out_of_range\n"
              "std::exception::what: invalid vector<T> subscript\n");
}

// What a run of the stress scenario published, requested and exported.
struct stress_outcome {
    std::vector<publication> published;
    // Entry i is the curve that the slot requested while published[i] was being delivered.
    std::vector<std::pair<line_physical, line_physical>> requested;
    std::vector<std::string> exported;
};

// 200 lines are produced, each announced phase by phase; a slot of
// curve_changed_ asks for the same curve again, and exports of line 0 run
// on the worker meanwhile (one after another until production ends when
// `concurrent`, a single one afterwards otherwise).
//
// The producer writes into the buffers and announces through the data set's
// signal itself: the data set's setters would move the current line, and
// the exports would then read the line being written, which the data set's
// discipline forbids.
stress_outcome run_stress(bool concurrent, const std::filesystem::path& folder) {
    constexpr std::uint64_t lines = 200;
    data_set set;
    set.resize(lines + 1);
    write_phase(set, 0, phase::forward, notify::none);
    write_phase(set, 0, phase::backward, notify::none);
    data_provider_xy provider(set);
    configure_workflow(provider);

    stress_outcome outcome;
    std::mutex outcome_mutex;
    auto connection = provider.curve_changed_.connect(
        [&](std::size_t line, line_physical x, line_physical y, channel xc, channel yc) {
            // Asks the provider from inside its own emission, so the provider has to allow such a
            // nested call. It runs before the lock is taken, which then covers just the two pushes
            // that keep both lists in step.
            auto again = provider.curve(line, xc.phase_);
            std::lock_guard lock(outcome_mutex);
            outcome.published.push_back({"changed", line, std::move(x), std::move(y), xc, yc});
            outcome.requested.push_back(std::move(again));
        });

    // Set by the producer thread and read by the exporting loop, hence atomic.
    std::atomic<bool> produced{false};
    const auto produce = [&] {
        for (std::uint64_t line = 1; line <= lines; ++line) {
            for (phase p : {phase::forward, phase::backward}) {
                for (signal s : {signal::deflection, signal::z_position}) {
                    const bool deflection = s == signal::deflection;
                    set.buffer(p, s).set_raw_line(line, stored_samples(line, p, s));
                    set.buffer(p, s).set_line_scaling(line, deflection ? deflection_scaling : z_scaling);
                    // Emitted once per signal, after its samples and scaling are stored. The
                    // deflection alone publishes nothing; the z position completes the pair, so a
                    // line gives two curves.
                    set.line_data_changed_.emit(static_cast<std::size_t>(line), p, s);
                }
            }
        }
        produced = true;
    };

    exporter exports(provider);
    std::size_t count = 0;
    if (concurrent) {
        std::thread producer(produce);
        bool ended = true;
        // Runs at least one export even if production is already over, and ends at the first
        // export that times out or after 1000 of them.
        do {
            ended = exports.run(folder / ("export_" + std::to_string(count++) + ".csv"));
        } while (ended && !produced && count < 1000);
        // Joined before the outcome is read and on the timeout path as well: destroying a thread
        // that is still joinable would terminate the program.
        producer.join();
        EXPECT_TRUE(ended) << "export did not end";
    } else {
        produce();
        EXPECT_TRUE(exports.run(folder / "export_0.csv")) << "export did not end";
        count = 1;
    }
    for (std::size_t i = 0; i < count; ++i)
        outcome.exported.push_back(ozu_test::read_file(folder / ("export_" + std::to_string(i) + ".csv")));
    return outcome;
}

TEST(DataProviderXyStress, ExportsAndCurveRequestsDuringProductionMatchASingleThreadedRun) {
    ozu_test::temp_dir dir;
    // Both runs name their files export_0.csv and so on, so they need separate folders.
    std::filesystem::create_directory(dir / "single");
    std::filesystem::create_directory(dir / "threaded");
    const stress_outcome single = run_stress(false, dir / "single");
    const stress_outcome threaded = run_stress(true, dir / "threaded");

    // 200 lines with two phases each give 400 curves.
    ASSERT_EQ(single.published.size(), 400u);
    ASSERT_EQ(threaded.published.size(), single.published.size());
    // The index can pair the two runs because a single thread produces in both, so the curves
    // arrive in the same order.
    for (std::size_t i = 0; i < single.published.size(); ++i) {
        const auto& a = single.published[i];
        const auto& b = threaded.published[i];
        ASSERT_EQ(a.line, b.line) << i;
        ASSERT_EQ(a.x_channel, b.x_channel) << i;
        ASSERT_TRUE(same_line(a.x, b.x)) << i;
        ASSERT_TRUE(same_line(a.y, b.y)) << i;
        ASSERT_TRUE(same_line(single.requested[i].first, threaded.requested[i].first)) << i;
        ASSERT_TRUE(same_line(single.requested[i].second, threaded.requested[i].second)) << i;
        ASSERT_EQ(threaded.requested[i].second.data_, b.y.data_) << i;
    }
    ASSERT_EQ(single.exported.size(), 1u);
    // Without this check, empty files on both sides would count as a match.
    ASSERT_FALSE(single.exported[0].empty());
    for (const auto& text : threaded.exported) ASSERT_EQ(text, single.exported[0]);
}

}  // namespace
