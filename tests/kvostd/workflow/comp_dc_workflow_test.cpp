// The deflection cross-talk compensation on the simulated scan head, whose
// calibration runs two simulated seconds: a whole run, a run over at once,
// an abort, what counts as calibrated, and destruction during a run.

#include "kvostd/workflow/comp_dc_workflow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/workflow/cantilever_step_rig.h"
#include "kvostd/workflow/sanity_check_common.h"
#include "support/eventually.h"
#include "support/gated_time_source.h"
#include "support/log_watch.h"
#include "support/logged_records.h"
#include "support/ticked_loop.h"

namespace {

namespace mt = kelvora::kvostd::mt;
namespace wf = kelvora::kvostd::workflow;
using kelvora::kvostd::util::log_level;
using comp_dc_state = wf::comp_dc_workflow_common::state;
using namespace std::chrono_literals;

const std::string comp_dc_item = "Deflection Cross-Talk Compensation";

// The rig on a time line that moves only by the workflow's waits, and the
// workflow over its scan head.
struct comp_dc_rig {
    explicit comp_dc_rig(ozu_test::cantilever_step_rig::options options = {})
        : steps(time, options), workflow(std::make_unique<wf::comp_dc_workflow>(*steps.scan_head)) {}

    std::shared_ptr<ozu_test::wait_driven_time_source> time = std::make_shared<ozu_test::wait_driven_time_source>();
    ozu_test::cantilever_step_rig steps;
    std::unique_ptr<wf::comp_dc_workflow> workflow;
};

// The states the workflow emits with their threads, and what the progress
// tracker shows.
struct comp_dc_recorder {
    explicit comp_dc_recorder(wf::comp_dc_workflow& workflow) {
        on_state = workflow.signals_pi().state_changed.connect([this](comp_dc_state s) {
            std::lock_guard lock(mutex);
            states.push_back(s);
            threads.push_back(std::this_thread::get_id());
        });
        on_text = kelvora::kvostd::app_framework::app_progress::instance().connect_text([this](const std::string& t) {
            std::lock_guard lock(mutex);
            texts.push_back(t);
        });
    }
    std::vector<comp_dc_state> state_list() {
        std::lock_guard lock(mutex);
        return states;
    }
    std::vector<std::thread::id> thread_list() {
        std::lock_guard lock(mutex);
        return threads;
    }
    std::vector<std::string> text_list() {
        std::lock_guard lock(mutex);
        return texts;
    }
    // True once `n` states have come, the last of them idle.
    bool ended(std::size_t n) {
        return ozu_test::eventually([&] {
            const auto s = state_list();
            return s.size() >= n && s.back() == comp_dc_state::idle;
        });
    }

    std::mutex mutex;
    std::vector<comp_dc_state> states;
    std::vector<std::thread::id> threads;
    std::vector<std::string> texts;
    tolvo::sigslot_connection on_state, on_text;
};

std::string progress_text(int percent, const std::string& message) {
    return "[" + std::to_string(percent) + "%] " + comp_dc_item + (message.empty() ? "" : " - " + message);
}

std::vector<QString> comp_dc_repeated(const QString& member, std::size_t n) {
    return std::vector<QString>(n, member);
}

std::vector<QString> comp_dc_joined(std::initializer_list<std::vector<QString>> parts) {
    std::vector<QString> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(comp_dc_workflow, a_run_polls_every_500_ms_then_stores_the_controllers_result_and_writes_it_back) {
    // The laser starts off, so that switching it on is a write; the
    // controller holds an older compensation.
    comp_dc_rig rig({.laser_on = false});
    rig.steps.server->store("ScanHead", "CurrentDeflectionZCompensation", 0.004);
    auto& workflow = *rig.workflow;
    comp_dc_recorder seen(workflow);
    const auto caller = std::this_thread::get_id();
    const auto start_time = rig.time->now();

    // The whole run may be over before start() has returned to this thread:
    // whether the workflow is idle is asked as start reports running.
    std::atomic<int> idle_while_starting{-1};
    auto starting = workflow.signals_pi().state_changed.connect([&](comp_dc_state) {
        if (std::this_thread::get_id() == caller && idle_while_starting < 0) idle_while_starting = workflow.idle();
    });
    ozu_test::log_watch log;
    workflow.start();
    starting.disconnect();
    EXPECT_EQ(idle_while_starting.load(), 0);
    ASSERT_TRUE(seen.ended(4));
    // The worker logs the end of the abort after it has reported idle.
    ASSERT_TRUE(log.wait_for("comp_dc_workflow_impl", log_level::info, "abort done"));
    const auto records = log.drain();

    // running from the caller, then from the worker running (compensate),
    // running (finishing the abort that ends every run) and idle.
    EXPECT_EQ(seen.state_list(), (std::vector<comp_dc_state>{comp_dc_state::running, comp_dc_state::running,
                                                             comp_dc_state::running, comp_dc_state::idle}));
    const auto threads = seen.thread_list();
    ASSERT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads[0], caller);
    const auto worker = threads[1];
    EXPECT_NE(worker, caller);
    EXPECT_EQ(threads[2], worker);
    EXPECT_EQ(threads[3], worker);

    // The calibration runs 2 s: questions at 0, 0.5, 1.0 and 1.5 s find it
    // running, the one at 2.0 s finished. Nothing else moved the time.
    EXPECT_EQ(rig.time->waits_of(worker), std::vector<mt::time_source::duration>(4, 500ms));
    EXPECT_EQ(rig.time->now() - start_time, 2s);
    const auto answers = rig.steps.scan_head_answers("DeflectionZCompCalibrationResult");
    ASSERT_EQ(answers.size(), 1u);
    const double result = answers[0].toDouble();
    EXPECT_NEAR(result, 0.012, 0.006);
    EXPECT_EQ(workflow.result().get_value(), result);
    EXPECT_EQ(rig.steps.server->setting("ScanHead", "CurrentDeflectionZCompensation").toDouble(), result);
    // A new result goes to the controller twice: as it changes, and again.
    EXPECT_EQ(rig.steps.scan_head_calls(),
              comp_dc_joined({{"=LaserOn", "CurrentDeflectionZCompensation", "TriggerDeflectionZCompCalibration"},
                              comp_dc_repeated("IsDeflectionZCompCalibrationRunning", 5),
                              {"DeflectionZCompCalibrationResult"},
                              comp_dc_repeated("=CurrentDeflectionZCompensation", 2)}));
    EXPECT_EQ(rig.steps.scan_head_writes("LaserOn"), std::vector<QVariant>{true});

    std::vector<std::string> lines;
    for (const auto& r : records)
        if (r.level == log_level::info &&
            (r.logger_name == "comp_dc_workflow_impl" || r.logger_name == "comp_dc_workflow_impl RESULT"))
            lines.push_back(r.logger_name + ": " + r.message);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"comp_dc_workflow_impl: current_deflection_z_compensation: 0.004",
                                        "comp_dc_workflow_impl RESULT: " + wf::sanity_check_common::stream_text(result),
                                        "comp_dc_workflow_impl: abort done"}));

    // 30 steps, one per question that found the calibration running.
    EXPECT_EQ(seen.text_list(),
              (std::vector<std::string>{progress_text(0, ""), progress_text(0, "Running"), progress_text(3, "Running"),
                                        progress_text(6, "Running"), progress_text(10, "Running"),
                                        progress_text(13, "Running"), ""}));
    EXPECT_TRUE(workflow.idle());
    EXPECT_TRUE(workflow.calibrated());

    // The same calibration again gives the same result: no change, so the
    // controller hears it once.
    rig.steps.server->calls().clear();
    workflow.start();
    ASSERT_TRUE(seen.ended(8));
    EXPECT_EQ(workflow.result().get_value(), result);
    EXPECT_EQ(rig.steps.scan_head_writes("CurrentDeflectionZCompensation"), std::vector<QVariant>{result});
    EXPECT_TRUE(rig.steps.scan_head_writes("LaserOn").empty());
}

TEST(comp_dc_workflow, a_calibration_over_at_the_first_question_is_read_without_waiting) {
    comp_dc_rig rig;
    // The controller takes the trigger without starting anything and holds
    // a result from before.
    rig.steps.server->faults().ignore_calls("ScanHead", "TriggerDeflectionZCompCalibration");
    rig.steps.server->store("ScanHead", "DeflectionZCompResult", 0.0075);
    auto& workflow = *rig.workflow;
    comp_dc_recorder seen(workflow);
    const auto start_time = rig.time->now();

    workflow.start();
    ASSERT_TRUE(seen.ended(4));
    EXPECT_TRUE(rig.time->waits().empty());
    EXPECT_EQ(rig.time->now(), start_time);
    EXPECT_EQ(rig.steps.scan_head_answers("IsDeflectionZCompCalibrationRunning").size(), 1u);
    EXPECT_EQ(workflow.result().get_value(), 0.0075);
    EXPECT_EQ(seen.text_list(), (std::vector<std::string>{progress_text(0, ""), progress_text(0, "Running"), ""}));
    EXPECT_TRUE(workflow.calibrated());
}

TEST(comp_dc_workflow, an_abort_waits_for_the_controller_and_keeps_the_old_result) {
    // The world stands still: the controller's calibration runs until the
    // test moves its clock.
    comp_dc_rig rig({.world_follows_time_source = false});
    auto& workflow = *rig.workflow;
    workflow.result().set_value(0.01, true);
    rig.steps.server->calls().clear();
    comp_dc_recorder seen(workflow);
    const auto caller = std::this_thread::get_id();

    // Idle: `idle` on the caller's thread, nothing else.
    workflow.abort();
    EXPECT_EQ(seen.state_list(), std::vector<comp_dc_state>{comp_dc_state::idle});
    EXPECT_EQ(seen.thread_list(), std::vector<std::thread::id>{caller});
    EXPECT_TRUE(seen.text_list().empty());
    EXPECT_TRUE(rig.steps.scan_head_calls().empty());

    ozu_test::log_watch log;
    workflow.start();
    EXPECT_FALSE(workflow.calibrated());
    const auto polled = [&](std::size_t n) {
        return ozu_test::eventually(
            [&] { return rig.steps.scan_head_answers("IsDeflectionZCompCalibrationRunning").size() >= n; });
    };
    ASSERT_TRUE(polled(2));
    workflow.abort();
    const std::size_t after_abort = rig.steps.scan_head_answers("IsDeflectionZCompCalibrationRunning").size();
    // Cancelling: still asking the controller, not idle.
    ASSERT_TRUE(polled(after_abort + 5));
    EXPECT_FALSE(workflow.idle());
    EXPECT_FALSE(workflow.calibrated());
    rig.steps.clock.advance(2.0);
    ASSERT_TRUE(seen.ended(6));
    // The worker logs the end of the abort after it has reported idle.
    ASSERT_TRUE(log.wait_for("comp_dc_workflow_impl", log_level::info, "abort done"));
    const auto records = log.drain();

    EXPECT_EQ(seen.state_list(),
              (std::vector<comp_dc_state>{comp_dc_state::idle, comp_dc_state::running, comp_dc_state::running,
                                          comp_dc_state::running, comp_dc_state::running, comp_dc_state::idle}));
    const auto answers = rig.steps.scan_head_answers("IsDeflectionZCompCalibrationRunning");
    EXPECT_FALSE(answers.back().toBool());
    EXPECT_TRUE(answers[answers.size() - 2].toBool());
    EXPECT_TRUE(rig.steps.scan_head_answers("DeflectionZCompCalibrationResult").empty());
    EXPECT_TRUE(rig.steps.scan_head_writes("CurrentDeflectionZCompensation").empty());
    EXPECT_EQ(workflow.result().get_value(), 0.01);
    EXPECT_TRUE(workflow.calibrated());

    const auto texts = seen.text_list();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts.back(), "");
    EXPECT_NE(texts[texts.size() - 2].find(" - Cancelling..."), std::string::npos) << texts[texts.size() - 2];
    EXPECT_EQ(ozu_test::messages(records, "comp_dc_workflow_impl", log_level::info).back(), "abort done");
    EXPECT_TRUE(ozu_test::messages(records, "comp_dc_workflow_impl RESULT", log_level::info).empty());
}

// The abort comes while the workflow asks the controller whether it still
// calibrates, after its look at the state for this round, and the
// calibration ends meanwhile: the answer "done" belongs to a run that was
// aborted, so its result is neither read nor stored.
TEST(comp_dc_workflow, a_calibration_that_ends_while_the_abort_comes_keeps_the_old_result) {
    comp_dc_rig rig({.world_follows_time_source = false});
    // The marked latency holds the worker inside the question.
    const auto marker = std::chrono::duration_cast<mt::time_source::duration>(std::chrono::milliseconds(777));
    auto gate = std::make_shared<ozu_test::gated_time_source>(rig.time, marker);
    const mt::scoped_time_source gated(gate);
    auto& workflow = *rig.workflow;
    workflow.result().set_value(0.01, true);
    rig.steps.server->calls().clear();
    comp_dc_recorder seen(workflow);

    workflow.start();
    ASSERT_TRUE(ozu_test::eventually(
        [&] { return rig.steps.scan_head_answers("IsDeflectionZCompCalibrationRunning").size() >= 2; }));
    gate->close();
    rig.steps.server->faults().delay("ScanHead", "IsDeflectionZCompCalibrationRunning", 0.777);
    ASSERT_NE(gate->wait_for_held(), 0u);
    workflow.abort();
    rig.steps.clock.advance(2.0);
    rig.steps.server->faults().clear();
    gate->open();

    ASSERT_TRUE(ozu_test::eventually([&] { return workflow.idle(); }));
    ASSERT_TRUE(seen.ended(1));
    EXPECT_FALSE(rig.steps.scan_head_answers("IsDeflectionZCompCalibrationRunning").back().toBool());
    EXPECT_TRUE(rig.steps.scan_head_answers("DeflectionZCompCalibrationResult").empty());
    EXPECT_TRUE(rig.steps.scan_head_writes("CurrentDeflectionZCompensation").empty());
    EXPECT_EQ(workflow.result().get_value(), 0.01);
}

TEST(comp_dc_workflow, calibrated_needs_a_non_zero_result_and_an_idle_machine) {
    const double not_a_number = std::numeric_limits<double>::quiet_NaN();
    struct calibrated_case {
        const char* what;
        std::function<void(comp_dc_rig&)> act;
        bool calibrated;
    };
    const std::vector<calibrated_case> cases{
        {"fresh, while the controller holds a compensation", [](comp_dc_rig&) {}, false},
        {"a result of zero", [](comp_dc_rig& r) { r.workflow->result().set_value(0.0, true); }, false},
        {"a result that is not a number", [&](comp_dc_rig& r) { r.workflow->result().set_value(not_a_number, true); },
         false},
        {"a non-zero result while running",
         [](comp_dc_rig& r) {
             r.workflow->result().set_value(0.01, true);
             r.workflow->start();
         },
         false},
        {"a non-zero result while idle", [](comp_dc_rig& r) { r.workflow->result().set_value(0.01, true); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        comp_dc_rig rig({.world_follows_time_source = false});
        rig.steps.server->store("ScanHead", "CurrentDeflectionZCompensation", 0.02);
        rig.workflow = std::make_unique<wf::comp_dc_workflow>(*rig.steps.scan_head);
        EXPECT_EQ(rig.workflow->result().get_value(), 0.0);
        c.act(rig);
        EXPECT_EQ(rig.workflow->calibrated(), c.calibrated);
        ozu_test::must_return("destroying the workflow", [&] { rig.workflow.reset(); });
    }
}

TEST(comp_dc_workflow, destroying_it_during_a_run_returns_while_the_controller_still_calibrates) {
    comp_dc_rig rig({.world_follows_time_source = false});
    comp_dc_recorder seen(*rig.workflow);
    const auto records = ozu_test::everything_logged_while([&] {
        rig.workflow->start();
        ASSERT_TRUE(ozu_test::eventually(
            [&] { return rig.steps.scan_head_answers("IsDeflectionZCompCalibrationRunning").size() >= 3; }));
        ozu_test::must_return("destroying the running compensation", [&] { rig.workflow.reset(); });
    });
    // The controller was still calibrating when the workflow went.
    const auto answers = rig.steps.scan_head_answers("IsDeflectionZCompCalibrationRunning");
    ASSERT_FALSE(answers.empty());
    EXPECT_TRUE(answers.back().toBool());
    EXPECT_EQ(ozu_test::messages(records, "comp_dc_workflow_impl", log_level::warning),
              std::vector<std::string>{"compensate() interrupted by shutdown"});
    // The status bar does not keep a run that is gone.
    EXPECT_EQ(seen.text_list().back(), "");
}
