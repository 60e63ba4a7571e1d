/*
 * Drives the top-level workflow's state machine in a rig and compares the states it emits, the
 * state it ends in, its query answers and its log lines with expected values. The transition cases
 * build a rig with prepared_rig, replay the named operations that paths() lists for the start
 * state, attach a recorder and then run one more operation. Signals of the followed workflows are
 * emitted by hand, so no real measurement or wizard runs. Tables hold states as plain numbers,
 * from 0 for welcome to 9 for offline analysis, so renumbering the state enum means changing
 * paths() and the tables together.
 */
#include "application/my_ozu_workflow.h"

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/my_ozu_workflow_rig.h"
#include "kvostd/util/log.h"
#include "support/logged_records.h"

namespace top_workflow_test {

namespace app = kelvora::my_ozu::application;
namespace core = kelvora::kvostd::core;
namespace wf = kelvora::kvostd::workflow;
using kelvora::kvostd::util::log_level;
using rig_type = ozu_test::my_ozu_workflow_rig;
using top_state = app::my_ozu_workflow_common::state;
using automated_sm = wf::automated_spec_workflow_sm;
using automated_state = wf::automated_spec_workflow_common::state;

// Log text that tells this workflow's machine from the others writing to the same "StateMachine"
// logger. It is looked for when a guard must reject, and must be absent once the workflow is
// destroyed.
const std::string machine_prefix = "SM: \"class kelvora::my_ozu::application::my_ozu_workflow_sm\"";

using top_recorder = ozu_test::my_ozu_workflow_recorder;

// The automated workflow as a test plays it: its machine walks with quiet
// bodies, and its state signal is emitted by hand, so that the set-up
// follows it as it would a real run.
void play_run_start(rig_type& rig) {
    auto& impl = rig.automated->impl();
    ozu_test::bind_quiet_bodies(impl.machine());
    impl.process(automated_sm::start_e{});
    // The state is read only after the event has been processed, so the signal carries the new
    // state. Emitting first would report the state before the start, and the followers would not
    // see a run.
    rig.automated->signals_pi().on_state_changed.emit(rig.automated->state());
}

// Expects play_run_start to have run on the same rig, because only that function binds the quiet
// bodies. The abort brings the automated machine back to idle, and the signal then tells the
// followers.
void play_run_end(rig_type& rig) {
    auto& impl = rig.automated->impl();
    impl.process(automated_sm::abort_e{});
    rig.automated->signals_pi().on_state_changed.emit(rig.automated->state());
}

using operation = std::function<void(rig_type&)>;

// One table serves both the paths and the cases, and callers look names up with at(), so a
// misspelt name throws instead of being skipped. A key without a space must be exactly the name of
// the workflow method it calls, because the step test builds the expected log signature from it.
// Keys with a space stand for events that come from a followed workflow.
const std::map<std::string, operation>& operations() {
    static const std::map<std::string, operation> all = {
        {"calibrate_video_stage", [](rig_type& r) { r.workflow->calibrate_video_stage(); }},
        {"calibrate_cantilever", [](rig_type& r) { r.workflow->calibrate_cantilever(); }},
        {"open_experiment_settings", [](rig_type& r) { r.workflow->open_experiment_settings(); }},
        {"prepare_spectroscopy", [](rig_type& r) { r.workflow->prepare_spectroscopy(); }},
        {"enter_offline_analysis", [](rig_type& r) { r.workflow->enter_offline_analysis(); }},
        {"run starts", play_run_start},
        {"run ends", play_run_end},
        {"camera/stage reports idle",
         [](rig_type& r) { r.camera_stage->signals_pi().on_state_changed.target().emit(r.camera_stage->status()); }},
        {"camera/stage done", [](rig_type& r) { r.camera_stage->signals_pi().on_done.target().emit(); }},
        {"cantilever reports idle",
         [](rig_type& r) {
             r.cantilever_calibration->signals_pi().on_state_changed.target().emit(r.cantilever_calibration->status());
         }},
        {"cantilever done", [](rig_type& r) { r.cantilever_calibration->signals_pi().on_done.target().emit(); }},
    };
    return all;
}

// Tells the workflow's own methods from outside events by the spelling of the key:
// "calibrate_cantilever" has no space and counts as a step, "run starts" does not. A new key has
// to keep to this, or the signature check expects the wrong number of log lines.
bool is_step_operation(const std::string& name) {
    return name.find(' ') == std::string::npos;
}

// Operations that bring a fresh rig (calibrations as the case says) to a state.
const std::map<int, std::vector<std::string>>& paths() {
    // Each path begins at welcome, so state 0 needs no operation. The running states 3, 5 and 7
    // are the paths of 2, 4 and 6 followed by "run starts". State 4 needs the camera/stage
    // calibrated and state 6 needs both calibrations, whereas state 1 is reached only because the
    // cantilever step is refused, so there the camera/stage must not be calibrated.
    static const std::map<int, std::vector<std::string>> all = {
        {0, {}},
        {1, {"open_experiment_settings", "calibrate_cantilever"}},  // camera/stage not calibrated
        {2, {"calibrate_video_stage"}},
        {3, {"calibrate_video_stage", "run starts"}},
        {4, {"calibrate_cantilever"}},
        {5, {"calibrate_cantilever", "run starts"}},
        {6, {"prepare_spectroscopy"}},
        {7, {"prepare_spectroscopy", "run starts"}},
        {8, {"open_experiment_settings"}},
        {9, {"enter_offline_analysis"}},
    };
    return all;
}

// A rig in the hardware set-up of the inverted microscope, the set-up at
// its last step, with the calibrations as asked.
std::unique_ptr<rig_type> prepared_rig(bool camera_stage, bool cantilever) {
    auto rig = std::make_unique<rig_type>();
    // Set-up 1 selects the inverted microscope's system key, the same key the camera/stage
    // calibration is completed for below. The two have to be changed together.
    rig->workflow->set_hardware_setup((rig->dir / "data").wstring(), 1);
    rig->setup->goto_setup_spectroscopy();
    if (camera_stage) rig->complete_camera_stage(core::inverted_microscope_system_key);
    if (cantilever) rig->complete_cantilever();
    return rig;
}

struct logged_text {
    std::string logger;
    log_level level;
    std::vector<std::string> parts;  // all in one record
};

// One row of the transition table. The calibration flags must suit the path to the start state as
// well as the operation under test. The emitted list is the full sequence in order, so an empty
// list demands silence, and the end state is checked separately because a silent operation leaves
// nothing else to compare.
struct step_case {
    const char* name;
    bool camera_stage;
    bool cantilever;
    int start;
    std::string operation;
    std::vector<int> emitted;
    int end;
    std::vector<logged_text> logged;
    int cantilever_calibrated = 0;
};

// Logger and level must match exactly, while the parts may stand anywhere in the message and in
// any order. Parts spread over two records do not count as a match.
bool has_record(const std::vector<ozu_test::log_record>& records, const logged_text& wanted) {
    for (const auto& r : records) {
        if (r.logger_name != wanted.logger || r.level != wanted.level) continue;
        bool all = true;
        for (const auto& part : wanted.parts) all = all && r.message.find(part) != std::string::npos;
        if (all) return true;
    }
    return false;
}

TEST(MyOzuWorkflow, StepsMoveByOperationsAndByTheFollowedWorkflows) {
    // A refusal leaves two traces: the machine's record that the guard rejected, and the
    // implementation's record of the reason, as in not_referenced below. The row for a stage that
    // is not referenced asks for both.
    const logged_text reject_cantilever{"StateMachine",
                                        log_level::debug,
                                        {machine_prefix, "Guard: \"can_calibrate_cantilever_g\"", "Result: [Reject]"}};
    const logged_text not_referenced{
        "my_ozu_workflow_impl", log_level::debug, {"is_camera_stage_calibrated() false !stage_referenced"}};
    const logged_text laser_abort{"laser_align_workflow", log_level::info, {"laser_align_workflow::abort"}};
    const logged_text cantilever_refused{"my_ozu_workflow_impl",
                                         log_level::debug,
                                         {"is_cantilever_calibrated() false !cantilever_calibration_.calibrated()"}};

    // A step change first leaves for idle and then tries to enter the wanted step. From welcome,
    // "calibrate_video_stage" therefore emits 1 and then 2, while a refused "calibrate_cantilever"
    // emits only 1 and stays there. Running steps and offline analysis do not take this way: there
    // a step operation emits nothing.
    const std::vector<step_case> cases = {
        {"welcome: to the camera/stage step through idle", false, false, 0, "calibrate_video_stage", {1, 2}, 2, {}},
        {"welcome: offline analysis", false, false, 0, "enter_offline_analysis", {9}, 9, {}},
        {"welcome: experiment settings through idle", false, false, 0, "open_experiment_settings", {1, 8}, 8, {}},
        {"camera/stage step, stage not referenced: the cantilever is refused in idle",
         false,
         false,
         2,
         "calibrate_cantilever",
         {1},
         1,
         {reject_cantilever, not_referenced}},
        {"cantilever step, calibrated: leaves, aborting the laser alignment, and enters again",
         true,
         false,
         4,
         "calibrate_cantilever",
         {1, 4},
         4,
         {laser_abort}},
        {"experiment settings, cantilever not calibrated: spectroscopy refused in idle",
         true,
         false,
         8,
         "prepare_spectroscopy",
         {1},
         1,
         {cantilever_refused}},
        {"offline analysis is entered only from welcome", false, false, 2, "enter_offline_analysis", {}, 2, {}},
        {"a selected spectroscopy runs when the set-up does", true, true, 6, "run starts", {7}, 7, {}},
        {"a running spectroscopy is selected again when the run ends", true, true, 7, "run ends", {6}, 6, {}},
        {"a calibration standing idle does not end a running measurement",
         true,
         true,
         7,
         "camera/stage reports idle",
         {7},
         7,
         {}},
        {"any followed workflow running moves the camera/stage step", false, false, 2, "run starts", {3}, 3, {}},
        {"the camera/stage wizard's done selects its step again", false, false, 3, "camera/stage done", {2}, 2, {}},
        {"a running step ignores the step operations", false, false, 3, "calibrate_cantilever", {}, 3, {}},
        {"the cantilever step runs when the set-up does", true, false, 4, "run starts", {5}, 5, {}},
        {"the cantilever wizard's done selects its step and tells", true, false, 5, "cantilever done", {4}, 4, {}, 1},
        {"the cantilever wizard's done in idle only tells", false, false, 1, "cantilever done", {}, 1, {}, 1},
        {"a report matching the own idleness re-emits", false, false, 1, "cantilever reports idle", {1}, 1, {}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = prepared_rig(c.camera_stage, c.cantilever);
        for (const auto& step : paths().at(c.start)) operations().at(step)(*rig);
        // Stops the test if the path did not lead to the start state, since the expectations below
        // would then describe another transition. An ASSERT leaves the whole test function, so the
        // rows after it are not run either.
        ASSERT_EQ(static_cast<int>(rig->workflow->state()), c.start);
        // Attached only after the path has been played, so the states passed on the way are not
        // counted among those the operation emits.
        top_recorder seen(*rig);
        seen.clear();

        const auto records = ozu_test::everything_logged_while([&] { operations().at(c.operation)(*rig); });

        EXPECT_EQ(seen.states(), c.emitted);
        EXPECT_EQ(static_cast<int>(rig->workflow->state()), c.end);
        EXPECT_EQ(seen.cantilever_calibrated(), c.cantilever_calibrated);
        for (const auto& wanted : c.logged) EXPECT_TRUE(has_record(records, wanted)) << wanted.parts.back();
        // A call to a step method is logged exactly once, even when it changes nothing:
        // "calibrate_cantilever" in state 3 emits no state but still leaves one line. Events from
        // followed workflows must leave none under this logger.
        const auto signatures = ozu_test::messages(records, "my_ozu_workflow", log_level::debug);
        if (is_step_operation(c.operation)) {
            ASSERT_EQ(signatures.size(), 1u);
            // The opening bracket closes the method name, so a longer name with the same beginning
            // would not match.
            EXPECT_NE(signatures[0].find("kelvora::my_ozu::application::my_ozu_workflow::" + c.operation + "("),
                      std::string::npos)
                << signatures[0];
        } else {
            EXPECT_TRUE(signatures.empty());
        }
    }
}

// The auto-capture is switched before any event, also when the step
// operation then changes nothing.
TEST(MyOzuWorkflow, StepOperationsSwitchTheAutoCaptureFirst) {
    struct capture_case {
        const char* name;
        int start;
        std::string operation;
        bool value;
        bool emits;
    };
    // The rig has no calibrations, so from state 8 both steps are refused and end in idle with an
    // event. From state 9 nothing moves, yet the switch is still written. The value follows the
    // operation alone: true for spectroscopy, false for the cantilever.
    const std::vector<capture_case> cases = {
        {"spectroscopy refused", 8, "prepare_spectroscopy", true, true},
        {"cantilever refused", 8, "calibrate_cantilever", false, true},
        {"spectroscopy in offline analysis", 9, "prepare_spectroscopy", true, false},
        {"cantilever in offline analysis", 9, "calibrate_cantilever", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = prepared_rig(false, false);
        for (const auto& step : paths().at(c.start)) operations().at(step)(*rig);
        top_recorder seen(*rig);
        seen.clear();
        operations().at(c.operation)(*rig);
        // Compares the whole list of writes, so a second write fails the case even if it repeats
        // the same value.
        EXPECT_EQ(seen.auto_capture_writes(), std::vector<bool>{c.value});
        if (c.emits) {
            // The optional is asserted before it is dereferenced, because reading an empty one is
            // undefined. It holds the writes made up to the first event, which is how the order of
            // switch and event is proved.
            ASSERT_TRUE(seen.auto_capture_before_first().has_value());
            EXPECT_EQ(*seen.auto_capture_before_first(), std::vector<bool>{c.value});
        } else {
            EXPECT_TRUE(seen.states().empty());
        }
        EXPECT_EQ(static_cast<int>(rig->workflow->state()), c.start == 9 ? 9 : 1);
    }
}

// The queries the windows enable their controls with, in every state, both
// calibrations complete.
TEST(MyOzuWorkflow, QueriesFollowTheState) {
    // The selectable field is the expected answer of all three can_ queries at once. The other two
    // flags say which step is being calibrated, not whether a calibration is complete: state 3
    // expects false, true, false because a running camera/stage step still counts as calibrating
    // but lets no step be chosen.
    struct query_case {
        int state;
        bool selectable;
        bool camera_stage;
        bool cantilever;
    };
    const std::vector<query_case> cases = {
        {0, true, false, false}, {1, true, false, false},  {2, true, true, false},  {3, false, true, false},
        {4, true, false, true},  {5, false, false, true},  {6, true, false, false}, {7, false, false, false},
        {8, true, false, false}, {9, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Idle is reached only by a refused step: the calibrations follow.
        auto rig = prepared_rig(c.state != 1, c.state != 1);
        for (const auto& step : paths().at(c.state)) operations().at(step)(*rig);
        if (c.state == 1) {
            rig->complete_camera_stage(core::inverted_microscope_system_key);
            rig->complete_cantilever();
        }
        auto& w = *rig->workflow;
        ASSERT_EQ(static_cast<int>(w.state()), c.state);
        EXPECT_EQ(w.can_calibrate_camera_stage(), c.selectable);
        EXPECT_EQ(w.can_calibrate_cantilever(), c.selectable);
        EXPECT_EQ(w.can_prepare_spectroscopy(), c.selectable);
        EXPECT_EQ(w.is_calibrating_camera_stage(), c.camera_stage);
        EXPECT_EQ(w.is_calibrating_cantilever(), c.cantilever);
    }
}

// Offline analysis is final: nothing moves it, every query refuses, and a
// followed workflow's running report only re-emits it.
TEST(MyOzuWorkflow, OfflineAnalysisIsNeverLeft) {
    // With both calibrations complete, a refusal below can come only from the state and not from a
    // missing calibration.
    auto rig = prepared_rig(true, true);
    rig->workflow->enter_offline_analysis();
    top_recorder seen(*rig);
    for (const auto& [name, op] : operations()) {
        // The run events are played separately because the start is expected to emit. The map also
        // iterates in key order, which would put "run ends" before "run starts", and the end needs
        // the bodies that the start binds.
        if (name == "run starts" || name == "run ends") continue;
        SCOPED_TRACE(name);
        seen.clear();
        op(*rig);
        EXPECT_EQ(static_cast<int>(rig->workflow->state()), 9);
        EXPECT_EQ(seen.states(), std::vector<int>{}) << name;
    }
    seen.clear();
    play_run_start(*rig);
    EXPECT_EQ(seen.states(), std::vector<int>{9});
    seen.clear();
    play_run_end(*rig);
    EXPECT_EQ(seen.states(), std::vector<int>{});

    auto& w = *rig->workflow;
    for (const bool answer : {w.can_calibrate_camera_stage(), w.can_calibrate_cantilever(),
                              w.can_prepare_spectroscopy(), w.can_start_spectroscopy(), w.can_stop_spectroscopy(),
                              w.is_calibrating_camera_stage(), w.is_calibrating_cantilever()})
        EXPECT_FALSE(answer);
}

TEST(MyOzuWorkflow, NewWorkflowIsSilentAtWelcomeAndItsFlagsSignalOnChange) {
    // The rig is made without its workflow, so that make_top builds it inside the log capture and
    // anything logged during construction is seen.
    rig_type rig(false);
    std::vector<ozu_test::log_record> records;
    records = ozu_test::everything_logged_while([&] { rig.make_top(); });
    EXPECT_TRUE(records.empty());
    auto& w = *rig.workflow;
    EXPECT_STREQ(w.module_name(), "my_ozu_workflow");
    EXPECT_EQ(w.state(), top_state::welcome);
    EXPECT_FALSE(w.properties().log_visible_.get_value());
    EXPECT_FALSE(w.properties().about_visible_.get_value());

    // The block's four signals, each one of its own.
    auto& s = w.signals_pi();
    // Addresses are compared as void pointers because the signals may differ in type. Four targets
    // give six pairs, and an equal pair would mean that emitting one signal also runs the slots of
    // another.
    const std::vector<const void*> targets = {&s.unused.target(), &s.on_cantilever_calibrated.target(),
                                              &s.on_state_changed.target(), &s.on_spectroscopy_changed.target()};
    for (std::size_t i = 0; i < targets.size(); ++i)
        for (std::size_t j = i + 1; j < targets.size(); ++j) EXPECT_NE(targets[i], targets[j]);

    struct flag_case {
        const char* name;
        app::my_ozu_workflow_properties::flag& flag;
        std::function<void()> show;
        std::function<void()> hide;
    };
    // The name field completes the method name looked for in the log, so "log" stands for
    // show_log(). The flag is held by reference, so the watcher is connected to the workflow's own
    // property.
    for (const auto& c :
         {flag_case{"log", w.properties().log_visible_, [&] { w.show_log(); }, [&] { w.hide_log(); }},
          flag_case{"about", w.properties().about_visible_, [&] { w.show_about(); }, [&] { w.hide_about(); }}}) {
        SCOPED_TRACE(c.name);
        std::vector<bool> changes;
        auto watch = c.flag.value_changed().connect([&](bool v) { changes.push_back(v); });
        // Showing twice must log two calls but signal one change, since the second call finds the
        // flag already set.
        const auto lines = ozu_test::records_logged_while("my_ozu_workflow", log_level::debug, [&] {
            c.show();
            c.show();
        });
        EXPECT_EQ(changes, std::vector<bool>{true});
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].message.find(std::string("my_ozu_workflow::show_") + c.name + "()"), std::string::npos);
        c.hide();
        EXPECT_EQ(changes, (std::vector<bool>{true, false}));
        EXPECT_FALSE(c.flag.get_value());
    }
}

// The cases share one rig and build on each other: each arrangement lifts the obstacle of the case
// before and leaves or creates the next one. Reordering or removing a row therefore changes what
// the later rows meet.
TEST(MyOzuWorkflow, StartingSpectroscopyIsRefusedWithTheFirstReason) {
    auto rig = prepared_rig(false, true);
    auto& w = *rig->workflow;
    const std::string prefix = "can_start_spectroscopy() false ";
    // Hands back the implementation's log lines and passes the query's answer out through the
    // reference, so one call yields both.
    auto answer = [&](bool& result) {
        return ozu_test::messages(ozu_test::records_logged_while("my_ozu_workflow_impl", log_level::debug,
                                                                 [&] { result = w.can_start_spectroscopy(); }));
    };
    struct refusal_case {
        const char* name;
        std::function<void()> arrange;
        std::string reason;  // empty: allowed
    };
    // The rig starts without a camera/stage calibration, so in the first case the cantilever step
    // is refused and the workflow stays in idle. That is the 1 at the end of the expected reason.
    const std::vector<refusal_case> cases = {
        {"in idle", [&] { w.calibrate_cantilever(); }, "not in state::idle_spectroscopy 1"},
        {"set-up read only",
         [&] {
             rig->complete_camera_stage(core::inverted_microscope_system_key);
             w.prepare_spectroscopy();
             // Inside this lambda a failed ASSERT leaves only the lambda, so the test would go on
             // with the checks of this case.
             ASSERT_EQ(w.state(), top_state::idle_spectroscopy);
             rig->setup->meta_state(wf::automated_spectroscopy_setup_workflow_common::meta_state::read_only);
         },
         "automated_spectroscopy_setup_ is read only"},
        {"no grid",
         [&] { rig->setup->meta_state(wf::automated_spectroscopy_setup_workflow_common::meta_state::editable); },
         "!automated_spectroscopy.can_start()"},
        {"camera/stage no longer calibrated",
         [&] {
             // A list with one measurement lifts the "no grid" refusal. Only then can the missing
             // calibration, caused by removing the cantilever position, become the first reason.
             auto list = std::make_shared<wf::automated_spec_workflow::grid_list>();
             list->push_back(std::make_shared<kelvora::kvostd::spectroscopy::spectroscopy_measurement_info>());
             rig->automated->spec_maps(list);
             rig->cantilever_correlation->remove_cantilever_position();
         },
         "!is_camera_stage_calibrated()"},
        {"cantilever no longer calibrated",
         [&] {
             // The camera/stage is calibrated again first, because its refusal would otherwise
             // hide that of the cantilever. The NaN result then makes the cantilever count as not
             // calibrated.
             rig->complete_camera_stage(core::inverted_microscope_system_key);
             rig->comp_dc->result().set_value(std::numeric_limits<double>::quiet_NaN(), true);
         },
         "!is_cantilever_calibrated()"},
        {"everything ready", [&] { rig->complete_cantilever(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Starts as the opposite of the expected answer, so a query that never ran could not pass
        // by chance.
        bool result = !c.reason.empty();
        const auto lines = answer(result);
        EXPECT_EQ(result, c.reason.empty());
        if (c.reason.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_FALSE(lines.empty());
            // Only the last line is compared, because the calibration checks called on the way may
            // log reasons of their own before the final one.
            EXPECT_EQ(lines.back(), prefix + c.reason);
        }
    }
}

TEST(MyOzuWorkflow, StoppingSpectroscopyNeedsTheRunningStepAndARunningMeasurement) {
    auto rig = prepared_rig(true, true);
    auto& w = *rig->workflow;
    EXPECT_FALSE(w.can_stop_spectroscopy());
    w.prepare_spectroscopy();
    EXPECT_FALSE(w.can_stop_spectroscopy());
    play_run_start(*rig);
    ASSERT_EQ(w.state(), top_state::running_spectroscopy);
    EXPECT_TRUE(w.can_stop_spectroscopy());
    // Aborting: the measurement no longer runs while the step still does.
    rig->automated->impl().process(automated_sm::abort_e{});
    // Only the automated machine was told to abort and no state signal was emitted, so the top
    // workflow has not followed and still stands in its running step. The query must therefore ask
    // the measurement itself and not rely on the step.
    EXPECT_EQ(rig->automated->state(), automated_state::idle);
    EXPECT_EQ(w.state(), top_state::running_spectroscopy);
    EXPECT_FALSE(w.can_stop_spectroscopy());
}

TEST(MyOzuWorkflow, HardwareSetUpIsHandedOnForEachSetUp) {
    // The mode is expected in two places, as the lens correlation's init mode and as the
    // cantilever correlation's reference marker. The approach type likewise goes to both the
    // deflection sensitivity and the stored configuration.
    struct setup_case {
        const char* name;
        bool offline;
        int hardware_setup;
        core::system_key key;
        std::int32_t mode;
        std::int32_t approach_type;
        wf::automated_spec_workflow_common::property_validation validation;
    };
    // Set-up 1 gives mode 1 and approach type 0, while 0 and the unknown 7 both give mode 0 and
    // approach type 2. The validation follows the state instead: unlimited in offline analysis,
    // limited at welcome.
    const std::vector<setup_case> cases = {
        {"inverted microscope at welcome", false, 1, core::inverted_microscope_system_key, 1, 0,
         wf::automated_spec_workflow_common::property_validation::limited},
        {"motor stage in offline analysis", true, 0, core::stage_setup_system_key, 0, 2,
         wf::automated_spec_workflow_common::property_validation::unlimited},
        {"an unknown set-up counts as the motor stage", false, 7, core::stage_setup_system_key, 0, 2,
         wf::automated_spec_workflow_common::property_validation::limited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig_type rig;
        // Entered before the set-up is handed on, because the validation is part of the
        // configuration passed on in that call.
        if (c.offline) rig.workflow->enter_offline_analysis();
        rig.workflow->set_hardware_setup((rig.dir / "data").wstring(), c.hardware_setup);

        EXPECT_EQ(rig.lens_correlation->properties().stage_system_key.get_value(), c.key);
        EXPECT_EQ(rig.lens_correlation->init_mode(), c.mode);
        EXPECT_EQ(rig.cantilever_correlation->reference_marker_value(), c.mode);
        EXPECT_EQ(rig.deflection_sensitivity->approach_type(), c.approach_type);
        const auto configuration = rig.automated->impl().stored_configuration();
        EXPECT_EQ(configuration.stage_system_key, c.key);
        EXPECT_EQ(configuration.cantilever_key, core::cantilever_element_key);
        EXPECT_EQ(configuration.experiment_image_key, core::experiment_image_element_key);
        EXPECT_EQ(configuration.approach_type, c.approach_type);
        EXPECT_EQ(configuration.property_validation, c.validation);
    }
}

// The grid list and the automated workflow's state reach the views; the
// abort report changes nothing.
TEST(MyOzuWorkflow, SpectroscopyChangesAreForwardedAndAbortReportsIgnored) {
    auto rig = prepared_rig(true, true);
    top_recorder seen(*rig);
    rig->automated->signals_pi().on_spec_map_list_changed.emit();
    rig->automated->signals_pi().on_state_changed.emit(automated_state::idle);
    // One count comes from the list signal and one from the state signal, as both are forwarded
    // through the same spectroscopy signal.
    EXPECT_EQ(seen.spectroscopy_changed(), 2);
    seen.clear();
    rig->automated->signals_pi().on_aborted.emit();
    EXPECT_EQ(seen.states(), std::vector<int>{});
    EXPECT_EQ(seen.spectroscopy_changed(), 0);
    EXPECT_EQ(seen.unused(), 0);
}

// Once the workflow is gone, no followed workflow reaches it.
TEST(MyOzuWorkflow, FollowedSignalsRunNoSlotAfterDestruction) {
    auto rig = prepared_rig(true, true);
    // Selects a step in which a run report would move the machine, so a slot that was still
    // connected would have something to act on.
    rig->workflow->prepare_spectroscopy();
    rig->workflow.reset();
    const auto records = ozu_test::everything_logged_while([&] {
        rig->camera_stage->signals_pi().on_state_changed.target().emit(rig->camera_stage->status());
        rig->camera_stage->signals_pi().on_done.target().emit();
        rig->cantilever_calibration->signals_pi().on_state_changed.target().emit(rig->cantilever_calibration->status());
        rig->cantilever_calibration->signals_pi().on_done.target().emit();
        rig->setup->signals_pi().on_state_changed.emit(rig->setup->state());
        auto s = rig->automated->signals_pi();
        s.on_spec_map_list_changed.emit();
        s.on_state_changed.emit(automated_state::idle);
        s.on_aborted.emit();
        s.on_done.emit();
    });
    // A slot that still ran would send an event to the workflow's machine and leave a record with
    // its prefix. Records of other machines under the same logger are allowed.
    for (const auto& line : ozu_test::messages(records, "StateMachine", log_level::debug))
        EXPECT_EQ(line.find(machine_prefix), std::string::npos) << line;
}

}  // namespace top_workflow_test
