// The set-point check, with the test playing the spectroscopy core's part
// for exact lines, and against the simulated controller with the tip far
// from the sample.

#include "kvostd/workflow/sanity_check_setpoint_workflow_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/util/log.h"
#include "kvostd/workflow/sanity_check_rig.h"
#include "support/logged_records.h"

namespace {

using ozu_test::messages;

using kelvora::kvostd::core::spec_parameters;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::workflow::sanity_check_setpoint_workflow_impl;
using ozu_test::check_recorder;
using ozu_test::deflection_line;
using ozu_test::sanity_check_rig;
using ozu_test::spec_state;
namespace common = kelvora::kvostd::workflow::sanity_check_common;

// Drives a set-point check through whole runs and compares its signals, log lines, progress texts
// and noise value with worked numbers. In the played tests a rig takes the core's part: the test
// starts the check, waits until the core run has begun, delivers deflection lines and reports
// idle, which makes the check decide. The later tests run the real sequence against a simulated
// instrument at a raised speed. The check finishes on its own worker thread, so a test has to wait
// for the recorder to see a signal before it looks at results. The recorder keeps names, order and
// emitting thread, which is how the tests prove that a run ends once and on the worker.
const std::string setpoint_logger = "sanity_check_setpoint_workflow_impl";
// Equal to the first 15 characters of setpoint_logger; 15 is the most Linux keeps of a thread
// name. A change within those characters has to be made here too.
const std::string setpoint_worker_thread = "sanity_check_se";  // the worker's name, as the system keeps it
// 2^32 - 1, the number of steps a 32-bit raw sample spans. A line whose range equals this value
// has a scale of 1, so raw counts can be read directly as physical units.
constexpr double setpoint_raw_span = 4294967295.0;

using played_setpoint_core = ozu_test::played_check<sanity_check_setpoint_workflow_impl>;

TEST(sanity_check_setpoint_workflow, the_prepare_task_sets_the_test_block_on_the_current_parameters) {
    played_setpoint_core played;
    auto& core = *played.rig.spectroscopy;
    core.read_parameters();
    // Every field away from the values the check sets.
    auto before = core.parameters();
    before.module_level = 4;
    before.active_z_controller = true;
    before.modulated_output = static_cast<decltype(before.modulated_output)>(3);
    before.repetition = 7;
    before.repetition_mode = 2;
    before.sync_out_mode = 1;
    before.spec_end_mode = 2;
    before.xy_move_speed = 3e-5;
    before.auto_recalibrate_probe_interval = 9;
    before.modulation_stop_value_bandwidth = 5;
    before.start_offset = 2e-7;
    before.start_offset_move_speed = 4e-6;
    for (auto* segment : {&before.forward, &before.backward}) {
        segment->modulation_time = 0.7;
        segment->modulation_range = 3e-6;
        segment->move_speed = 1e-5;
        segment->sampling_rate = 2000.0;
        segment->modulation_stop_value = 4e-8;
        segment->mod_datapoints = 1000;
        segment->modulation_stop_mode = 2;
        segment->modulation_mode = 3;
        segment->pause = {0.2, 500.0, 40, static_cast<decltype(segment->pause.mode)>(1)};
    }
    core.parameters(before);

    // The preparation happens on the worker, so the parameters may only be compared once
    // run_started() has confirmed that the core run began.
    played.check->start(1.0);
    ASSERT_TRUE(played.rig.run_started());
    // Starting from a copy of before makes the comparison cover both directions: the fields
    // assigned below must have changed, and the rest, such as repetition 7, sync_out_mode 1 or the
    // segments' sampling rate of 2000, must have survived the check untouched.
    auto expected = before;
    expected.module_level = 1;
    expected.active_z_controller = false;
    expected.modulated_output = {};
    expected.repetition_mode = 0;
    expected.enable_relative = true;
    expected.auto_recalibrate_probe_interval = 1;
    expected.start_offset = 0.0;
    // The pairs hold pointers, so writing through the copied binding still changes expected. The
    // two ramps are mirror images: 1e-6 forward and -1e-6 backward, with the same time and number
    // of points.
    for (auto [segment, range] : {std::pair{&expected.forward, 1e-6}, std::pair{&expected.backward, -1e-6}}) {
        segment->modulation_time = 0.1;
        segment->modulation_range = range;
        segment->mod_datapoints = 128;
        segment->modulation_stop_mode = 1;
        segment->modulation_mode = 0;
        segment->pause.time = 0.0;
        segment->pause.datapoints = 0;
        segment->pause.mode = {};
    }
    EXPECT_EQ(core.parameters(), expected);
    // Idle is reported with no line delivered. Such a run ends as failed although 1.0 would exceed
    // five times a noise of 0; four delivered lines without samples, in contrast, do pass in the
    // next test.
    played.rig.report(spec_state::idle);
    ASSERT_TRUE(played.recorder->wait_for("on_failed"));
}

// The noise is the sum of the line deviations divided by a fixed four, and the set point passes
// only when strictly greater than five times that. Four lines of spread 2 give 2.0 and a limit of
// 10: 12 passes and 10 fails. Three such lines give 6 / 4 = 1.5, not 2, which shows that the
// divisor does not follow the number of lines.
TEST(sanity_check_setpoint_workflow, four_standard_deviations_make_the_noise_and_the_set_point_must_exceed_five_of_it) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Samples 0, 4, 8 have the standard deviation 4 raw counts: a line of
    // range R contributes 4 R / (2^32 - 1).
    const auto line_of_spread = [](double spread) {
        // Inverts the scaling: for a spread of 2 the range is half the raw span, and 4 counts
        // times one half give 2 again.
        return deflection_line({0, 4, 8}, -1.0, spread / 4.0 * setpoint_raw_span);
    };
    struct noise_case {
        const char* name;
        std::vector<ozu_test::acquired_line> lines;
        double setpoint;
        double noise;
        bool passed;
        const char* logged_values;  // after "measured stddev noise: "
    };
    // The not-a-number case guards the direction of the comparison. Any ordered comparison with
    // NaN is false, so a test for "greater than the limit" fails it, while a test for "not above
    // the limit" written as <= would let it pass.
    const std::vector<noise_case> cases{
        {"a set point of six times the noise",
         {line_of_spread(2.0), line_of_spread(2.0), line_of_spread(2.0), line_of_spread(2.0)},
         12.0,
         2.0,
         true,
         "10 and setpoint: 12"},
        {"a set point of exactly five times the noise",
         {line_of_spread(2.0), line_of_spread(2.0), line_of_spread(2.0), line_of_spread(2.0)},
         10.0,
         2.0,
         false,
         "10 and setpoint: 10"},
        {"a set point that is not a number",
         {line_of_spread(2.0), line_of_spread(2.0), line_of_spread(2.0), line_of_spread(2.0)},
         nan,
         2.0,
         false,
         "10 and setpoint: nan"},
        {"lines without samples", std::vector(4, deflection_line({}, -1.0, setpoint_raw_span)), 1e-9, 0.0, true,
         "0 and setpoint: 1e-09"},
        {"one sample of -6 counts 3", std::vector(4, deflection_line({-6}, -1.0, setpoint_raw_span)), 16.0, 3.0, true,
         "15 and setpoint: 16"},
        {"three lines only",
         {line_of_spread(2.0), line_of_spread(2.0), line_of_spread(2.0)},
         1.0,
         1.5,
         false,
         "7.5 and setpoint: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig and check for each case, so that neither noise nor recorded signals carry over
        // from the case before.
        played_setpoint_core played;
        ozu_test::progress_texts progress;
        const auto records = ozu_test::everything_logged_while([&] {
            played.check->start(c.setpoint);
            ASSERT_TRUE(played.rig.run_started());
            for (std::size_t k = 0; k < c.lines.size(); ++k) played.rig.deliver(k, c.lines[k]);
            played.rig.report(spec_state::idle);
            // On failure the error text comes after on_failed. Waiting for the later of the two
            // ensures that both are recorded before the names are compared below.
            ASSERT_TRUE(
                played.recorder->wait_for(c.passed ? "on_done" : "error: Setpoint is too small. Please adjust"));
        });
        EXPECT_DOUBLE_EQ(played.check->stddev_noise(), c.noise);

        const auto info = messages(records, setpoint_logger, log_level::info);
        // One running-average line per delivered line, plus the closing verdict.
        ASSERT_EQ(info.size(), c.lines.size() + 1);
        // Equal lines: each adds the same share of the noise.
        double sum = 0.0;
        // Adds up step by step as the check is expected to, because the texts are compared
        // exactly. With four lines and a noise of 2.0 the logged values are 0.5, 1, 1.5 and 2;
        // with three lines and 1.5 they stop at 1.5.
        for (std::size_t k = 0; k < c.lines.size(); ++k) {
            sum += c.noise / static_cast<double>(c.lines.size());
            EXPECT_EQ(info[k], "SP Test current stddev avg: " + common::stream_text(sum)) << k;
        }
        EXPECT_EQ(info.back(), std::string(c.passed ? "SP Test successful" : "SP Test failed") +
                                   " with measured stddev noise: " + c.logged_values);
        const auto debug = messages(records, setpoint_logger, log_level::debug);
        if (c.passed) {
            EXPECT_EQ(played.recorder->names(), std::vector<std::string>{"on_done"});
            EXPECT_TRUE(std::find(debug.begin(), debug.end(), "failed") == debug.end());
        } else {
            EXPECT_EQ(played.recorder->names(),
                      (std::vector<std::string>{"on_failed", "error: Setpoint is too small. Please adjust"}));
            EXPECT_EQ(std::count(debug.begin(), debug.end(), "failed"), 1);
        }
        for (const auto& e : played.recorder->entries()) EXPECT_EQ(e.thread_name, setpoint_worker_thread) << e.what;
        EXPECT_TRUE(progress.saw("[25%] Running Parameter Sanity Checks"));
        ASSERT_FALSE(progress.texts().empty());
        EXPECT_EQ(progress.texts().back(), "");
    }
}

TEST(sanity_check_setpoint_workflow, an_abort_always_finishes_once_on_the_worker) {
    // In idle_s: from the worker, not on the caller's thread.
    {
        played_setpoint_core played;
        played.check->abort();
        ASSERT_TRUE(played.recorder->wait_for("on_aborted"));
        const auto entries = played.recorder->entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_NE(entries[0].thread, std::this_thread::get_id());
        EXPECT_EQ(entries[0].thread_name, setpoint_worker_thread);
    }
    // While the core runs, the abort's slot replaces the run's: the core's
    // idle report after its abort ends the check without a decision, and the
    // next run starts its noise from 0.
    {
        played_setpoint_core played;
        const auto records = ozu_test::everything_logged_while([&] {
            played.check->start(1.0);
            ASSERT_TRUE(played.rig.run_started());
            // A deviation of 4 counts at scale 1, divided by four, leaves a partial noise of 1.0,
            // which is the value expected after the abort.
            played.rig.deliver(0, deflection_line({0, 4, 8}, -1.0, setpoint_raw_span));
            played.check->abort();
            // The second abort comes while the first may still be in progress and must not produce
            // a second on_aborted.
            played.check->abort();
            ASSERT_TRUE(played.recorder->wait_for("on_aborted"));
        });
        EXPECT_EQ(played.recorder->names(), std::vector<std::string>{"on_aborted"});
        // rfind with position 0 is a prefix test. An info line that is not a running average would
        // be a verdict, which an aborted run must not reach.
        for (const auto& m : messages(records, setpoint_logger, log_level::info))
            EXPECT_EQ(m.rfind("SP Test current stddev avg: ", 0), 0u) << m;
        // The partial sum stays until the next run.
        EXPECT_EQ(played.check->stddev_noise(), 1.0);
        played.check->start(1.0);
        // The argument 2 waits for the second core run of this rig; a plain wait could be
        // satisfied by the first one.
        ASSERT_TRUE(played.rig.run_started(2));
        EXPECT_EQ(played.check->stddev_noise(), 0.0);
        played.rig.report(spec_state::idle);
        ASSERT_TRUE(played.recorder->wait_for("on_failed"));
    }
    // After start() but before its start task ran (the worker is held in a
    // slot of an earlier abort): the abort cancels that start, so no check
    // runs on the core after its abort was confirmed.
    {
        played_setpoint_core played;
        std::promise<void> held;
        auto release = std::make_shared<std::promise<void>>();
        auto released = release->get_future().share();
        auto hold = played.check->signals_pi().on_aborted.connect(
            [&held, released, first = std::make_shared<std::atomic<bool>>(true)] {
                // exchange returns true on the first call only, so later aborts pass straight
                // through. Without this the second call would set the promise again, which throws.
                if (!first->exchange(false)) return;
                held.set_value();
                // The wait has a limit, so the worker is not held for good if the test ends before
                // it gives the release.
                released.wait_for(ozu_test::eventually_limit);
            });
        auto holding = held.get_future();
        played.check->abort();
        ASSERT_EQ(holding.wait_for(ozu_test::eventually_limit), std::future_status::ready);
        // Clears the record while the worker is held, so that a Spec call found at the end can
        // only come from the start that was cancelled.
        played.rig.server->calls().clear();
        // Both calls are made while the worker is still held, which guarantees that the abort is
        // in place before the start task can run.
        played.check->start(1.0);
        played.check->abort();
        release->set_value();
        ASSERT_TRUE(played.recorder->wait_for("on_aborted", 2));
        // One more abort finishes behind whatever a started check would
        // have queued by now.
        played.check->abort();
        ASSERT_TRUE(played.recorder->wait_for("on_aborted", 3));
        hold.disconnect();
        EXPECT_EQ(played.recorder->names(), (std::vector<std::string>{"on_aborted", "on_aborted", "on_aborted"}));
        EXPECT_TRUE(played.rig.spec_members_called().empty()) << played.rig.spec_members_called().size();
        // The next start runs as usual.
        played.check->start(1.0);
        ASSERT_TRUE(played.rig.run_started());
        played.rig.report(spec_state::idle);
        ASSERT_TRUE(played.recorder->wait_for("on_failed"));
    }
}

// A start the spectroscopy core refuses (the controller busy) would never
// be followed by a report: it ends the check as failed at once, and a later
// abort has nothing to wait for.
TEST(sanity_check_setpoint_workflow, a_start_the_core_refuses_fails_the_check_and_a_later_abort_ends_at_once) {
    sanity_check_rig rig;
    rig.hold_controller_busy();
    sanity_check_setpoint_workflow_impl check(*rig.scan_head, *rig.spectroscopy);
    check_recorder recorder(check.signals_pi());
    ozu_test::progress_texts progress;
    const auto errors = messages(ozu_test::records_logged_while(setpoint_logger, log_level::error, [&] {
        check.start(1.0);
        // A refused start is reported with the same text as a set point that is too small, even
        // though nothing was measured. The log line checked below is what tells the two apart.
        ASSERT_TRUE(recorder.wait_for("error: Setpoint is too small. Please adjust"));
    }));
    EXPECT_EQ(errors, std::vector<std::string>{"the spectroscopy core refused the start: the check failed"});
    check.abort();
    ASSERT_TRUE(recorder.wait_for("on_aborted"));
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{"on_failed", "error: Setpoint is too small. Please adjust", "on_aborted"}));
    EXPECT_EQ(rig.calls_to("Spec", "Start"), 0u);
    ASSERT_FALSE(progress.texts().empty());
    EXPECT_EQ(progress.texts().back(), "");
}

TEST(sanity_check_setpoint_workflow, a_failing_report_is_logged_and_the_next_check_runs) {
    played_setpoint_core played;
    // The listener throws on the check's own worker, in the middle of its failure report. The test
    // shows that the exception is caught and logged there and that the worker can still run the
    // next check.
    auto refusing = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect([&played](auto) {
        played.recorder->add("refusing listener called");
        throw std::runtime_error("the listener refused");
    });
    const auto records = ozu_test::everything_logged_while([&] {
        played.check->start(0.0);
        ASSERT_TRUE(played.rig.run_started());
        played.rig.report(spec_state::idle);
        // A disconnect only keeps a slot from calls that have not begun: wait
        // until the refusing listener has run before letting it go.
        ASSERT_TRUE(played.recorder->wait_for("refusing listener called"));
        refusing.disconnect();
        // The first core run has to be over before the second start, since the core refuses a
        // start while it is busy.
        ASSERT_TRUE(played.rig.end_core_run());
        played.check->start(1.0);
        ASSERT_TRUE(played.rig.run_started(2));
        // Four lines without samples give a noise of 0, so the set point of 1.0 passes and the
        // second check ends as done.
        for (std::uint64_t k = 0; k < 4; ++k) played.rig.deliver(k, deflection_line({}, 0.0, 1.0));
        played.rig.report(spec_state::idle);
        ASSERT_TRUE(played.recorder->wait_for("on_done"));
    });
    const auto errors = messages(records, setpoint_logger + " SM", log_level::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Exception: ", 0), 0u);
    EXPECT_NE(errors[0].find("the listener refused"), std::string::npos);
}

// ------------------------------------------------------------ simulated instrument

// The tip far out of reach of the test ramp, forces in newtons, and a
// deflection whose noise is the detector's alone to within a percent (no
// baseline drift; the thermal motion adds well under a percent).
double withdraw_and_measure_in_newtons(sanity_check_rig& rig) {
    rig.world.place_head_above_surface(150e-6);
    rig.world.set_baseline_drift(false);
    rig.world.set_detector_noise(1e-3);
    rig.scan_head->detector_unit(2);
    rig.spectroscopy->read_parameters();
    const auto cantilever = rig.world.cantilever();
    // Detector noise times deflection sensitivity gives a deflection, and times the spring
    // constant a force by Hooke's law. The result is the standard deviation the check should find.
    // The factor 1e-3 must stay equal to the value given to set_detector_noise() above.
    return 1e-3 * cantilever.deflection_sensitivity * cantilever.spring_constant;
}

TEST(sanity_check_setpoint_workflow, on_the_simulated_instrument_it_measures_the_deflection_noise) {
    struct instrument_case {
        double setpoint_in_sigmas;
        const char* outcome;
    };
    // The limit lies at five times the measured noise. With the 10 percent tolerance checked below
    // that is 4.5 to 5.5 sigma, so 10 sigma passes and 4 sigma fails despite the random noise.
    for (const auto& c : {instrument_case{10.0, "on_done"}, instrument_case{4.0, "on_failed"}}) {
        SCOPED_TRACE(c.setpoint_in_sigmas);
        sanity_check_rig rig(sanity_check_rig::simulated_run_speed);
        const double sigma = withdraw_and_measure_in_newtons(rig);
        sanity_check_setpoint_workflow_impl check(*rig.scan_head, *rig.spectroscopy);
        check_recorder recorder(check.signals_pi(), rig.spectroscopy.get());
        // Read without a lock while the lines come in.
        std::atomic<bool> reading{true};
        std::thread reader([&] {
            double last = 0.0;
            while (reading.load()) last = std::max(last, check.stddev_noise());
            // The partial sums grow towards about one sigma. The bound of two leaves room for
            // scatter and still catches a value that was read half written.
            EXPECT_LE(last, 2.0 * sigma);
        });
        // Drops the calls made while the rig was set up, so that the order and the number of calls
        // below belong to this run alone.
        rig.server->calls().clear();
        check.start(c.setpoint_in_sigmas * sigma);
        ASSERT_TRUE(recorder.wait_for(c.outcome));
        reading.store(false);
        reader.join();
        ASSERT_TRUE(recorder.wait_for("core idle"));
        EXPECT_NEAR(check.stddev_noise(), sigma, 0.1 * sigma);

        const auto members = rig.spec_members_called();
        const auto adjust = std::find(members.begin(), members.end(), QString("AdjustDetectorNormalOffset"));
        const auto start = std::find(members.begin(), members.end(), QString("Start"));
        ASSERT_NE(adjust, members.end());
        ASSERT_NE(start, members.end());
        // Both iterators point into the same list of calls, so comparing them compares call order:
        // the detector offset has to be adjusted before the measurement starts.
        EXPECT_LT(adjust, start);
        EXPECT_EQ(std::count(members.begin(), members.end(), QString("Start")), 1);
    }
}

TEST(sanity_check_setpoint_workflow, an_abort_of_a_simulated_run_ends_after_the_core_is_idle_without_a_result) {
    sanity_check_rig rig(sanity_check_rig::simulated_run_speed);
    withdraw_and_measure_in_newtons(rig);
    sanity_check_setpoint_workflow_impl check(*rig.scan_head, *rig.spectroscopy);
    check_recorder recorder(check.signals_pi(), rig.spectroscopy.get());
    std::atomic<int> lines{0};
    // Counts in an atomic, because the lines are signalled on another thread while the test polls
    // the counter.
    auto counting = rig.spectroscopy->signals_pi().lines_acquired.connect([&](std::uint64_t, const auto&) { ++lines; });
    check.start(1e-9);
    ASSERT_TRUE(ozu_test::eventually([&] { return lines.load() >= 1; }));
    check.abort();
    ASSERT_TRUE(recorder.wait_for("on_aborted"));
    // Leaves time for a late verdict or a second on_aborted to appear, since the comparison below
    // can only prove their absence after a wait.
    kelvora::kvostd::mt::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"core idle", "on_aborted"}));
    EXPECT_EQ(recorder.entries().back().thread_name, setpoint_worker_thread);
}

TEST(sanity_check_setpoint_workflow, an_abort_before_the_core_ran_finishes_once) {
    sanity_check_rig rig(sanity_check_rig::simulated_run_speed);
    // The delay keeps the prepare task inside this controller call, which gives the abort a wide
    // window before the core is started.
    rig.server->faults().delay("Spec", "AutoCapture", 2.0);
    sanity_check_setpoint_workflow_impl check(*rig.scan_head, *rig.spectroscopy);
    check_recorder recorder(check.signals_pi(), rig.spectroscopy.get());
    ozu_test::progress_texts progress;
    check.start(1e-9);
    // The prepare task has begun: the machine is in its prepare state.
    ASSERT_TRUE(ozu_test::eventually([&] { return progress.saw("[25%] Running Parameter Sanity Checks"); }));
    check.abort();
    ASSERT_TRUE(recorder.wait_for("on_aborted"));
    kelvora::kvostd::mt::sleep_for(std::chrono::seconds(2));
    // Unlike the abort of a running measurement there is no "core idle" entry: the core was not
    // started, so the abort does not wait for its report.
    EXPECT_EQ(recorder.names(), std::vector<std::string>{"on_aborted"});
    const auto members = rig.spec_members_called();
    EXPECT_EQ(std::count(members.begin(), members.end(), QString("Start")), 0);
    // The offset adjustment precedes Start in a full run, so its absence shows that the
    // preparation was given up at the delayed call and not just before the start.
    EXPECT_EQ(std::count(members.begin(), members.end(), QString("AdjustDetectorNormalOffset")), 0);
    EXPECT_EQ(progress.texts().back(), "");
}

}  // namespace
