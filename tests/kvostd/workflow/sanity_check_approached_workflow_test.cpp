// The approach check, with the test playing the spectroscopy core's part
// for exact lines, and against the simulated controller after a real
// approach.

#include "kvostd/workflow/sanity_check_approached_workflow_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kvostd/core/approach_core.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/sanity_check_rig.h"
#include "support/logged_records.h"

namespace {

using ozu_test::messages;

using kelvora::kvostd::core::spec_parameters;
using kelvora::kvostd::util::log_level;
using kelvora::kvostd::workflow::deflection_rise_in_last_quarter;
using kelvora::kvostd::workflow::sanity_check_approached_workflow_impl;
using ozu_test::acquired_line;
using ozu_test::check_recorder;
using ozu_test::deflection_line;
using ozu_test::sanity_check_rig;
using ozu_test::spec_state;
namespace common = kelvora::kvostd::workflow::sanity_check_common;

// Drives the approach check through its public start, abort and result signals and compares what
// it emits and logs with exact expectations. In the played tests the controller ignores the start,
// so the test thread emits deflection lines and state reports itself; in the simulated ones a real
// approach brings the tip into contact and the core measures. Either way the check sums a quarter
// of each of four lines and compares the sum with five times the noise. Results come from the
// check's worker, so a test waits on a recorder before it reads logs, names or controller calls.
const std::string logger = "sanity_check_approached_workflow_impl";
const std::string worker_thread = "sanity_check_ap";  // the worker's name, as the system keeps it
// This is 2^32 - 1, the distance in raw counts from the lowest to the highest int32 value, so one
// raw count of a line with range R is worth R / raw_span.
constexpr double raw_span = 4294967295.0;

// Compares whole messages, not parts of them: searching for "failed" does not find the longer line
// that holds the average and the threshold.
bool contains(const std::vector<std::string>& list, const std::string& text) {
    for (const auto& m : list)
        if (m == text) return true;
    return false;
}

// Sample i is first + i * step, so ramp(512, -1000, 4) runs from -1000 to 1044. The arithmetic is
// plain int32, so arguments must keep the last sample within that type.
std::vector<std::int32_t> ramp(std::size_t n, std::int32_t first, std::int32_t step) {
    std::vector<std::int32_t> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = first + static_cast<std::int32_t>(i) * step;
    return samples;
}

// The quarter is rounded up: five samples keep two, 10 and 30, whose heights above the minimum are
// 0 and 20, with mean 10. The widest case keeps both int32 limits, 4294967295 apart, so the
// difference has to be formed in a wider type than the samples.
TEST(sanity_check_approached_workflow, the_statistic_is_the_mean_height_of_the_last_quarter_above_its_minimum) {
    struct statistic_case {
        const char* name;
        std::vector<std::int32_t> samples;
        double expected;
    };
    // 512 samples rising by 4: the last 128 are 1536 + 4 i above the first of
    // them, whose mean height above the lowest is 4 * 127 / 2.
    const std::vector<statistic_case> cases{
        {"512 samples keep the last 128", ramp(512, -1000, 4), 254.0},
        {"one sample", {7}, 0.0},
        {"four samples keep only the last", {1, 2, 3, 400}, 0.0},
        {"five samples keep two", {9, 9, 9, 10, 30}, 10.0},
        {"a flat tail", {-5, 100, 3, 3, 3, 3, 3, 3}, 0.0},
        {"the widest int32 span is exact", {0, 0, 0, -2147483648, 2147483647}, 2147483647.5},
        {"no samples", {}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison is right here, because each expected value, 2147483647.5 included, has
        // an exact double representation.
        EXPECT_EQ(deflection_rise_in_last_quarter(c.samples), c.expected);
    }

    // A statistic is a difference: on a symmetric signal axis the scaling of
    // a raw sample, min + R (s + 2^31) / (2^32 - 1), differs from it by half a
    // raw count.
    const double range = 3e-9;
    // With s = 0 the sample formula gives -R/2 + R * 2^31 / (2^32 - 1), which is half a count
    // above zero, while the difference is 0. The offset is the same for the other values of s, and
    // the factor 1.000001 leaves room for rounding.
    for (double s : {0.0, 254.0, 2147483647.5}) {
        const double as_sample = -range / 2 + range * (s + 2147483648.0) / raw_span;
        EXPECT_NEAR(common::scale_raw_difference(s, range), as_sample, 0.5 * range / raw_span * 1.000001);
    }
}

using played_core = ozu_test::played_check<sanity_check_approached_workflow_impl>;

// Each case plays one full run: start, lines, a running report, then idle, which triggers the
// decision. The expected log is rebuilt with the same arithmetic as the check, so it must agree to
// the last digit.
TEST(sanity_check_approached_workflow, four_lines_sum_a_quarter_each_and_the_decision_follows_five_times_the_noise) {
    // Eight samples ending in 0, 2: the statistic is 1 raw count, so a line
    // of range R contributes R / (2^32 - 1).
    const std::vector<std::int32_t> one_count{9, 9, 9, 9, 9, 9, 0, 2};
    // Multiplying by raw_span cancels the later division, so line_of(5.0) is a line worth 5.0. The
    // minimum of -1.0 must not show in the result, because a difference does not depend on it.
    const auto line_of = [&](double value) { return deflection_line(one_count, -1.0, value * raw_span); };
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct decision_case {
        const char* name;
        double noise;
        std::vector<double> line_values;  // one delivered line each, indices from 0
        bool passed;
        const char* average_text;  // as the result line writes it
    };
    // The average passes when it is at least five times the noise: noise 1.0 gives threshold 5,
    // which 5 meets, while 1.0000001 gives 5.0000005, which it misses. Three lines of 8.0 sum to
    // 6, above the threshold, yet fail because four lines are required. A NaN sum must fail too,
    // which a test written as "below the threshold" would let through.
    const std::vector<decision_case> cases{
        {"an average above the threshold",
         2e-10,
         {1.234567e-09, 1.234567e-09, 1.234567e-09, 1.234567e-09},
         true,
         "1.23457e-09"},
        {"an average equal to the threshold", 1.0, {5.0, 5.0, 5.0, 5.0}, true, "5"},
        {"no noise and no rise", 0.0, {0.0, 0.0, 0.0, 0.0}, true, "0"},
        {"an average below the threshold", 1.0000001, {5.0, 5.0, 5.0, 5.0}, false, "5"},
        {"a line that is not a number", 1.0, {5.0, nan, 5.0, 5.0}, false, "nan"},
        {"three lines only", 1.0, {8.0, 8.0, 8.0}, false, "6"},
        {"a fifth line changes nothing", 1.0, {5.0, 5.0, 5.0, 5.0, 1e6}, true, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        played_core played;
        ozu_test::progress_texts progress;
        const auto records = ozu_test::everything_logged_while([&] {
            played.check->start(spec_parameters{}, c.noise);
            ASSERT_TRUE(played.rig.run_started());
            for (std::size_t k = 0; k < c.line_values.size(); ++k) played.rig.deliver(k, line_of(c.line_values[k]));
            // A running report must not end the check; the decision belongs to the idle report
            // that follows it.
            played.rig.report(spec_state::running);
            played.rig.report(spec_state::idle);
            // An ASSERT inside this lambda leaves just the lambda, so the comparisons further down
            // still run after a timeout.
            ASSERT_TRUE(played.recorder->wait_for(c.passed ? "on_done" : "on_failed"));
            if (!c.passed) {
                // The message follows on_failed, so waiting for the signal alone could end the log
                // capture and read the names before the message has come.
                ASSERT_TRUE(played.recorder->wait_for("info: Approach was not successful. Retrying..."));
            }
        });

        // One line per delivered line up to index 3: the running sum and the line's value.
        std::vector<std::string> expected_lines;
        double sum = 0.0;
        for (std::size_t k = 0; k < c.line_values.size() && k < 4; ++k) {
            // The value goes through the same scaling again instead of being taken from the table,
            // because multiplying and dividing by raw_span may change the last bit and the log
            // prints all significant digits.
            const double v = common::scale_raw_difference(1.0, c.line_values[k] * raw_span);
            // Added in order of arrival, as the running sum is: lines of 5.0 give 1.25, 2.5, 3.75
            // and 5. Summing first and dividing afterwards could round differently.
            sum += 0.25 * v;
            expected_lines.push_back(fmt::format(
                "sm_approached_check_execute() on_data_acquired() : current_deflection_avg_: {}; \t avg: {}", sum, v));
        }
        const auto debug = messages(records, logger, log_level::debug);
        const auto info = messages(records, logger, log_level::info);
        ASSERT_FALSE(debug.empty());
        EXPECT_EQ(debug.front(), fmt::format("start() deflection_noise: {}; ", c.noise));
        std::vector<std::string> logged_lines;
        for (const auto& m : debug)
            if (m.find("on_data_acquired()") != std::string::npos) logged_lines.push_back(m);
        // The comparison covers the whole list, so a fifth line that still reached the sum would
        // show up as one log line too many.
        EXPECT_EQ(logged_lines, expected_lines);

        const auto entries = played.recorder->entries();
        if (c.passed) {
            // Success sends no info message to the user; on_done is the single entry.
            EXPECT_EQ(played.recorder->names(), std::vector<std::string>{"on_done"});
            EXPECT_EQ(debug.back(), "success");
            EXPECT_EQ(info,
                      std::vector<std::string>{
                          std::string("Approach Test succeeded with current deflection average: ") + c.average_text});
        } else {
            EXPECT_EQ(played.recorder->names(),
                      (std::vector<std::string>{"on_failed", "info: Approach was not successful. Retrying..."}));
            EXPECT_EQ(debug.back(), "failed");
            // The threshold is logged next to the sum, so a failed check can be understood from
            // the log alone.
            EXPECT_TRUE(
                contains(debug, fmt::format("sm_approached_check_execute() Failed: current_deflection_avg_: {}; \t "
                                            "(deflection_noise_ * sanity_check_common::sigmas): {}",
                                            sum, c.noise * 5.0)));
            EXPECT_EQ(info,
                      std::vector<std::string>{std::string("Approach Test failed with current deflection average: ") +
                                               c.average_text});
        }
        // Both the result signals and the info message must come from the check's worker, not from
        // the test thread that emitted the idle report.
        for (const auto& e : entries) EXPECT_EQ(e.thread_name, worker_thread) << e.what;

        // Started and stepped by the prepare task, stepped per line, finished on idle.
        EXPECT_TRUE(progress.saw("[25%] Running 'Approach' Tests"));
        // The three-line case expects 100% as well, so reaching it must not depend on four lines
        // having come.
        EXPECT_TRUE(progress.saw("[100%] Running 'Approach' Tests"));
        ASSERT_FALSE(progress.texts().empty());
        // The last text is empty: the progress display has to be cleared after a pass and after a
        // failure alike.
        EXPECT_EQ(progress.texts().back(), "");
    }
}

// A noise of 0.0 makes the threshold 0. The lines {1, 2} keep one sample, so their statistic is 0
// and the check passes with on_done.
TEST(sanity_check_approached_workflow, its_machine_logs_every_step_without_guard_or_action_names) {
    played_core played;
    const auto records = ozu_test::everything_logged_while([&] {
        played.check->start(spec_parameters{}, 0.0);
        ASSERT_TRUE(played.rig.run_started());
        for (std::uint64_t k = 0; k < 4; ++k) played.rig.deliver(k, deflection_line({1, 2}, 0.0, 1.0));
        played.rig.report(spec_state::idle);
        ASSERT_TRUE(played.recorder->wait_for("on_done"));
    });
    const std::string machine = "SM: \"class kelvora::kvostd::workflow::sanity_check_approached_workflow_sm\"";
    const std::string type = "struct kelvora::kvostd::workflow::sanity_check_approached_workflow_sm::";
    // The order is part of the expectation: event, guard, transition, action. Just the start event
    // has a guard line; start_e and done_e go straight to their transitions. The guard and action
    // names are empty strings, so naming either one changes the text.
    const std::vector<std::string> expected{
        machine + " ProcessEvent: \"" + type + "start_approached_check_e",
        machine + " Guard: \"\" Event: \"" + type + "start_approached_check_e\" Result: [OK]",
        machine + " Transition: " + type + "idle_s -> " + type + "approached_check_prepare_s",
        machine + " Action: \"\" Event: \"" + type + "start_approached_check_e",
        machine + " ProcessEvent: \"" + type + "start_e",
        machine + " Transition: " + type + "approached_check_prepare_s -> " + type + "approached_check_running_s",
        machine + " Action: \"\" Event: \"" + type + "start_e",
        machine + " ProcessEvent: \"" + type + "done_e",
        machine + " Transition: " + type + "approached_check_running_s -> " + type + "idle_s",
        machine + " Action: \"\" Event: \"" + type + "done_e",
    };
    std::vector<std::string> lines;
    // Lines are kept by prefix, because the logger is shared and may carry lines of other state
    // machines.
    for (const auto& m : messages(records, "StateMachine", log_level::debug))
        if (m.rfind(machine, 0) == 0) lines.push_back(m);
    EXPECT_EQ(lines, expected);
}

TEST(sanity_check_approached_workflow, an_abort_always_finishes_once) {
    // In idle_s: at once, on the caller's thread.
    {
        played_core played;
        // Nothing is waited for here: with no run to stop, on_aborted must already be recorded
        // when abort() returns.
        played.check->abort();
        const auto entries = played.recorder->entries();
        ASSERT_EQ(played.recorder->names(), std::vector<std::string>{"on_aborted"});
        EXPECT_EQ(entries.front().thread, std::this_thread::get_id());
    }
    // While the core runs: a second abort does nothing, and the abort ends
    // with the core's idle report, without a result.
    {
        played_core played;
        const auto records = ozu_test::everything_logged_while([&] {
            played.check->start(spec_parameters{}, 0.0);
            ASSERT_TRUE(played.rig.run_started());
            played.rig.deliver(0, deflection_line({1, 2}, 0.0, 1.0));
            played.check->abort();
            // The second call comes while the first may still be waiting for the core; the names
            // below must nevertheless hold a single on_aborted.
            played.check->abort();
            // The core reports idle once it has aborted its run.
            ASSERT_TRUE(played.recorder->wait_for("on_aborted"));
        });
        EXPECT_EQ(played.recorder->names(), std::vector<std::string>{"on_aborted"});
        const auto debug = messages(records, logger, log_level::debug);
        EXPECT_TRUE(contains(debug, "abort done"));
        EXPECT_FALSE(contains(debug, "success"));
        // Neither result word may be logged, though the decision itself was computed, as the check
        // below shows: an abort suppresses the outcome, not the calculation.
        EXPECT_FALSE(contains(debug, "failed"));
        // The run's state slot still decided: one line is too few.
        EXPECT_NE(
            std::count_if(debug.begin(), debug.end(),
                          [](const std::string& m) { return m.rfind("sm_approached_check_execute() Failed", 0) == 0; }),
            0);
        // Ready for the next check.
        played.check->start(spec_parameters{}, 0.0);
        // Start calls are counted since the rig was made, so the second run needs 2; waiting for 1
        // would return at once and the lines could come before the new run listens.
        ASSERT_TRUE(played.rig.run_started(2));
        for (std::uint64_t k = 0; k < 4; ++k) played.rig.deliver(k, deflection_line({1, 2}, 0.0, 1.0));
        played.rig.report(spec_state::idle);
        ASSERT_TRUE(played.recorder->wait_for("on_done"));
    }
    // After the core already reported idle, a late abort does not wait for a
    // report that will not come.
    {
        played_core played;
        // The run's decision is ignored while aborting: hold it in the
        // running state by aborting from a slot that runs just before it.
        // Once: the check's abort aborts the core's run, which reports idle again.
        auto hook = played.rig.spectroscopy->signals_pi().state_changed.connect(
            [&, first = std::make_shared<std::atomic<bool>>(true)](spec_state s) {
                // The exchange returns true for the first idle report alone, so the idle that the
                // abort itself brings about does not call abort() again.
                if (s == spec_state::idle && first->exchange(false)) played.check->abort();
            });
        played.check->start(spec_parameters{}, 0.0);
        ASSERT_TRUE(played.rig.run_started());
        played.rig.report(spec_state::idle);
        ASSERT_TRUE(played.recorder->wait_for("on_aborted"));
        // Gives a second on_aborted time to arrive before the names are compared; without the
        // pause a late duplicate would go unnoticed.
        kelvora::kvostd::mt::sleep_for(std::chrono::seconds(5));
        EXPECT_EQ(played.recorder->names(), std::vector<std::string>{"on_aborted"});
    }
}

// A start the spectroscopy core refuses (the controller busy) ends the
// check as failed at once, and a later abort has nothing to wait for.
TEST(sanity_check_approached_workflow, a_start_the_core_refuses_fails_the_check_and_a_later_abort_ends_at_once) {
    ozu_test::sanity_check_rig rig;
    // Makes the core refuse the start. A played check would not do here, since its core accepts
    // the start and merely has the controller ignore it.
    rig.hold_controller_busy();
    sanity_check_approached_workflow_impl check(*rig.scan_head, *rig.spectroscopy);
    ozu_test::check_recorder recorder(check.signals_pi());
    const auto errors = messages(ozu_test::records_logged_while(logger, log_level::error, [&] {
        check.start(spec_parameters{}, 1.0);
        ASSERT_TRUE(recorder.wait_for("info: Approach was not successful. Retrying..."));
    }));
    EXPECT_EQ(errors, std::vector<std::string>{"the spectroscopy core refused the start: the check failed"});
    // The failed start must have left the check with no run to wait for; otherwise this abort
    // would hang until the wait runs out.
    check.abort();
    ASSERT_TRUE(recorder.wait_for("on_aborted"));
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{"on_failed", "info: Approach was not successful. Retrying...", "on_aborted"}));
    // The refusal comes from the core before the controller is asked, so no Start call may be
    // recorded.
    EXPECT_EQ(rig.calls_to("Spec", "Start"), 0u);
}

TEST(sanity_check_approached_workflow, a_failing_report_is_logged_and_the_next_check_runs) {
    played_core played;
    // The listener throws from inside the check's failure report. It records its call first, which
    // gives the test something to wait for.
    auto refusing = kelvora::kvostd::app_framework::app_messages::instance().info_channel.connect([&played](auto) {
        played.recorder->add("refusing listener called");
        throw std::runtime_error("the listener refused");
    });
    const auto records = ozu_test::everything_logged_while([&] {
        // With noise 1.0 and no lines delivered the check must fail, and failing is what sends the
        // info message the listener refuses.
        played.check->start(spec_parameters{}, 1.0);
        ASSERT_TRUE(played.rig.run_started());
        played.rig.report(spec_state::idle);
        // A disconnect only keeps a slot from calls that have not begun: wait
        // until the refusing listener has run before letting it go.
        ASSERT_TRUE(played.recorder->wait_for("refusing listener called"));
        refusing.disconnect();
        // The played idle report did not change the core's own state, so its run has to be ended
        // before it accepts the second start.
        ASSERT_TRUE(played.rig.end_core_run());
        played.check->start(spec_parameters{}, 0.0);
        ASSERT_TRUE(played.rig.run_started(2));
        for (std::uint64_t k = 0; k < 4; ++k) played.rig.deliver(k, deflection_line({1, 2}, 0.0, 1.0));
        played.rig.report(spec_state::idle);
        ASSERT_TRUE(played.recorder->wait_for("on_done"));
    });
    const auto errors = messages(records, logger + " SM", log_level::error);
    // Exactly one error: the exception is caught and logged once, and the second check, which
    // passes, adds none.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Exception: ", 0), 0u);
    EXPECT_NE(errors[0].find("the listener refused"), std::string::npos);
}

// ------------------------------------------------------------ simulated instrument

// The block the automated measurement hands over for a default grid.
spec_parameters approach_test_block(kelvora::kvostd::core::spec_core& spectroscopy) {
    // Read first, so that the fields not set below keep the values the core has read.
    spectroscopy.read_parameters();
    auto block = spectroscopy.parameters();
    block.module_level = 1;
    block.enable_relative = true;
    // With 512 points per line the statistic uses the last 128 samples.
    block.forward.mod_datapoints = 512;
    block.backward.mod_datapoints = 512;
    block.forward.modulation_range = 1e-6;
    // The sign is opposite to the forward range, so the second segment moves back by the distance
    // of the first.
    block.backward.modulation_range = -1e-6;
    block.forward.modulation_time = 0.5;
    block.backward.modulation_time = 0.5;
    block.forward.modulation_mode = 1;
    block.forward.modulation_stop_mode = 1;
    block.backward.modulation_stop_mode = 1;
    return block;
}

// Leaves the simulated tip in contact at the given setpoint. The ASSERTs in here return from this
// helper alone, so a caller goes on even when the approach has failed.
void approach_to(sanity_check_rig& rig, double setpoint) {
    rig.world.place_head_above_surface(20e-6);
    kelvora::kvostd::core::approach_core approach(rig.com);
    approach.update_parameters();
    auto block = approach.parameters();
    block.setpoint = setpoint;
    block.approach_speed = 100.0;
    block.max_steps = 1000;
    approach.parameters(block);
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    auto connection = approach.signals_pi().approach_done.connect([&](auto) {
        // Setting the flag under the mutex keeps the notification from falling between the
        // waiter's test of the flag and its sleep.
        std::lock_guard lock(mutex);
        done = true;
        done_changed.notify_all();
    });
    // Started after the slot is connected, so the end cannot be missed; if it comes before the
    // wait below, the predicate sees the flag and returns at once.
    approach.approach();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(kelvora::kvostd::mt::wait_for(done_changed, lock, std::chrono::seconds(600), [&] { return done; }));
    // The slot ignores the argument of approach_done, so contact is checked separately.
    ASSERT_TRUE(rig.world.tip_in_contact());
}

TEST(sanity_check_approached_workflow, on_the_simulated_instrument_contact_passes_and_a_huge_noise_fails) {
    struct instrument_case {
        const char* name;
        bool use_simulated_noise;
        const char* outcome;
    };
    for (const auto& c : {instrument_case{"the simulated noise", true, "on_done"},
                          instrument_case{"a noise of 1 uN", false, "on_failed"}}) {
        SCOPED_TRACE(c.name);
        sanity_check_rig rig(sanity_check_rig::simulated_run_speed);
        approach_to(rig, 5e-8);
        // Detector and thermal noise of the deflection in newtons, as the
        // simulated detector adds them (0.1 mV at 50 nm/V and 0.08 N/m,
        // and a few pN of thermal motion).
        const double sigma = 1e-4 * 50e-9 * 0.08 * 2.0;
        const auto block = approach_test_block(*rig.spectroscopy);
        sanity_check_approached_workflow_impl check(*rig.scan_head, *rig.spectroscopy);
        check_recorder recorder(check.signals_pi(), rig.spectroscopy.get());
        check.start(block, c.use_simulated_noise ? sigma : 1e-6);
        ASSERT_TRUE(recorder.wait_for(c.outcome));
        // The controller's calls are read once the core is idle, so that the list covers the whole
        // run.
        ASSERT_TRUE(recorder.wait_for("core idle"));
        EXPECT_EQ(recorder.count("on_done") + recorder.count("on_failed"), 1u);
        // The map was measured whole, without a file.
        const auto members = rig.spec_members_called();
        EXPECT_EQ(std::count(members.begin(), members.end(), QString("Start")), 1);
        // An invalid QVariant also converts to false, so without this test a setting that was
        // never written would satisfy the next line.
        ASSERT_TRUE(rig.server->setting("Spec", "AutoCapture").isValid());
        EXPECT_FALSE(rig.server->setting("Spec", "AutoCapture").toBool());
    }
}

TEST(sanity_check_approached_workflow, an_abort_of_a_simulated_run_ends_after_the_core_is_idle_without_a_result) {
    sanity_check_rig rig(sanity_check_rig::simulated_run_speed);
    approach_to(rig, 5e-8);
    const auto block = approach_test_block(*rig.spectroscopy);
    sanity_check_approached_workflow_impl check(*rig.scan_head, *rig.spectroscopy);
    check_recorder recorder(check.signals_pi(), rig.spectroscopy.get());
    std::atomic<int> lines{0};
    // The slot does not run on the test's thread, hence the atomic counter. Waiting for one line
    // makes sure the abort meets a run that is measuring.
    auto counting = rig.spectroscopy->signals_pi().lines_acquired.connect([&](std::uint64_t, const auto&) { ++lines; });
    check.start(block, 0.0);
    ASSERT_TRUE(ozu_test::eventually([&] { return lines.load() >= 1; }));
    check.abort();
    ASSERT_TRUE(recorder.wait_for("on_aborted"));
    kelvora::kvostd::mt::sleep_for(std::chrono::seconds(2));
    // The order matters: the core has to be idle before on_aborted tells the user of the check
    // that a new start is possible.
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"core idle", "on_aborted"}));
    const auto members = rig.spec_members_called();
    EXPECT_EQ(std::count(members.begin(), members.end(), QString("Stop")), 1);
}

TEST(sanity_check_approached_workflow, an_abort_before_the_core_ran_finishes_once) {
    sanity_check_rig rig(sanity_check_rig::simulated_run_speed);
    // Slows down a step ahead of the core's start, which widens the window in which the abort can
    // meet the prepare state.
    rig.server->faults().delay("Spec", "AutoCapture", 2.0);
    sanity_check_approached_workflow_impl check(*rig.scan_head, *rig.spectroscopy);
    check_recorder recorder(check.signals_pi(), rig.spectroscopy.get());
    ozu_test::progress_texts progress;
    check.start(spec_parameters{}, 0.0);
    // The prepare task has begun: the machine is in its prepare state.
    ASSERT_TRUE(ozu_test::eventually([&] { return progress.saw("[25%] Running 'Approach' Tests"); }));
    check.abort();
    ASSERT_TRUE(recorder.wait_for("on_aborted"));
    kelvora::kvostd::mt::sleep_for(std::chrono::seconds(2));
    // The recorder also listens to the core, so the missing "core idle" shows that no run was
    // begun or ended.
    EXPECT_EQ(recorder.names(), std::vector<std::string>{"on_aborted"});
    const auto members = rig.spec_members_called();
    EXPECT_EQ(std::count(members.begin(), members.end(), QString("Start")), 0);
    EXPECT_EQ(progress.texts().back(), "");
}

// The slots here belong to the test and not to the check, so they still see the core's reports
// after the check is gone.
TEST(sanity_check_approached_workflow, it_can_be_destroyed_while_the_core_delivers_lines_or_aborts) {
    for (const bool abort_first : {false, true}) {
        SCOPED_TRACE(abort_first ? "during an abort" : "during a run");
        sanity_check_rig rig(sanity_check_rig::simulated_run_speed);
        approach_to(rig, 5e-8);
        const auto block = approach_test_block(*rig.spectroscopy);
        std::mutex mutex;
        std::condition_variable changed;
        int lines = 0;
        bool idle = false;
        auto counting = rig.spectroscopy->signals_pi().lines_acquired.connect([&](std::uint64_t, const auto&) {
            std::lock_guard lock(mutex);
            ++lines;
            changed.notify_all();
        });
        auto idling = rig.spectroscopy->signals_pi().state_changed.connect([&](spec_state s) {
            std::lock_guard lock(mutex);
            if (s == spec_state::idle) idle = true;
            changed.notify_all();
        });
        auto check = std::make_unique<sanity_check_approached_workflow_impl>(*rig.scan_head, *rig.spectroscopy);
        check->start(block, 0.0);
        {
            // The lock ends with this block. Both slots need the mutex, so holding it across
            // abort() or the destruction could block the core's thread while the check waits for
            // it.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(
                kelvora::kvostd::mt::wait_for(changed, lock, std::chrono::seconds(600), [&] { return lines >= 1; }));
        }
        if (abort_first) check->abort();
        // Destroyed with lines still arriving or an abort under way; the check's slots must not be
        // entered once it is gone.
        check.reset();
        std::unique_lock lock(mutex);
        // The core must still come to idle without the check. The flag stays set, so an idle
        // report that came during the destruction counts too.
        ASSERT_TRUE(kelvora::kvostd::mt::wait_for(changed, lock, std::chrono::seconds(600), [&] { return idle; }));
    }
}

}  // namespace
