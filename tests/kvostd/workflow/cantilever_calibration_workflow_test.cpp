// The cantilever calibration wizard over its real step workflows on the
// simulated controller: walking the steps with the laser alignment started
// and aborted on the way, and following the step workflows while they run.

#include "kvostd/workflow/cantilever_calibration_workflow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kvostd/mt/time_source.h"
#include "kvostd/workflow/cantilever_wizard_rig.h"
#include "support/eventually.h"
#include "support/gated_time_source.h"
#include "support/logged_records.h"
#include "support/thread_state.h"
#include "support/thrown_text.h"
#include "support/watchdog.h"

namespace {

namespace wf = kelvora::kvostd::workflow;
using kelvora::kvostd::util::log_level;
using ozu_test::cantilever_wizard_recorder;
using ozu_test::cantilever_wizard_rig;
using wizard_operation = std::function<void(cantilever_wizard_rig&)>;
using wizard_entries = std::vector<std::string>;

const std::map<std::string, wizard_operation>& wizard_operations() {
    static const std::map<std::string, wizard_operation> all = {
        {"next", [](cantilever_wizard_rig& r) { r.wizard->next(); }},
        {"back", [](cantilever_wizard_rig& r) { r.wizard->back(); }},
        {"abort", [](cantilever_wizard_rig& r) { r.wizard->abort(); }},
        {"goto_environment", [](cantilever_wizard_rig& r) { r.wizard->goto_environment(); }},
        {"goto_laser_align", [](cantilever_wizard_rig& r) { r.wizard->goto_laser_align(); }},
        {"goto_thermal_tune", [](cantilever_wizard_rig& r) { r.wizard->goto_thermal_tune(); }},
        {"goto_take_picture", [](cantilever_wizard_rig& r) { r.wizard->goto_take_picture(); }},
        {"goto_stage_move", [](cantilever_wizard_rig& r) { r.wizard->goto_stage_move(); }},
        {"goto_comp_dc", [](cantilever_wizard_rig& r) { r.wizard->goto_comp_dc(); }},
        {"goto_deflection_sens_calib", [](cantilever_wizard_rig& r) { r.wizard->goto_deflection_sens_calib(); }},
    };
    return all;
}

// The operations that bring a fresh wizard to each idle value.
const std::map<int, std::vector<std::string>>& wizard_paths() {
    static const std::map<int, std::vector<std::string>> all = {
        {0, {}},
        {1, {"goto_environment"}},
        {2, {"goto_laser_align"}},
        {3, {"goto_stage_move", "back"}},
        {4, {"goto_thermal_tune"}},
        {6, {"goto_take_picture"}},
        {8, {"goto_stage_move"}},
        {9, {"goto_comp_dc"}},
        {11, {"goto_deflection_sens_calib"}},
    };
    return all;
}

void walk_to(cantilever_wizard_rig& rig, int value) {
    for (const auto& step : wizard_paths().at(value)) wizard_operations().at(step)(rig);
    ASSERT_EQ(rig.status(), value);
}

bool wizard_logged(const std::vector<ozu_test::log_record>& records, const std::string& logger,
                   const std::string& part) {
    for (const auto& r : records)
        if (r.logger_name == logger && r.level == log_level::debug && r.message.find(part) != std::string::npos)
            return true;
    return false;
}

// Each step's value and the goto that leads there.
struct goto_target {
    const char* operation;
    int value;
};
const std::vector<goto_target> goto_targets = {
    {"goto_environment", 1}, {"goto_laser_align", 2}, {"goto_thermal_tune", 4},           {"goto_take_picture", 6},
    {"goto_stage_move", 8},  {"goto_comp_dc", 9},     {"goto_deflection_sens_calib", 11},
};

struct navigation_case {
    std::string name;
    int start;
    std::vector<std::string> operations;
    wizard_entries expected;  // states, "done", "laser start" and "laser abort", in order
    int end;
    std::vector<std::pair<std::string, std::string>> logged = {};  // logger, part of a debug line
};

std::vector<navigation_case> navigation_cases() {
    const std::string nested_goto =
        "ProcessEvent: \"struct "
        "kelvora::kvostd::workflow::cantilever_calibration_workflow_sm::goto_environment_e";
    std::vector<navigation_case> cases = {
        {"a whole pass from the environment step",
         1,
         std::vector<std::string>(8, "next"),
         {"2", "laser start", "laser abort", "4", "6", "3", "laser start", "laser abort", "8", "9", "11", "done", "1"},
         1},
        {"next from the environment step shows the step before starting the alignment",
         1,
         {"next"},
         {"2", "laser start"},
         2},
        {"next from the first laser step aborts the alignment before showing the next step",
         2,
         {"next"},
         {"laser abort", "4"},
         4},
        {"back from the stage move step enters the second laser step", 8, {"back"}, {"3", "laser start"}, 3},
        {"back from the first laser step", 2, {"back"}, {"laser abort", "1"}, 1},
        {"next without a step", 0, {"next"}, {}, 0},
        {"back at the environment step", 1, {"back"}, {}, 1},
        {"abort without a step", 0, {"abort"}, {}, 0},
        {"abort at the environment step leaves the wizard", 1, {"abort"}, {"0"}, 0},
        {"abort at the first laser step", 2, {"abort"}, {"laser abort", "1"}, 1, {{"StateMachine", nested_goto}}},
        {"abort at the second laser step", 3, {"abort"}, {"laser abort", "1"}, 1},
        {"goto_thermal_tune without a step", 0, {"goto_thermal_tune"}, {"4"}, 4},
        {"goto_thermal_tune from the first laser step", 2, {"goto_thermal_tune"}, {"laser abort", "0", "4"}, 4},
        {"goto_thermal_tune at its step only logs",
         4,
         {"goto_thermal_tune"},
         {},
         4,
         {{"cantilever_calibration_workflow_impl", "goto_thermal_tune()"}}},
        {"goto_thermal_tune from the second laser step leaves it like any other step",
         3,
         {"goto_thermal_tune"},
         {"laser abort", "0", "4"},
         4},
    };
    for (const int start : {4, 6, 8, 9, 11})
        cases.push_back({"abort at step " + std::to_string(start) + " goes back to the environment step",
                         start,
                         {"abort"},
                         {"1"},
                         1,
                         {{"StateMachine", nested_goto}}});
    for (const auto& target : goto_targets) {
        wizard_entries expected{"0", std::to_string(target.value)};
        if (target.value == 2) expected.push_back("laser start");
        if (target.value == 1) expected = {};
        cases.push_back({std::string(target.operation) + " from the environment step",
                         1,
                         {target.operation},
                         expected,
                         target.value,
                         {{"cantilever_calibration_workflow_impl", std::string(target.operation) + "()"}}});
    }
    return cases;
}

}  // namespace

TEST(cantilever_calibration_workflow, a_fresh_wizard_stands_at_no_step_and_idle) {
    cantilever_wizard_rig rig;
    EXPECT_EQ(rig.wizard->status(), wf::cantilever_calibration_workflow_common::state::idle);
    EXPECT_TRUE(rig.wizard->idle());
    EXPECT_FALSE(rig.laser_align->running());
}

TEST(cantilever_calibration_workflow, steps_walk_and_the_laser_alignment_runs_exactly_on_its_two_steps) {
    for (const auto& c : navigation_cases()) {
        SCOPED_TRACE(c.name);
        cantilever_wizard_rig rig;
        walk_to(rig, c.start);
        cantilever_wizard_recorder recorder(*rig.wizard);

        const auto seen = recorder.during([&] {
            for (const auto& op : c.operations) wizard_operations().at(op)(rig);
        });

        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(rig.status(), c.end);
        EXPECT_TRUE(recorder.mismatches().empty()) << ::testing::PrintToString(recorder.mismatches());
        for (const auto& [logger, part] : c.logged)
            EXPECT_TRUE(wizard_logged(recorder.last_records, logger, part)) << part;
        // The real alignment follows: its loop runs on the laser steps only.
        const bool on_laser_step = c.end == 2 || c.end == 3;
        EXPECT_TRUE(ozu_test::eventually([&] { return rig.laser_align->running() == on_laser_step; }));
    }
}

// The running states that the test can hold, and what brings them back.
struct following_case {
    const char* name;
    int start;
    std::function<void(cantilever_wizard_rig&)> begin;   // a step workflow leaves idle
    int running;                                         // the wizard's value meanwhile, or the start value
    std::function<void(cantilever_wizard_rig&)> finish;  // and returns to idle
    wizard_entries expected;
};

TEST(cantilever_calibration_workflow, running_steps_follow_their_workflows_and_refuse_every_move) {
    const auto thermal_start = [](cantilever_wizard_rig& r) { r.thermal_tune->start(); };
    const auto thermal_abort = [](cantilever_wizard_rig& r) {
        r.thermal_tune->abort();
        EXPECT_TRUE(ozu_test::eventually([&] { return r.thermal_tune->idle(); }));
    };
    const auto comp_dc_start = [](cantilever_wizard_rig& r) { r.comp_dc->start(); };
    // The controller's compensation runs two seconds of the world's time.
    const auto comp_dc_end = [](cantilever_wizard_rig& r) {
        // Once the controller is asked: before, its two seconds have not begun.
        EXPECT_TRUE(ozu_test::eventually(
            [&] { return !r.steps.scan_head_answers("IsDeflectionZCompCalibrationRunning").empty(); }));
        r.steps.clock.advance(3.0);
        EXPECT_TRUE(ozu_test::eventually([&] { return r.comp_dc->idle(); }));
    };
    const std::vector<following_case> cases = {
        // The thermal tune reports `running` twice in a run: one step start.
        {"a thermal tune at its step", 4, thermal_start, 5, thermal_abort, {"5", "4"}},
        {"a thermal tune at the take-picture step", 6, thermal_start, 7, thermal_abort, {"7", "6"}},
        {"a thermal tune at the stage move step", 8, thermal_start, 8, thermal_abort, {}},
        {"a thermal tune at no step", 0, thermal_start, 0, thermal_abort, {}},
        {"a compensation at its step", 9, comp_dc_start, 10, comp_dc_end, {"10", "9"}},
        {"a compensation at the take-picture step", 6, comp_dc_start, 7, comp_dc_end, {"7", "6"}},
        {"a compensation at the thermal tune step", 4, comp_dc_start, 5, comp_dc_end, {"5", "4"}},
        {"a compensation at the first laser step", 2, comp_dc_start, 2, comp_dc_end, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cantilever_wizard_rig rig;
        walk_to(rig, c.start);
        cantilever_wizard_recorder recorder(*rig.wizard);

        wizard_entries after_moves;
        const auto seen = recorder.during([&] {
            c.begin(rig);
            if (c.running != c.start) {
                ASSERT_TRUE(ozu_test::eventually([&] { return rig.status() == c.running; }));
                // A running step takes no step operation at all.
                for (const auto& [name, op] : wizard_operations()) op(rig);
                EXPECT_EQ(rig.status(), c.running);
                after_moves = recorder.entries();
            }
            c.finish(rig);
            EXPECT_TRUE(ozu_test::eventually([&] { return recorder.entries().size() >= c.expected.size(); }));
        });

        if (c.running != c.start) {
            EXPECT_EQ(after_moves, wizard_entries{std::to_string(c.running)});
        }
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(rig.status(), c.start);
        EXPECT_TRUE(recorder.mismatches().empty()) << ::testing::PrintToString(recorder.mismatches());
    }
}

TEST(cantilever_calibration_workflow, the_deflection_sensitivity_step_follows_a_run_and_its_new_value) {
    cantilever_wizard_rig rig;
    walk_to(rig, 11);
    cantilever_wizard_recorder recorder(*rig.wizard);

    // A run with an approach type the workflow refuses leaves idle and
    // returns at once.
    EXPECT_EQ(ozu_test::thrown_text([&] { rig.deflection_sensitivity->init({5}); }),
              "Not supported approach_type configured enum id: 5");
    auto seen = recorder.during([&] {
        rig.deflection_sensitivity->start();
        EXPECT_TRUE(ozu_test::eventually([&] { return recorder.entries().size() >= 2 && rig.status() == 11; }));
    });
    EXPECT_EQ(seen, (wizard_entries{"12", "11"}));

    // A new current sensitivity: the state once more, nothing processed.
    seen = recorder.during(
        [&] { rig.deflection_sensitivity->properties().current_deflection_sensitivity_.set_value(7e-8, true); });
    EXPECT_EQ(seen, wizard_entries{"11"});
    EXPECT_TRUE(ozu_test::messages(recorder.last_records, "StateMachine", log_level::debug).empty());
    EXPECT_TRUE(recorder.mismatches().empty()) << ::testing::PrintToString(recorder.mismatches());
}

TEST(cantilever_calibration_workflow, a_step_report_is_judged_by_the_steps_own_answer_not_its_value) {
    struct report_case {
        const char* name;
        int start;
    };
    // Idle workflows that report `running`: each report becomes a step done,
    // which an idle step drops.
    for (const auto& c : {report_case{"at the thermal tune step", 4}, report_case{"at the take-picture step", 6},
                          report_case{"at the environment step", 1}}) {
        SCOPED_TRACE(c.name);
        cantilever_wizard_rig rig;
        walk_to(rig, c.start);
        cantilever_wizard_recorder recorder(*rig.wizard);
        const auto seen = recorder.during([&] {
            rig.thermal_tune->signals_pi().on_state_changed.target().emit(
                wf::thermal_tune_workflow_common::state::running);
            rig.comp_dc->signals_pi().state_changed.target().emit(wf::comp_dc_workflow_common::state::running);
            rig.deflection_sensitivity->signals_pi().on_state_changed.target().emit(
                wf::deflection_sensitivity_workflow_common::state::running);
        });
        EXPECT_EQ(seen, wizard_entries{});
        EXPECT_EQ(rig.status(), c.start);
        const auto machine_lines = ozu_test::messages(recorder.last_records, "StateMachine", log_level::debug);
        ASSERT_EQ(machine_lines.size(), 3u);
        for (const auto& line : machine_lines) EXPECT_NE(line.find("step_done_e"), std::string::npos) << line;
    }
}

// From the second laser step (whose page both laser steps share) the
// operator clicks the laser step's own button: the wizard stops the
// alignment and starts it at once, while its loop is still in the cycle
// that has not yet seen the stop. Held there in its pause, or wherever the
// goto meets it, the loop goes on or starts again once it has ended: the
// readout keeps coming, again and again.
constexpr int laser_goto_repetitions = 6;

TEST(cantilever_calibration_workflow, the_goto_from_the_second_laser_step_to_its_own_keeps_the_readout_coming) {
    namespace mt = kelvora::kvostd::mt;
    const ozu_test::watchdog dog("the laser steps' gotos", std::chrono::seconds(300));
    cantilever_wizard_rig rig;
    // The alignment's pause between two cycles.
    const auto pause = std::chrono::duration_cast<mt::time_source::duration>(std::chrono::milliseconds(100));
    auto gate = std::make_shared<ozu_test::gated_time_source>(rig.steps.time, pause);
    const mt::scoped_time_source gated(gate);
    std::atomic<int> readouts{0};
    const auto counting = rig.laser_align->signals_pi().updated.connect([&] { ++readouts; });
    walk_to(rig, 3);
    ASSERT_FALSE(HasFatalFailure());
    const auto keeps_coming = [&] {
        const int seen = readouts.load();
        return ozu_test::eventually([&] { return readouts.load() >= seen + 2; });
    };
    ASSERT_TRUE(keeps_coming());

    std::mt19937 random(7u);
    std::uniform_int_distribution<int> offset_ms(0, 150);
    for (int rep = 0; rep < laser_goto_repetitions; ++rep) {
        SCOPED_TRACE("repetition " + std::to_string(rep));
        // The first time the loop waits in its pause while the goto comes.
        const bool held = rep == 0;
        if (held) {
            gate->close();
            const std::uint32_t loop = gate->wait_for_held();
            ASSERT_NE(loop, 0u);
            ASSERT_EQ(ozu_test::thread_name(loop).rfind("laser_align", 0), 0u) << ozu_test::thread_name(loop);
        } else {
            mt::sleep_for(std::chrono::milliseconds(offset_ms(random)));
        }
        rig.wizard->goto_laser_align();
        if (held) gate->open();
        EXPECT_EQ(rig.status(), 2);
        ASSERT_TRUE(keeps_coming()) << "the readout froze";
        EXPECT_TRUE(rig.laser_align->running());
        // Back to the second laser step by the steps between.
        for (int n = 0; n < 3; ++n) rig.wizard->next();
        ASSERT_EQ(rig.status(), 3);
    }
}
