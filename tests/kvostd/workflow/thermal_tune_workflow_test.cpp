// The thermal tune over the instrument cores and the simulated controller,
// on time that runs 50 times faster than the wall clock: its settings, runs
// and their ends, and the spring constant it recovers from the simulated
// cantilever's thermal noise.

#include "kvostd/workflow/thermal_tune_workflow.h"

#include <gtest/gtest.h>

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/core/cantilever_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/measurement_environment_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/workflow/thermal_tune_rig.h"
#include "kvostd/workflow/thermal_tune_workflow_impl.h"
#include "support/eventually.h"
#include "support/hold_gate.h"
#include "support/logged_records.h"
#include "support/recorded_texts.h"
#include "support/ticked_loop.h"

namespace {

namespace thermal_sim = kelvora::simulator::instrument;
namespace thermal_common = kelvora::kvostd::workflow::thermal_tune_workflow_common;
using kelvora::kvostd::controller::cantilever_type;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::util::measurement_medium;
using kelvora::kvostd::workflow::thermal_tune_workflow;
using kelvora::kvostd::workflow::thermal_tune_workflow_impl;
using thermal_quality = thermal_common::result_quality;
using thermal_state = thermal_common::state;

const char* const thermal_object = ozu_test::thermal_tuning_object;
const double thermal_nan = std::numeric_limits<double>::quiet_NaN();

// A variant that holds no list gives an empty vector, and an element that is not a number counts
// as 0.0, so callers that index the result check its size first.
std::vector<double> thermal_doubles(const QVariant& list) {
    std::vector<double> values;
    for (const QVariant& v : list.toList()) values.push_back(v.toDouble());
    return values;
}

using ozu_test::thermal_tune_rig;

// What the workflow published, in order, from whichever thread.
class thermal_tune_recorder {
public:
    // One result cycle: what it emitted and the results it had stored by then.
    struct cycle {
        // The spectrum slot fills this struct by position, so the order of the fields matters:
        // reorder them and the doubles, all of one type, would change places without an error.
        std::vector<double> spectrum;
        std::vector<double> frequencies;
        std::vector<double> fit_curve;
        std::vector<double> fit_frequencies;
        double resonance = 0.0;
        double peak = 0.0;
        double q_factor = 0.0;
        double spring_constant = 0.0;
        thermal_quality quality = thermal_quality::none;
    };

    // Connects to the workflow's signals and result properties, so it has to exist before start()
    // for a run's first events to be seen. The slots capture this recorder, which must therefore
    // stay where it was built.
    explicit thermal_tune_recorder(thermal_tune_workflow& workflow) {
        auto& signals = workflow.signals_pi();
        auto& results = workflow.results();
        connections_.push_back(signals.on_spectrum.connect(
            [this, &results](const std::vector<double>& values, const std::vector<double>& frequencies) {
                // Slots may run on the workflow's worker while the test thread polls the getters,
                // so each access to the vectors takes the mutex.
                std::lock_guard lock(mutex_);
                events_.push_back("spectrum");
                // The results are read at the moment the spectrum is emitted. A workflow that
                // emitted its curves before storing the fit would leave the previous cycle's
                // values here, and the comparison with the call log would fail.
                cycles_.push_back({values,
                                   frequencies,
                                   {},
                                   {},
                                   results.resonance_frequency_.get_value(),
                                   results.peak_value_.get_value(),
                                   results.q_factor_.get_value(),
                                   results.spring_constant_sader_.get_value(),
                                   results.result_quality_.get_value()});
            }));
        connections_.push_back(signals.on_fit_curve.connect(
            [this](const std::vector<double>& values, const std::vector<double>& frequencies) {
                std::lock_guard lock(mutex_);
                events_.push_back("fit curve");
                // A fit curve belongs to the latest spectrum. One that comes before any spectrum
                // is still noted as an event, but has no cycle to be stored in.
                if (cycles_.empty()) return;
                cycles_.back().fit_curve = values;
                cycles_.back().fit_frequencies = frequencies;
            }));
        connections_.push_back(signals.on_state_changed.connect([this](thermal_state s) {
            std::lock_guard lock(mutex_);
            states_.push_back(s);
        }));
        // These watches put the property changes into the same event list as the two curves, which
        // is what lets a test check the order of storing and emitting within one cycle.
        watch(results.resonance_frequency_, "resonance");
        watch(results.peak_value_, "peak");
        watch(results.q_factor_, "q");
        watch(results.spring_constant_sader_, "spring constant");
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<cycle> cycles() const {
        std::lock_guard lock(mutex_);
        return cycles_;
    }
    // Polled in the waiting loops, where a count is enough; cycles() would copy every curve
    // gathered so far at each poll.
    std::size_t spectra() const {
        std::lock_guard lock(mutex_);
        return cycles_.size();
    }
    std::vector<thermal_state> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    // Looks only at the last reported state, so it is false before the first report. The states
    // are not cleared between runs: after a second start() it can still answer true for the first
    // run's end until the new run reports.
    bool ended_idle() const {
        std::lock_guard lock(mutex_);
        return !states_.empty() && states_.back() == thermal_state::idle;
    }

private:
    // The name is taken by value because the slot outlives this call. Only the fact of the change
    // is kept; the value itself is read in the spectrum slot.
    void watch(thermal_common::quantity& property, std::string name) {
        connections_.push_back(property.value_changed().connect([this, name](double) {
            std::lock_guard lock(mutex_);
            events_.push_back(name);
        }));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<cycle> cycles_;
    std::vector<thermal_state> states_;
    // Declared last, so it is destroyed first, before the mutex and the vectors that the slots
    // use.
    std::vector<tolvo::sigslot_connection> connections_;
};

// The progress tracker's texts, from any thread.
class thermal_progress_texts {
public:
    // app_progress is one shared instance, so this gathers whatever is published during the
    // object's life and not only the texts of one workflow. A test creates it just before the run
    // it wants to observe.
    thermal_progress_texts()
        : connection_(kelvora::kvostd::app_framework::app_progress::instance().connect_text(
              [this](const std::string& text) { texts_.add(text); })) {}
    std::vector<std::string> texts() const { return texts_.texts(); }

private:
    // Must stay declared before the connection: it is then ready before the first text can arrive,
    // and outlives the connection on destruction.
    ozu_test::recorded_texts texts_;
    tolvo::sigslot_connection connection_;
};

// The four settings in hertz, in the order range, resolution, lower and upper bound. The test
// tables and thermal_settings_of() fill it by position.
struct thermal_settings {
    double fft_range;
    double fft_resolution;
    double fit_min;
    double fit_max;
};

thermal_settings thermal_settings_of(thermal_tune_workflow& workflow) {
    auto& p = workflow.properties();
    return {p.fft_range_.get_value(), p.fft_resolution_.get_value(), p.fit_min_.get_value(), p.fit_max_.get_value()};
}

// Compares with EXPECT, so one wrong setting does not hide the other three. The comparison allows
// for a few last-place steps, because expected values such as 0.6 f are computed here and not
// copied from the workflow.
void expect_thermal_settings(thermal_tune_workflow& workflow, const thermal_settings& expected) {
    const thermal_settings held = thermal_settings_of(workflow);
    EXPECT_DOUBLE_EQ(held.fft_range, expected.fft_range);
    EXPECT_DOUBLE_EQ(held.fft_resolution, expected.fft_resolution);
    EXPECT_DOUBLE_EQ(held.fit_min, expected.fit_min);
    EXPECT_DOUBLE_EQ(held.fit_max, expected.fit_max);
}

// Sets the air pair only; the liquid and vacuum values stay at the type's defaults, so a test in
// another medium has to fill them in itself.
cantilever_type thermal_air_cantilever(double resonance, double quality) {
    cantilever_type c;
    c.name = "test beam";
    c.resonance_frequency_air_ = resonance;
    c.q_factor_air_ = quality;
    return c;
}

// A resonance whose computed range, (1.4 f) 1.2, is exactly `range`.
double thermal_resonance_giving_range(double range) {
    // Dividing back gives only a first guess, about 32738.1 for a range of 55000, because each
    // operation rounds and the product may miss the range by a last digit.
    double f = range / 1.2 / 1.4;
    // Moves one representable double at a time towards the range. If two neighbouring values land
    // on either side of it, no exact solution exists; the limit of 64 steps then ends the search
    // and the check below reports it. The product keeps the order 1.4 f 1.2, since another order
    // may round differently.
    for (int step = 0; step < 64 && 1.4 * f * 1.2 != range; ++step)
        f = std::nextafter(f, 1.4 * f * 1.2 < range ? std::numeric_limits<double>::infinity() : 0.0);
    EXPECT_EQ(1.4 * f * 1.2, range) << "no resonance gives a range of exactly " << range;
    return f;
}

// Starts a run and aborts it while the worker waits in the run's n-th
// state report, which each task emits first thing.
void thermal_abort_at_report(thermal_tune_rig& rig, int n) {
    // The promise holds the worker back inside its report, which fixes the moment of the abort
    // instead of leaving it to timing.
    std::promise<void> aborted;
    const std::shared_future<void> released = aborted.get_future().share();
    std::atomic<int> reports{0};
    // Only the n-th report waits; earlier and later ones pass straight through, so the run can
    // finish once it is released.
    const auto gate = rig.workflow->signals_pi().on_state_changed.connect([&](thermal_state) {
        if (++reports == n) released.wait();
    });
    rig.workflow->start();
    ASSERT_TRUE(ozu_test::eventually([&] { return reports.load() >= n; }));
    // The abort is requested while the worker is still blocked, and the worker is released only
    // afterwards. This works only as long as abort() returns without waiting for the worker;
    // otherwise both would wait for each other.
    rig.workflow->abort();
    aborted.set_value();
    ASSERT_TRUE(ozu_test::eventually([&] { return rig.workflow->idle(); }));
}

// Counts the abort events that the state machine logged as processed, not the calls of abort():
// the end of the acquisition loop and the controller's notification raise the same event. Each
// matching record adds 1 through the bool.
int thermal_abort_events(const std::vector<ozu_test::log_record>& records) {
    int n = 0;
    for (const auto& r : records)
        n += r.logger_name == "StateMachine" &&
             r.message.find("ProcessEvent: \"struct kelvora::kvostd::workflow::thermal_tune_workflow_sm::abort_e") !=
                 std::string::npos;
    return n;
}

}  // namespace

TEST(thermal_tune_workflow, settings_follow_the_cantilever_and_the_medium) {
    // One update of the settings: the cantilever and medium to set, and what the workflow must
    // hold afterwards. Steps of one case build on each other, since they share a workflow.
    struct step {
        cantilever_type cantilever;
        measurement_medium medium;
        thermal_settings expected;
    };
    struct settings_case {
        const char* name;
        std::vector<step> steps;
    };
    const auto air = measurement_medium::air;
    // The aimed window is 0.6 f to 1.4 f, 240000 to 560000 Hz. On the first update the lower bound
    // is cut to the held upper one, 180000, and the upper bound to the held range, 200000; only
    // then does the range become 672000. The second update cuts the lower bound to 200000, and the
    // third reaches the aim.
    const auto fast = thermal_air_cantilever(400e3, 400.0);
    // Each medium has its own resonance and Q, so the expected numbers show which pair was used.
    // In air 17000 Hz gives a range of 1.4 x 17000 x 1.2 = 28560 and a window of 10200 to 23800.
    cantilever_type two_media = thermal_air_cantilever(17e3, 30.0);
    two_media.resonance_frequency_liquid_ = 6.8e3;
    two_media.q_factor_liquid_ = 2.5;
    two_media.resonance_frequency_vacuum_ = 20e3;
    two_media.q_factor_vacuum_ = 100.0;
    // These two sit on either side of the limit up to which a range is pulled down to 50000. The
    // range must come out exact, as a rounding error in the last digit could move 55000 across the
    // limit.
    const double at_55000 = thermal_resonance_giving_range(55000.0);
    const double at_55000_1 = thermal_resonance_giving_range(55000.1);
    // The expected resolutions equal the smaller of f / 500 and f / (10 Q). At 17000 Hz and Q 30
    // that is 34 against 56.7; at 20000 Hz and Q 100 it is 40 against 20, so 20 is expected. A
    // medium outside the enumeration has no pair to use and brings all four settings to zero.
    const std::vector<settings_case> cases{
        // The bounds are checked against the settings held before each update.
        {"400 kHz, Q 400, three times",
         {{fast, air, {672000.0, 100.0, 180000.0, 200000.0}},
          {fast, air, {672000.0, 100.0, 200000.0, 560000.0}},
          {fast, air, {672000.0, 100.0, 240000.0, 560000.0}}}},
        {"31 kHz: 52080 Hz becomes 50000 Hz",
         {{thermal_air_cantilever(31e3, 30.0), air, {50000.0, 62.0, 18600.0, 43400.0}}}},
        {"55000 Hz exactly becomes 50000 Hz",
         {{thermal_air_cantilever(at_55000, 30.0), air, {50000.0, at_55000 / 500.0, 0.6 * at_55000, 1.4 * at_55000}}}},
        {"55000.1 Hz stays",
         {{thermal_air_cantilever(at_55000_1, 30.0),
           air,
           {55000.1, at_55000_1 / 500.0, 0.6 * at_55000_1, 1.4 * at_55000_1}}}},
        {"air pair", {{two_media, air, {28560.0, 34.0, 10200.0, 23800.0}}}},
        {"liquid pair", {{two_media, measurement_medium::liquid, {11424.0, 13.6, 4080.0, 9520.0}}}},
        {"vacuum pair", {{two_media, measurement_medium::vacuum, {33600.0, 20.0, 12000.0, 28000.0}}}},
        {"unknown medium", {{two_media, static_cast<measurement_medium>(7), {0.0, 0.0, 0.0, 0.0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        thermal_tune_rig rig;
        // A fresh rig for each case starts from these defaults. The expected values depend on
        // them, because an update is limited by what was held before it.
        expect_thermal_settings(*rig.workflow, {200000.0, 500.0, 120000.0, 180000.0});
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("update " + std::to_string(i + 1));
            const step& s = c.steps[i];
            // Either change updates the settings (the cantilever first, in
            // air); a repeated update is the cantilever's change signal again.
            if (i > 0 && s.cantilever == c.steps[i - 1].cantilever && s.medium == c.steps[i - 1].medium)
                rig.cantilever->cantilever_type().value_changed().emit(s.cantilever);
            rig.cantilever->cantilever_type().set_value(s.cantilever, true);
            // For liquid and vacuum this is a second update, after the one in air. The vacuum
            // window's upper bound of 28000 passes uncut because it is still below the 28560 held
            // from air.
            rig.environment->medium().set_value(s.medium, true);
            expect_thermal_settings(*rig.workflow, s.expected);
        }
    }

    struct range_case {
        double computed;
        double stored;
    };
    // The smallest double above 55000 must pass unchanged while 55000 itself becomes 50000, which
    // pins the upper limit as inclusive.
    const double above_55000 = std::nextafter(55000.0, std::numeric_limits<double>::infinity());
    for (const auto& c :
         {range_case{52080.0, 50000.0}, range_case{55000.0, 50000.0}, range_case{50000.5, 50000.0},
          range_case{50000.0, 50000.0}, range_case{49999.0, 49999.0}, range_case{above_55000, above_55000},
          range_case{55000.1, 55000.1}, range_case{672000.0, 672000.0}}) {
        SCOPED_TRACE(c.computed);
        // An exact comparison is right here: the function returns either its argument untouched or
        // the round 50000. Values below 50000, such as 49999, are not pulled up.
        EXPECT_EQ(thermal_tune_workflow_impl::limited_fft_range(c.computed), c.stored);
    }
}

TEST(thermal_tune_workflow, validators_keep_the_fit_window_inside_the_range) {
    struct validator_case {
        const char* name;
        // Makes a single write to one property; whatever else changes is the work of the
        // validators.
        std::function<void(thermal_common::properties&)> write;
        thermal_settings expected;
        // Names in the order in which the properties reported a change. Dependent bounds come
        // before the property that was written, so a listener on the range finds the window
        // already inside it.
        std::vector<std::string> notified;
    };
    // From the defaults: range 200000, resolution 500, window 120000 to 180000 Hz.
    const std::vector<validator_case> cases{
        {"negative range",
         [](auto& p) { p.fft_range_.set_value(-5.0, true); },
         {0.0, 500.0, 0.0, 0.0},
         {"fit_min", "fit_max", "fft_range"}},
        {"negative lower bound",
         [](auto& p) { p.fit_min_.set_value(-1.0, true); },
         {200000.0, 500.0, 0.0, 180000.0},
         {"fit_min"}},
        {"negative upper bound",
         [](auto& p) { p.fit_max_.set_value(-1.0, true); },
         {200000.0, 500.0, 0.0, 0.0},
         {"fit_min", "fit_max"}},
        {"lower bound above the upper one",
         [](auto& p) { p.fit_min_.set_value(190000.0, true); },
         {200000.0, 500.0, 180000.0, 180000.0},
         {"fit_min"}},
        {"upper bound above the range",
         [](auto& p) { p.fit_max_.set_value(250000.0, true); },
         {200000.0, 500.0, 120000.0, 200000.0},
         {"fit_max"}},
        {"upper bound below the lower one",
         [](auto& p) { p.fit_max_.set_value(100000.0, true); },
         {200000.0, 500.0, 100000.0, 100000.0},
         {"fit_min", "fit_max"}},
        {"range below the upper bound",
         [](auto& p) { p.fft_range_.set_value(150000.0, true); },
         {150000.0, 500.0, 120000.0, 150000.0},
         {"fit_max", "fft_range"}},
        {"range below both bounds",
         [](auto& p) { p.fft_range_.set_value(100000.0, true); },
         {100000.0, 500.0, 100000.0, 100000.0},
         {"fit_min", "fit_max", "fft_range"}},
        {"resolution as given",
         [](auto& p) { p.fft_resolution_.set_value(-3.0, true); },
         {200000.0, -3.0, 120000.0, 180000.0},
         {"fft_resolution"}},
    };
    // The two bounds are not treated alike. A lower bound of 190000 is cut to the upper one,
    // 180000, which stays; an upper bound of 100000 is accepted and pulls the lower one down from
    // 120000 with it. The resolution is not limited at all, so -3 is kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        thermal_tune_rig rig;
        auto& p = rig.workflow->properties();
        EXPECT_EQ(p.fit_min_.get_unit(), "Hz");
        std::vector<std::string> notified;
        // Holds the connections for the rest of the case, and is declared after the list its slots
        // write to, so that it goes first.
        std::vector<tolvo::sigslot_connection> watching;
        for (auto [property, name] :
             {std::pair{&p.fft_range_, "fft_range"}, std::pair{&p.fft_resolution_, "fft_resolution"},
              std::pair{&p.fit_min_, "fit_min"}, std::pair{&p.fit_max_, "fit_max"}})
            watching.push_back(
                property->value_changed().connect([&notified, name](double) { notified.push_back(name); }));
        c.write(p);
        expect_thermal_settings(*rig.workflow, c.expected);
        // The exact list also shows that a property which kept its value sends no notification: a
        // negative lower bound reports only itself.
        EXPECT_EQ(notified, c.notified);
    }
}

TEST(thermal_tune_workflow, a_run_hands_over_the_settings_and_publishes_every_cycle_that_found_blocks) {
    thermal_tune_rig rig;
    rig.cantilever->init();
    // Switched off first, so that the laser found on later must have been switched on by the run.
    rig.scan_head->laser_on().set_value(false, true);
    ASSERT_FALSE(rig.world.laser().on);
    // Kept for the spring constant check below, which expects this cantilever's length and width
    // among the arguments.
    const cantilever_type lever = rig.cantilever->cantilever_type().get_value();
    // The controller has no block yet in the first two cycles.
    rig.server->faults().script_answers(thermal_object, "GetCurrentBlockCount", {0, 0});
    // Cleared after the initialisation, so the log holds only what the run causes and the indices
    // below start at its first call.
    rig.server->calls().clear();
    thermal_tune_recorder recorder(*rig.workflow);
    thermal_progress_texts progress;

    rig.workflow->start();
    // Three published cycles, on top of the two without blocks, make at least five block counts in
    // the log.
    ASSERT_TRUE(ozu_test::eventually([&] { return recorder.spectra() >= 3; }));
    rig.workflow->start();  // ignored while running
    EXPECT_FALSE(rig.workflow->idle());
    rig.workflow->abort();
    ASSERT_TRUE(ozu_test::eventually([&] { return recorder.ended_idle(); }));
    EXPECT_TRUE(rig.workflow->idle());

    // The laser first, then the four settings in their order, then the start.
    const auto all = rig.server->calls().entries();
    std::vector<QString> first;
    // Keeps the writes to any object and the start call, and drops reads, which may come in
    // between. The loop ends at the first Start, as later writes have no part in the order being
    // checked.
    for (const auto& e : all) {
        if (e.kind == thermal_sim::call_kind::put || (e.kind == thermal_sim::call_kind::call && e.member == "Start"))
            first.push_back(e.object + "." + e.member);
        if (e.member == "Start") break;
    }
    EXPECT_EQ(first, (std::vector<QString>{"ScanHead.LaserOn", "ThermalTuning.FreqBandUpperBound",
                                           "ThermalTuning.FreqResolution", "ThermalTuning.FreqLowerBound",
                                           "ThermalTuning.FreqUpperBound", "ThermalTuning.Start"}));
    EXPECT_TRUE(rig.world.laser().on);
    const auto calls = rig.thermal_calls();
    // An assertion, because the next check indexes the first four calls.
    ASSERT_GE(calls.size(), 4u);
    // The simulated controller must receive the settings derived from the 17000 Hz beam: range
    // 28560, resolution 17000 / 500 = 34, and the window from 10200 to 23800.
    EXPECT_EQ(thermal_doubles(QVariantList{calls[0].arguments[0], calls[1].arguments[0], calls[2].arguments[0],
                                           calls[3].arguments[0]}),
              (std::vector<double>{28560.0, 34.0, 10200.0, 23800.0}));
    // One Start although start() was called twice, and one Stop although both abort() and the end
    // of the loop raise the abort event.
    EXPECT_EQ(rig.thermal_calls_to("Start"), 1u);
    EXPECT_EQ(rig.thermal_calls_to("Stop"), 1u);

    // Each cycle in the call log: a block count of 0 ends it; otherwise the
    // average, its frequencies, the fit, the model curve and Sader's value,
    // which the cycle stores and emits as they came.
    std::vector<std::vector<thermal_sim::call_entry>> cycles;
    // Every block count opens a new group, and calls before the first one, the settings and the
    // start, are left out. IsMeasuring comes from the poller and can fall anywhere, and Stop
    // belongs to the end of the run, so neither may enter a group.
    for (const auto& e : calls) {
        if (e.member == "GetCurrentBlockCount") cycles.emplace_back();
        if (!cycles.empty() && e.member != "Stop" && e.member != "IsMeasuring") cycles.back().push_back(e);
    }
    const auto published = recorder.cycles();
    ASSERT_GE(cycles.size(), 5u);
    // At least the two cycles with a scripted count of 0 must have published nothing.
    ASSERT_LE(published.size(), cycles.size() - 2);
    std::size_t with_blocks = 0;
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        const auto& cycle = cycles[i];
        std::vector<QString> members;
        for (const auto& e : cycle) members.push_back(e.member);
        if (cycle.front().answer.toInt() == 0) {
            // Only the first two cycles may find no block; a later zero would be the controller's
            // own and fails here.
            EXPECT_LT(i, 2u);
            EXPECT_EQ(members, std::vector<QString>{"GetCurrentBlockCount"});
            continue;
        }
        ASSERT_EQ(members, (std::vector<QString>{"GetCurrentBlockCount", "GetCurrentAverage", "GetFrequencyList",
                                                 "SimpleHarmonicOscFitOnCurrentAverageAndBounds",
                                                 "SimpleHarmonicOscFitCurve", "CalculateSpringConstant_Sader"}));
        // Walks the published cycles in step with the logged ones that had blocks, and guards the
        // index before it is used.
        ASSERT_LT(with_blocks, published.size());
        const auto& emitted = published[with_blocks++];
        // The fit's answer has five values. Index 2 becomes the resonance, index 3 the Q and index
        // 4 the peak, while the model curve receives all five.
        const auto fit = thermal_doubles(cycle[3].answer);
        ASSERT_EQ(fit.size(), 5u);
        EXPECT_EQ(emitted.spectrum, thermal_doubles(cycle[1].answer));
        EXPECT_EQ(emitted.frequencies, thermal_doubles(cycle[2].answer));
        EXPECT_EQ(emitted.fit_frequencies, emitted.frequencies);
        // The model must be asked for the same frequencies the spectrum was measured at, or the
        // two curves would not line up point by point.
        EXPECT_EQ(thermal_doubles(cycle[4].arguments[0]), emitted.frequencies);
        EXPECT_EQ(thermal_doubles(cycle[4].arguments[1]), fit);
        const auto model = thermal_doubles(cycle[4].answer);
        ASSERT_EQ(emitted.fit_curve.size(), model.size());
        ASSERT_FALSE(model.empty());
        // The workflow emits the square root of each model value, so 4e-20 from the controller
        // appears as 2e-10. The spectrum is passed on without such a step.
        for (std::size_t k = 0; k < model.size(); ++k) EXPECT_DOUBLE_EQ(emitted.fit_curve[k], std::sqrt(model[k]));
        EXPECT_EQ(emitted.resonance, fit[2]);
        EXPECT_EQ(emitted.q_factor, fit[3]);
        EXPECT_EQ(emitted.peak, fit[4]);
        // The argument order is length, width, resonance, Q, viscosity, density. All are plain
        // doubles, so swapped arguments would raise no error and only give a wrong spring
        // constant.
        EXPECT_EQ(thermal_doubles(QVariant(cycle[5].arguments)),
                  (std::vector<double>{lever.length_, lever.width_, fit[2], fit[3], rig.environment->viscosity(),
                                       rig.environment->density()}));
        EXPECT_EQ(emitted.spring_constant, cycle[5].answer.toDouble());
        EXPECT_EQ(emitted.quality, thermal_quality::valid);
    }
    // Nothing was published beyond the cycles found in the call log.
    EXPECT_EQ(with_blocks, published.size());

    // Per cycle: frequency, peak and Q, then the spring constant, then the two curves.
    const std::vector<std::string> one_cycle{"resonance", "peak", "q", "spring constant", "spectrum", "fit curve"};
    std::vector<std::string> expected_events;
    for (std::size_t i = 0; i < published.size(); ++i)
        expected_events.insert(expected_events.end(), one_cycle.begin(), one_cycle.end());
    // Equality over the whole run also rules out a half-published last cycle: the cycle under way
    // when the abort came still had to deliver both of its curves.
    EXPECT_EQ(recorder.events(), expected_events);

    // One report of running from each of the three tasks, then idle. The ignored second start()
    // adds no report.
    EXPECT_EQ(recorder.states(), (std::vector<thermal_state>{thermal_state::running, thermal_state::running,
                                                             thermal_state::running, thermal_state::idle}));
    const auto texts = progress.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Thermal Tune Data Acquisition & Calculation"), texts.end());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "");
}

TEST(thermal_tune_workflow, every_end_of_a_run_stops_the_controller_and_returns_to_idle) {
    struct end_outcome {
        // Whether the initialisation got as far as writing the settings; false only where it fails
        // at its very first step.
        bool settings_handed_over;
        bool controller_started;
        // Stopped notifications of the controller the test waits for.
        int stopped_notifications;
        // abort_e processed: by abort() or the notification, and at the loop's end.
        int abort_events;
        std::vector<thermal_state> states;
        bool failure_logged;
    };
    struct end_case {
        const char* name;
        std::function<void(thermal_tune_rig&, thermal_tune_recorder&)> run;
        end_outcome expected;
    };
    const auto running = thermal_state::running;
    const auto idle = thermal_state::idle;
    // The initialisation, the acquisition and the task that ends the run each report running. A
    // run aborted during its initialisation skips the acquisition and so has one report less.
    const std::vector<thermal_state> three_tasks{running, running, running, idle};
    const std::vector<thermal_state> without_acquisition{running, running, idle};
    const std::vector<end_case> cases{
        // The notification that the workflow's own stop causes finds the run
        // ending and does nothing.
        {"abort while running",
         [](thermal_tune_rig& rig, thermal_tune_recorder& recorder) {
             // Waiting for a spectrum makes sure the controller has started and the loop is
             // cycling before the abort arrives.
             rig.workflow->start();
             ASSERT_TRUE(ozu_test::eventually([&] { return recorder.spectra() >= 1; }));
             rig.workflow->abort();
         },
         {true, true, 1, 2, three_tasks, false}},
        // Before the initialisation: it still runs, and its end is ignored.
        {"abort right after start",
         [](thermal_tune_rig& rig, thermal_tune_recorder&) { thermal_abort_at_report(rig, 1); },
         {true, false, 0, 1, without_acquisition, false}},
        // Before the acquisition has started the controller: it starts
        // nothing and runs no cycle.
        {"abort as the acquisition begins",
         [](thermal_tune_rig& rig, thermal_tune_recorder&) { thermal_abort_at_report(rig, 2); },
         {true, false, 0, 2, three_tasks, false}},
        {"the controller stops tuning",
         [](thermal_tune_rig& rig, thermal_tune_recorder& recorder) {
             // Here the controller ends the tune itself. The notification raises the first abort
             // event and the loop's end the second, and the workflow still sends its Stop.
             rig.workflow->start();
             ASSERT_TRUE(ozu_test::eventually([&] { return recorder.spectra() >= 1; }));
             rig.controller_stops_tuning();
         },
         {true, true, 1, 2, three_tasks, false}},
        // A view's slot throws from the first spectrum: that cycle ends the
        // loop, and the run stays, without cycles, until abort().
        {"a cycle fails, then abort",
         [](thermal_tune_rig& rig, thermal_tune_recorder&) {
             // The exchange makes the slot throw only once, so any later cycle would succeed and
             // show up in the counts below. The loop ends by the exception and raises no abort
             // event of its own, which leaves the single one from abort().
             std::atomic<bool> thrown{false};
             const auto failing = rig.workflow->signals_pi().on_spectrum.connect(
                 [&](const std::vector<double>&, const std::vector<double>&) {
                     if (!thrown.exchange(true)) throw std::runtime_error("planned failure of a spectrum view");
                 });
             rig.workflow->start();
             ASSERT_TRUE(ozu_test::eventually([&] { return thrown.load(); }));
             // Read after the throw, when the failed cycle has already asked for its block count,
             // so the number must not grow any more.
             const std::size_t cycles = rig.thermal_calls_to("GetCurrentBlockCount");
             const auto failed_at = rig.world.now();
             // One simulated second has room for about four cycles of a quarter second, yet takes
             // only some 20 ms of real time.
             ASSERT_TRUE(
                 ozu_test::eventually([&] { return thermal_sim::seconds_between(failed_at, rig.world.now()) >= 1.0; }));
             EXPECT_EQ(rig.thermal_calls_to("GetCurrentBlockCount"), cycles);
             EXPECT_FALSE(rig.workflow->idle());
             rig.workflow->abort();
         },
         {true, true, 1, 1, three_tasks, true}},
        // The first state report throws: the run stays in its initialisation
        // until abort(), and the controller never starts.
        {"the initialisation fails, then abort",
         [](thermal_tune_rig& rig, thermal_tune_recorder& recorder) {
             // The throw comes before any setting is written, so none is expected at the
             // controller. The recorder was connected earlier and still notes the report that
             // fails.
             std::atomic<bool> thrown{false};
             const auto failing = rig.workflow->signals_pi().on_state_changed.connect([&](thermal_state) {
                 if (!thrown.exchange(true)) throw std::runtime_error("planned failure of a state view");
             });
             rig.workflow->start();
             ASSERT_TRUE(ozu_test::eventually([&] { return thrown.load(); }));
             EXPECT_FALSE(rig.workflow->idle());
             rig.workflow->abort();
             ASSERT_TRUE(ozu_test::eventually([&] { return recorder.ended_idle(); }));
         },
         {false, false, 0, 1, without_acquisition, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const end_outcome& e = c.expected;
        thermal_tune_rig rig;
        rig.cantilever->init();
        rig.server->calls().clear();
        thermal_tune_recorder recorder(*rig.workflow);
        thermal_progress_texts progress;
        // Taken while the workflow exists, because the logged block destroys it before the checks
        // run.
        bool idle_at_end = false;
        const auto records = ozu_test::everything_logged_while([&] {
            // A failed assertion inside the case's function returns only from that function; the
            // waits below still run and fail in their turn.
            c.run(rig, recorder);
            ASSERT_TRUE(ozu_test::eventually([&] { return recorder.ended_idle(); }));
            // The workflow has to be alive when the notification arrives, otherwise its reaction
            // would be missing from the counted events. Cases that expect 0 pass at once.
            ASSERT_TRUE(ozu_test::eventually([&] { return *rig.stopped_notifications == e.stopped_notifications; }));
            idle_at_end = rig.workflow->idle();
            // Joins the worker: every line of the run is logged by then.
            rig.workflow.reset();
        });
        EXPECT_TRUE(idle_at_end);
        EXPECT_EQ(recorder.states(), e.states);
        EXPECT_EQ(thermal_abort_events(records), e.abort_events);
        // Exactly one line for each run, whichever way it ended and however many abort events were
        // processed.
        EXPECT_EQ(ozu_test::messages(records, "thermal_tune_workflow_impl", log_level::info),
                  std::vector<std::string>{"abort done"});
        const auto failures = ozu_test::messages(records, "thermal_tune_workflow_impl SM", log_level::error);
        ASSERT_EQ(failures.size(), e.failure_logged ? 1u : 0u);
        if (e.failure_logged) {
            // Finding the text at position 0 means that the message begins with it; the planned
            // text must follow somewhere after.
            EXPECT_EQ(failures[0].rfind("Exception: ", 0), 0u) << failures[0];
            EXPECT_NE(failures[0].find("planned failure"), std::string::npos) << failures[0];
        }

        // The controller started only when the run got that far, and was
        // stopped once in every case.
        EXPECT_EQ(rig.thermal_calls_to("FreqBandUpperBound"), e.settings_handed_over ? 1u : 0u);
        EXPECT_EQ(rig.thermal_calls_to("FreqUpperBound"), e.settings_handed_over ? 1u : 0u);
        EXPECT_EQ(rig.thermal_calls_to("Start"), e.controller_started ? 1u : 0u);
        // Also expected for runs that never started the controller. The count is taken after the
        // workflow was destroyed, so it shows that the destructor adds no second Stop to a
        // finished run.
        EXPECT_EQ(rig.thermal_calls_to("Stop"), 1u);
        EXPECT_FALSE(rig.measuring());
        const auto texts = progress.texts();
        if (e.controller_started) {
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(texts.back(), "");
        }
    }
}

TEST(thermal_tune_workflow, a_fit_without_resonance_or_quality_factor_marks_the_result_invalid) {
    struct fit_case {
        const char* name;
        // The five values of the fit in the controller's order; one case has NaN at index 2, the
        // resonance, the other at index 3, the Q.
        QVariantList fit;
    };
    for (const auto& c : {fit_case{"no resonance", {1e-22, 1e-20, thermal_nan, 30.0, 1e-10}},
                          fit_case{"no quality factor", {1e-22, 1e-20, 17e3, thermal_nan, 1e-10}}}) {
        SCOPED_TRACE(c.name);
        thermal_tune_rig rig;
        rig.cantilever->init();
        // The list is wrapped in a QVariant so that it counts as one scripted answer holding five
        // values, not as five answers. Only the first cycle receives it.
        rig.server->faults().script_answers(thermal_object, "SimpleHarmonicOscFitOnCurrentAverageAndBounds",
                                            {QVariant(c.fit)});
        rig.server->calls().clear();
        thermal_tune_recorder recorder(*rig.workflow);
        rig.workflow->start();
        // Two cycles are needed: the first with the scripted fit and the second to show that an
        // invalid result does not stick.
        ASSERT_TRUE(ozu_test::eventually([&] { return recorder.spectra() >= 2; }));
        rig.workflow->abort();
        ASSERT_TRUE(ozu_test::eventually([&] { return recorder.ended_idle(); }));

        const auto cycles = recorder.cycles();
        const auto& first = cycles.at(0);
        EXPECT_EQ(first.quality, thermal_quality::invalid);
        // Exactly the scripted value is NaN and the other is stored as it came, so one missing
        // value does not wipe out the rest of the fit.
        EXPECT_EQ(std::isnan(first.resonance), std::isnan(c.fit[2].toDouble()));
        EXPECT_EQ(std::isnan(first.q_factor), std::isnan(c.fit[3].toDouble()));
        EXPECT_EQ(first.peak, 1e-10);
        // The model has nothing to draw; Sader's value from NaN is kept as NaN.
        EXPECT_TRUE(first.fit_curve.empty());
        EXPECT_TRUE(std::isnan(first.spring_constant));
        // The next cycle's fit is the controller's own again.
        EXPECT_EQ(cycles.at(1).quality, thermal_quality::valid);
        EXPECT_FALSE(std::isnan(cycles.at(1).resonance));
    }
}

TEST(thermal_tune_workflow, recovers_the_simulated_cantilevers_spring_constant) {
    struct recovery_case {
        const char* name;
        // Index into the cantilever core's list; 0 also means that the simulated world is left as
        // it is.
        std::size_t entry;
        std::string entry_name;
        thermal_sim::cantilever_properties world_cantilever;
        thermal_settings settings;
    };
    const std::vector<recovery_case> cases{
        {"default instrument",
         0,
         "Soft contact beam",
         {0.08, 17e3, 30.0, 50e-9, 20e-9},
         {28560.0, 34.0, 10200.0, 23800.0}},
        {"colloid beam", 1, "Colloid beam", {0.2, 15e3, 30.0, 50e-9, 1e-6}, {25200.0, 30.0, 9000.0, 21000.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        thermal_tune_rig rig;
        rig.cantilever->init();
        if (c.entry == 0) {
            // The world's own cantilever is the first entry's kind.
            const auto truth = rig.world.cantilever();
            EXPECT_EQ(truth.spring_constant, c.world_cantilever.spring_constant);
            EXPECT_EQ(truth.resonance_frequency, c.world_cantilever.resonance_frequency);
            EXPECT_EQ(truth.quality_factor, c.world_cantilever.quality_factor);
        } else {
            // Both sides must change together. The workflow takes the settings and the beam's
            // length and width from the chosen type, while the noise comes from the world's
            // cantilever; a mismatch would give a wrong spring constant from a correct fit.
            rig.cantilever->cantilever_type().set_value(rig.cantilever->cantilevers().at(c.entry), true);
            rig.world.set_cantilever(c.world_cantilever);
        }
        ASSERT_EQ(rig.cantilever->cantilever_type().get_value().name, c.entry_name);
        // For the 15000 Hz beam: range 1.4 x 15000 x 1.2 = 25200, resolution 15000 / 500 = 30,
        // window 9000 to 21000.
        expect_thermal_settings(*rig.workflow, c.settings);

        thermal_tune_recorder recorder(*rig.workflow);
        const auto begun = rig.world.now();
        rig.workflow->start();
        // More blocks make the averaged noise spectrum smoother, and the fit needs that to meet
        // the tolerances below. 13 cycles of a quarter second are the 3.25 simulated seconds
        // checked after the run.
        ASSERT_TRUE(ozu_test::eventually([&] { return recorder.spectra() >= 13; }));
        rig.workflow->abort();
        ASSERT_TRUE(ozu_test::eventually([&] { return recorder.ended_idle(); }));
        EXPECT_GE(thermal_sim::seconds_between(begun, rig.world.now()), 3.25);

        auto& results = rig.workflow->results();
        // Read once the run is idle, so no further cycle can replace one value between two reads.
        const double k = results.spring_constant_sader_.get_value();
        const double f0 = results.resonance_frequency_.get_value();
        const double k_true = c.world_cantilever.spring_constant;
        const double f0_true = c.world_cantilever.resonance_frequency;
        // The spring constant may be off by a tenth, the resonance by only a hundredth: 170 Hz at
        // 17000 Hz.
        EXPECT_NEAR(k, k_true, 0.1 * k_true);
        EXPECT_NEAR(f0, f0_true, 0.01 * f0_true);
        EXPECT_EQ(results.result_quality_.get_value(), thermal_quality::valid);
        EXPECT_TRUE(rig.workflow->calibrated());

        // The result counts as calibrated before it is applied. Applying writes the stored spring
        // constant unchanged to the scan head and moves the quality from valid to applied.
        rig.workflow->apply_result();
        EXPECT_EQ(rig.server->setting("ScanHead", "CurrentSpringConst").toDouble(), k);
        EXPECT_EQ(results.result_quality_.get_value(), thermal_quality::applied);
    }
}

TEST(thermal_tune_workflow, destroying_the_workflow_during_a_run_stops_the_controller_and_forgets_its_callback) {
    thermal_tune_rig rig;
    rig.cantilever->init();
    thermal_progress_texts progress;
    {
        // The recorder lives in its own block so that its connections to the workflow's signals
        // are gone before the workflow is destroyed.
        thermal_tune_recorder recorder(*rig.workflow);
        rig.workflow->start();
        ASSERT_TRUE(ozu_test::eventually([&] { return recorder.spectra() >= 2; }));
    }
    // The controller keeps tuning through the destructor's stop, so that its
    // stopped notification comes once the workflow is gone. The stop takes
    // five simulated seconds: meanwhile the run's loop (a quarter second a
    // cycle) ends on the destructor's flag and goes on to stop the
    // controller itself, which must not reach the controller a second time.
    rig.server->faults().ignore_calls(thermal_object, "Stop");
    rig.server->faults().delay(thermal_object, "Stop", 5.0);
    rig.server->calls().clear();
    // The delayed stop takes about 0.1 s of real time, so the limit of 5 s leaves ample room, and
    // a destructor that deadlocks with the worker is reported as a failure.
    ozu_test::must_return(
        "destroying the workflow during a run", [&] { rig.workflow.reset(); }, std::chrono::seconds(5));
    EXPECT_EQ(rig.thermal_calls_to("Stop"), 1u);
    // Confirms that the ignored Stop left the controller tuning; without that, the later stop
    // would bring no notification and the last check would prove nothing.
    ASSERT_TRUE(rig.measuring());
    const auto texts = progress.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "");

    // Everything but the poller's questions.
    const auto workflow_calls = [&] {
        std::size_t n = 0;
        for (const auto& e : rig.thermal_calls()) n += e.member != "IsMeasuring";
        return n;
    };
    const std::size_t after_destruction = workflow_calls();
    rig.controller_stops_tuning();
    // The rig's own callback counts here, which shows that the notification was really delivered
    // with no workflow left to receive it.
    ASSERT_TRUE(ozu_test::eventually([&] { return *rig.stopped_notifications == 1; }));
    // A callback left behind by the destroyed workflow would have tried to stop the controller and
    // so raised the count.
    EXPECT_EQ(workflow_calls(), after_destruction);
}

// A run started right after another one stopped belongs to nobody else: the
// stopped notification that the earlier run's stop brings, however late,
// does not end it, nor is it owed one by a run that never started the
// controller; only its own controller's stop ends it.
TEST(thermal_tune_workflow, a_run_started_right_after_a_stop_runs_until_its_own_end) {
    struct stop_case {
        const char* name;
        // Ends the first run; true when the controller started and its
        // notification is held until the second run runs.
        std::function<bool(thermal_tune_rig&, thermal_tune_recorder&, ozu_test::hold_gate&)> first_run;
    };
    const std::vector<stop_case> cases{
        {"the stop's notification comes late",
         [](thermal_tune_rig& rig, thermal_tune_recorder& recorder, ozu_test::hold_gate& gate) {
             rig.workflow->start();
             // EXPECT is used because this function returns a bool, and the ASSERT macros only
             // work in functions that return void.
             EXPECT_TRUE(ozu_test::eventually([&] { return recorder.spectra() >= 1; }));
             // The gate closes before the abort, so the notification caused by the resulting Stop
             // cannot slip through. Once one caller is held, the first run's notification is known
             // to be under way but not yet delivered.
             gate.close();
             rig.workflow->abort();
             EXPECT_TRUE(ozu_test::eventually([&] { return gate.ever_held() == 1; }));
             return true;
         }},
        {"aborted right after the start",
         [](thermal_tune_rig& rig, thermal_tune_recorder&, ozu_test::hold_gate&) {
             // The controller was not started, so no notification will come, and the next run must
             // not discard its own in place of a missing one.
             thermal_abort_at_report(rig, 1);
             return false;
         }},
        {"aborted before the acquisition started the controller",
         [](thermal_tune_rig& rig, thermal_tune_recorder&, ozu_test::hold_gate&) {
             thermal_abort_at_report(rig, 2);
             return false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Outlives the controller connection, which keeps its callback.
        ozu_test::hold_gate gate;
        thermal_tune_rig rig;
        rig.cantilever->init();
        // A workflow whose callback comes after the gate's.
        rig.workflow.reset();
        rig.com.thermal_tune().connect_stopped([&gate] { gate.pass(); });
        rig.workflow =
            std::make_unique<thermal_tune_workflow>(*rig.scan_head, rig.com, *rig.environment, *rig.cantilever);
        // Counts the notifications the workflow has been told of.
        auto handled = std::make_shared<std::atomic<int>>(0);
        rig.com.thermal_tune().connect_stopped([handled] { ++*handled; });
        thermal_tune_recorder recorder(*rig.workflow);
        const auto records = ozu_test::everything_logged_while([&] {
            const bool started = c.first_run(rig, recorder, gate);
            // The first run has reported its stop, controller or not.
            ASSERT_TRUE(ozu_test::eventually([&] { return recorder.ended_idle(); }));
            EXPECT_EQ(rig.thermal_calls_to("Start"), started ? 1u : 0u);

            rig.workflow->start();
            // The log is not cleared between the runs, so the expected number of starts is a
            // total: 2 if the first run reached the controller, otherwise 1.
            ASSERT_TRUE(ozu_test::eventually([&] { return rig.thermal_calls_to("Start") == (started ? 2u : 1u); }));
            // The recorder also holds the first run's spectra, so progress is measured from this
            // point. One more spectrum proves that the second run is measuring before the late
            // notification is let through.
            const std::size_t before = recorder.spectra();
            ASSERT_TRUE(ozu_test::eventually([&] { return recorder.spectra() >= before + 1; }));
            gate.open();
            // With a started first run, waits until the workflow has been told of the old stop. In
            // the other cases nothing is held and 0 is met at once.
            ASSERT_TRUE(ozu_test::eventually([&] { return *handled == (started ? 1 : 0); }));
            const std::size_t after_late = recorder.spectra();
            // Three further cycles after the old notification show that it did not end the loop; a
            // single one could have been under way already.
            ASSERT_TRUE(ozu_test::eventually([&] { return recorder.spectra() >= after_late + 3; }))
                << "the second run no longer measures";
            EXPECT_FALSE(rig.workflow->idle());

            // Its own end.
            rig.controller_stops_tuning();
            ASSERT_TRUE(ozu_test::eventually([&] { return rig.workflow->idle(); }));
            ASSERT_TRUE(ozu_test::eventually([&] { return *handled == (started ? 2 : 1); }));
            rig.workflow.reset();
        });
        // Each run reported its stop.
        EXPECT_EQ(ozu_test::messages(records, "thermal_tune_workflow_impl", log_level::info),
                  (std::vector<std::string>{"abort done", "abort done"}));
        // One Stop for each run, including a first run that never started the controller.
        EXPECT_EQ(rig.thermal_calls_to("Stop"), 2u);
    }
}
