/*
 * Checks the top-level state machine against a second, hand-written copy of its transition table.
 * A scripted owner binds each guard and action to a function that notes its name and the state it
 * sees, and string-keyed maps turn event and state names into real events and the paths that reach
 * a state. The main test crosses every state with every event and both guard answers, comparing
 * the final state, the notes and the logged lines. The others cover exceptions, registered names
 * and the way back to idle. A change to the machine's table needs the same change in rows(), and a
 * new state also needs its place in state_names and a path in path_to().
 */
#include "application/my_ozu_workflow_sm.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/util/log.h"
#include "support/logged_records.h"
#include "support/machine_walk.h"

namespace top_sm_test {

namespace app = kelvora::my_ozu::application;
namespace util = kelvora::kvostd::util;
namespace app_framework = kelvora::kvostd::app_framework;
namespace workflow = kelvora::kvostd::workflow;
using sm = app::my_ozu_workflow_sm;
using wrapper = app::my_ozu_workflow_sm_wrapper;

// In the machine's index order.
const std::vector<std::string> state_names = {"welcome_s",
                                              "idle_calibrating_camera_stage_s",
                                              "offline_analysis_s",
                                              "idle_s",
                                              "idle_calibrating_cantilever_s",
                                              "idle_spectroscopy_s",
                                              "idle_experiment_settings_s",
                                              "running_calibrating_camera_stage_s",
                                              "running_calibrating_cantilever_s",
                                              "running_spectroscopy_s"};

// An index past the end gives "?", so a machine with more states than the list fails in a
// comparison instead of reading out of bounds.
std::string state_name(wrapper::state_index_type index) {
    return index < state_names.size() ? state_names[index] : "?";
}

// Guards answer `allow`; every guard and action notes its name with the
// state it sees.
struct scripted_owner {
    // With run_at_once() an action runs inside process_event, so the notes are complete when the
    // call returns. The callables capture `this`, so an owner must not be copied or moved.
    scripted_owner() : bodies(app_framework::run_at_once()) {
        bodies.can_calibrate_camera_stage_g = [this] { return guard("can_calibrate_camera_stage_g"); };
        bodies.can_calibrate_cantilever_g = [this] { return guard("can_calibrate_cantilever_g"); };
        bodies.can_prepare_spectroscopy_g = [this] { return guard("can_prepare_spectroscopy_g"); };
        bodies.update_a = [this] { note("update_a"); };
        bodies.enter_cc_a = [this] { note("enter_cc_a"); };
        bodies.leave_cc_a = [this] { note("leave_cc_a"); };
    }

    // Notes before it answers, so a refusing guard leaves a trace as well.
    bool guard(const std::string& name) {
        note(name);
        return allow;
    }
    void note(const std::string& name) {
        // The state is read at the moment of the call. A guard therefore shows the source and an
        // action the target: leaving welcome_s by step_exit_e notes "update_a@idle_s".
        seen.push_back(name + "@" + state());
        threads.push_back(std::this_thread::get_id());
    }
    std::string state() const { return state_name(bodies.sm.current_state()); }

    // Read on each guard call, so a test can walk to a state with true and only then switch to
    // false.
    bool allow = true;
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    app::my_ozu_workflow_bodies bodies;
};

using event_sender = std::function<void(scripted_owner&)>;

// Turns an event type into a map entry that sends a new, default-constructed event. The const key
// matches the map's own element type, so the entries can stand directly in its initializer.
template <class Event>
std::pair<const std::string, event_sender> sender(const char* name) {
    return {name, [](scripted_owner& o) { o.bodies.sm.process_event(Event{}); }};
}

const std::map<std::string, event_sender>& events() {
    static const std::map<std::string, event_sender> all = {
        sender<sm::calibrate_camera_stage_e>("calibrate_camera_stage_e"),
        sender<sm::calibrate_cantilever_e>("calibrate_cantilever_e"),
        sender<sm::prepare_spectroscopy_e>("prepare_spectroscopy_e"),
        sender<sm::open_experiment_settings_e>("open_experiment_settings_e"),
        sender<sm::enter_offline_mode_e>("enter_offline_mode_e"),
        sender<sm::start_step_e>("start_step_e"),
        sender<sm::step_done_e>("step_done_e"),
        sender<sm::step_exit_e>("step_exit_e"),
    };
    return all;
}

// Events that bring a new machine, guards allowing, to the state.
const std::vector<std::string>& path_to(const std::string& state) {
    // Paths start in welcome_s. For running_spectroscopy_s, step_exit_e leads to idle_s,
    // prepare_spectroscopy_e passes its guard to idle_spectroscopy_s, and start_step_e starts the
    // run.
    static const std::map<std::string, std::vector<std::string>> paths = {
        {"welcome_s", {}},
        {"idle_s", {"step_exit_e"}},
        {"idle_calibrating_camera_stage_s", {"calibrate_camera_stage_e"}},
        {"offline_analysis_s", {"enter_offline_mode_e"}},
        {"idle_calibrating_cantilever_s", {"step_exit_e", "calibrate_cantilever_e"}},
        {"idle_spectroscopy_s", {"step_exit_e", "prepare_spectroscopy_e"}},
        {"idle_experiment_settings_s", {"step_exit_e", "open_experiment_settings_e"}},
        {"running_calibrating_camera_stage_s", {"calibrate_camera_stage_e", "start_step_e"}},
        {"running_calibrating_cantilever_s", {"step_exit_e", "calibrate_cantilever_e", "start_step_e"}},
        {"running_spectroscopy_s", {"step_exit_e", "prepare_spectroscopy_e", "start_step_e"}},
    };
    // A state without a path throws std::out_of_range, so a state added only to state_names cannot
    // go untested unnoticed.
    return paths.at(state);
}

// The start of each expected log line. Lines are compared exactly, so quotes and the word "class"
// belong to it.
const std::string machine = "SM: \"class kelvora::my_ozu::application::my_ozu_workflow_sm\"";

// Events and states are logged under their full type name with "struct" in front, unlike guards
// and actions, which appear under their short registered names.
std::string qualified(const std::string& name) {
    return "struct kelvora::my_ozu::application::my_ozu_workflow_sm::" + name;
}

std::vector<std::string> state_machine_lines(const std::function<void()>& body) {
    return ozu_test::messages(ozu_test::records_logged_while("StateMachine", util::log_level::debug, body));
}

// The expected outcome of one event in one state. The action is the one that runs on this
// transition, after the target has become current.
struct top_row {
    std::string guard;  // empty: none
    std::string target;
    std::string action;
};

// The whole table, by source and event.
const std::map<std::pair<std::string, std::string>, top_row>& rows() {
    // A pair that is absent means the event is ignored, and offline_analysis_s has no row as a
    // source at all. The camera/stage calibration is guarded from idle_s but not from welcome_s.
    // The cantilever page has its own actions only when it is entered from or left to idle_s;
    // starting and ending its step uses update_a like the others.
    static const std::map<std::pair<std::string, std::string>, top_row> all = {
        {{"welcome_s", "calibrate_camera_stage_e"}, {"", "idle_calibrating_camera_stage_s", "update_a"}},
        {{"welcome_s", "enter_offline_mode_e"}, {"", "offline_analysis_s", "update_a"}},
        {{"welcome_s", "step_exit_e"}, {"", "idle_s", "update_a"}},
        {{"idle_s", "calibrate_camera_stage_e"},
         {"can_calibrate_camera_stage_g", "idle_calibrating_camera_stage_s", "update_a"}},
        {{"idle_s", "calibrate_cantilever_e"},
         {"can_calibrate_cantilever_g", "idle_calibrating_cantilever_s", "enter_cc_a"}},
        {{"idle_s", "prepare_spectroscopy_e"}, {"can_prepare_spectroscopy_g", "idle_spectroscopy_s", "update_a"}},
        {{"idle_s", "open_experiment_settings_e"}, {"", "idle_experiment_settings_s", "update_a"}},
        {{"idle_calibrating_camera_stage_s", "start_step_e"}, {"", "running_calibrating_camera_stage_s", "update_a"}},
        {{"idle_calibrating_cantilever_s", "start_step_e"}, {"", "running_calibrating_cantilever_s", "update_a"}},
        {{"idle_spectroscopy_s", "start_step_e"}, {"", "running_spectroscopy_s", "update_a"}},
        {{"running_calibrating_camera_stage_s", "step_done_e"}, {"", "idle_calibrating_camera_stage_s", "update_a"}},
        {{"running_calibrating_cantilever_s", "step_done_e"}, {"", "idle_calibrating_cantilever_s", "update_a"}},
        {{"running_spectroscopy_s", "step_done_e"}, {"", "idle_spectroscopy_s", "update_a"}},
        {{"idle_calibrating_camera_stage_s", "step_exit_e"}, {"", "idle_s", "update_a"}},
        {{"idle_calibrating_cantilever_s", "step_exit_e"}, {"", "idle_s", "leave_cc_a"}},
        {{"idle_experiment_settings_s", "step_exit_e"}, {"", "idle_s", "update_a"}},
        {{"idle_spectroscopy_s", "step_exit_e"}, {"", "idle_s", "update_a"}},
    };
    return all;
}

// Every event in every state, with the guards allowing and refusing: a row
// moves to its target and runs its action there; a refused guard, or a pair
// without a row, leaves the state and runs nothing.
TEST(MyOzuWorkflowSm, EveryEventInEveryStateFollowsTheTable) {
    // Three rows from welcome_s, four from idle_s, three starts, three step ends and four exits
    // make 17. A map silently drops a repeated key, so a row entered twice in place of another
    // shows up here.
    ASSERT_EQ(rows().size(), 17u);
    int moved = 0;
    for (const auto& source : state_names) {
        for (const auto& [event, send] : events()) {
            // Ten states, eight events and two guard answers give 160 cases.
            for (const bool allow : {true, false}) {
                SCOPED_TRACE(source + " + " + event + (allow ? ", guards allow" : ", guards refuse"));
                // A new machine for each case, so nothing carries over from the one before.
                scripted_owner o;
                // The walk needs guards that allow, so `allow` is changed only afterwards. The
                // notes of the walk are cleared so that only the event under test is compared.
                for (const auto& step : path_to(source)) events().at(step)(o);
                ASSERT_EQ(o.state(), source);
                o.seen.clear();
                o.allow = allow;

                // Only this one event is sent inside the capture; the log lines of the walk stay
                // out.
                const auto lines = state_machine_lines([&] { send(o); });

                const auto row = rows().find({source, event});
                // This line is expected even when the event has no row. The logged text ends right
                // after the event's name, without a closing quote.
                std::vector<std::string> expected_lines = {machine + " ProcessEvent: \"" + qualified(event)};
                std::vector<std::string> expected_seen;
                std::string expected_state = source;
                if (row != rows().end()) {
                    // A row without a guard fires in both passes, whatever `allow` says.
                    const bool fires = row->second.guard.empty() || allow;
                    if (!row->second.guard.empty()) {
                        // The guard is asked while the source is still current; the action below
                        // is noted with the target.
                        expected_seen.push_back(row->second.guard + "@" + source);
                        expected_lines.push_back(machine + " Guard: \"" + row->second.guard + "\" Event: \"" +
                                                 qualified(event) + "\" Result: " + (allow ? "[OK]" : "[Reject]"));
                    }
                    if (fires) {
                        expected_state = row->second.target;
                        expected_seen.push_back(row->second.action + "@" + row->second.target);
                        // The transition is logged before the action, in line with the state the
                        // action sees.
                        expected_lines.push_back(machine + " Transition: " + qualified(source) + " -> " +
                                                 qualified(row->second.target));
                        expected_lines.push_back(machine + " Action: \"" + row->second.action + "\" Event: \"" +
                                                 qualified(event));
                        // Counted only in the allowing pass. The 14 rows without a guard also fire
                        // in the refusing pass and would otherwise bring the sum to 31.
                        moved += allow ? 1 : 0;
                    }
                }
                EXPECT_EQ(o.state(), expected_state);
                EXPECT_EQ(o.seen, expected_seen);
                EXPECT_EQ(lines, expected_lines);
            }
        }
    }
    // Shows that the loops really met each row. A misspelt state or event name in the table would
    // never be looked up and would leave the count below 17.
    EXPECT_EQ(moved, 17);
}

// The inline runner runs an action on the processing thread, within the
// processing; an unbound action fails the processing with the target
// already current, and the machine goes on working.
TEST(MyOzuWorkflowSm, ActionsRunAtOnceOnTheProcessingThreadAndAnUnboundOneThrows) {
    scripted_owner o;
    events().at("step_exit_e")(o);
    events().at("calibrate_cantilever_e")(o);
    EXPECT_EQ(o.seen, (std::vector<std::string>{"update_a@idle_s", "can_calibrate_cantilever_g@idle_s",
                                                "enter_cc_a@idle_calibrating_cantilever_s"}));
    for (const auto& t : o.threads) EXPECT_EQ(t, std::this_thread::get_id());

    // An empty std::function throws when it is called. By then the transition has taken place, so
    // the exception reaches the sender with idle_s already current.
    o.bodies.leave_cc_a = nullptr;
    EXPECT_THROW(events().at("step_exit_e")(o), std::bad_function_call);
    EXPECT_EQ(o.state(), "idle_s");
    // The failed action must not block later events: the next one still moves the machine and runs
    // its action.
    o.seen.clear();
    events().at("open_experiment_settings_e")(o);
    EXPECT_EQ(o.state(), "idle_experiment_settings_s");
    EXPECT_EQ(o.seen, (std::vector<std::string>{"update_a@idle_experiment_settings_s"}));

    // A guard that throws leaves the state as it was.
    o.bodies.can_prepare_spectroscopy_g = []() -> bool { throw std::runtime_error("refused"); };
    // Back to idle_s first, the only state with a row for prepare_spectroscopy_e; elsewhere the
    // throwing guard would not be asked.
    events().at("step_exit_e")(o);
    EXPECT_THROW(events().at("prepare_spectroscopy_e")(o), std::runtime_error);
    EXPECT_EQ(o.state(), "idle_s");
}

TEST(MyOzuWorkflowSm, RegistersTheNamesOfItsGuardsAndActions) {
    app_framework::name_registry names;
    // Constructing the definition is what fills the registry. The table test expects these same
    // names in the Guard and Action lines of the log.
    const sm machine_definition(names);
    EXPECT_EQ(names.get<sm::can_calibrate_camera_stage_g>(), "can_calibrate_camera_stage_g");
    EXPECT_EQ(names.get<sm::can_calibrate_cantilever_g>(), "can_calibrate_cantilever_g");
    EXPECT_EQ(names.get<sm::can_prepare_spectroscopy_g>(), "can_prepare_spectroscopy_g");
    EXPECT_EQ(names.get<sm::update_a>(), "update_a");
    EXPECT_EQ(names.get<sm::enter_cc_a>(), "enter_cc_a");
    EXPECT_EQ(names.get<sm::leave_cc_a>(), "leave_cc_a");
    // Pins both ends of the index order that state_names relies on: 0 for the first and 9 for the
    // last of ten states.
    EXPECT_EQ(wrapper::state_index<sm::welcome_s>, 0);
    EXPECT_EQ(wrapper::state_index<sm::running_spectroscopy_s>, 9);
}

// The top-level machine, walked as every core's and workflow's is: each
// page is left by its exit, and a running page by its step's end (which the
// step's abort brings). Offline analysis is a mode the program keeps until it
// closes, no run.
TEST(my_ozu_workflow_sm, every_page_leads_to_idle_on_exit) {
    const char* step = "the step workflow's end or abort reports step_done_e";
    // The running pages are listed with the reason why their step's end is sure to come, and
    // offline_analysis_s with the reason why it has no way out.
    const auto result = ozu_test::walk_machine<sm>(
        ozu_test::walk_events<sm::step_exit_e>{}, ozu_test::walk_events<sm::step_done_e>{},
        {{"running_calibrating_camera_stage_s", step},
         {"running_calibrating_cantilever_s", step},
         {"running_spectroscopy_s", step}},
        {"idle_s"}, {{"offline_analysis_s", "offline analysis is never left"}});
    EXPECT_EQ(result.stranded, std::vector<std::string>{});
    // Ten states in all; without idle_s, the goal itself, and offline_analysis_s, which is never
    // left, eight remain to be walked.
    EXPECT_EQ(result.states, 10u);
    EXPECT_EQ(result.walked, 8u);
}

}  // namespace top_sm_test
