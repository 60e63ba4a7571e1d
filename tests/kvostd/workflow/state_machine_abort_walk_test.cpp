// Every machine of the cores and workflows can be left on abort: its table,
// walked state by state, leads each state that is not idle by an abort (or a
// stop) to idle, or to a state that the machine's own tasks end; the states
// that have no abort say why. The top-level workflow's machine is walked
// with the application's tests.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvostd/core/approach_core_impl.h"
#include "kvostd/core/imaging_core_impl.h"
#include "kvostd/core/positioning_core_impl.h"
#include "kvostd/core/spec_core_impl.h"
#include "kvostd/workflow/automated_spec_workflow_sm.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow_sm.h"
#include "kvostd/workflow/camera_stage_calibration_workflow_impl.h"
#include "kvostd/workflow/cantilever_calibration_workflow_impl.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow_impl.h"
#include "kvostd/workflow/comp_dc_workflow_sm.h"
#include "kvostd/workflow/deflection_sensitivity_workflow_sm.h"
#include "kvostd/workflow/laser_align_workflow_sm.h"
#include "kvostd/workflow/lens_correction_workflow_sm.h"
#include "kvostd/workflow/lens_stage_correlation_workflow_impl.h"
#include "kvostd/workflow/sanity_check_approached_workflow_sm.h"
#include "kvostd/workflow/sanity_check_setpoint_workflow_sm.h"
#include "kvostd/workflow/stage_referencing_workflow_sm.h"
#include "kvostd/workflow/thermal_tune_workflow_impl.h"
#include "support/machine_walk.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace wf = kelvora::kvostd::workflow;
using ozu_test::machine_walk_result;
using ozu_test::walk_machine;

// One machine to walk and the count the walk must give. Entries are filled in by position, so the
// order of the fields matters to the table below.
struct abort_walk_case {
    const char* machine;
    // Each machine is its own type, so the call that names it is hidden behind a plain function;
    // this lets machines of different types share one vector.
    std::function<machine_walk_result()> walk;
    // States the walk must visit: a machine that gains one is walked anew.
    std::size_t walked;
};

// Shared reason for the states that take no abort because they already are the clean-up. It is a
// claim about the task's code that the walk cannot check, so it must be looked at again when such
// a task changes.
const char* const walk_clean_up_ends = "its clean-up task always processes the event that ends it";

// The arguments of each walk are, in order, the events that count as an abort, the events with
// which a machine's own task ends a state, the states without an abort with the reason for each,
// and, where given, the names of the states that count as idle. A new machine needs an entry here,
// since nothing finds machines by itself.
TEST(state_machine_abort_walk, every_state_of_every_machine_leads_to_idle_on_abort) {
    const std::vector<abort_walk_case> cases{
        // ---- cores
        {"approach_core",
         [] {
             using m = core::approach_core_sm;
             // Two states end by themselves here, each with its own event: aborting_s by
             // abort_done_e and entering_idle_s by entered_idle_e. With both counted, the expected
             // 3 leaves one state that must have an abort.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::abort_done_e, m::entered_idle_e>{},
                                    {{"aborting_s", "the stop task processes abort_done_e at once"},
                                     {"entering_idle_s",
                                      "the wait for the controller's idle is bounded, then entered_idle_e comes in "
                                      "any case"}});
         },
         3},
        {"imaging_core",
         [] {
             using m = core::imaging_core_sm;
             // Of the two states walked, cleanup_s is excused and the other must have an abort
             // that leads to idle or to a state cleanup_done_e ends.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::cleanup_done_e>{},
                                    {{"cleanup_s", walk_clean_up_ends}});
         },
         2},
        {"positioning_core",
         [] {
             using m = core::positioning_core_sm;
             // This machine has no abort event, so the first list is empty and moving_s must rest
             // on its reason. The last argument makes failed_s a resting state next to idle_s;
             // neither is walked, which leaves a count of 1.
             return walk_machine<m>(
                 ozu_test::walk_events<>{}, ozu_test::walk_events<m::move_done_e, m::move_failed_e>{},
                 {{"moving_s", "cancel() stops the stage, and the move ends failed at its next check; a move's "
                               "wait is bounded by its travel"}},
                 {"idle_s", "failed_s"});
         },
         1},
        {"spec_core",
         [] {
             using m = core::spec_core_sm;
             // Three states are walked: cleanup_s with its reason, and two that must be left by
             // abort_e.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::cleanup_done_e>{},
                                    {{"cleanup_s", walk_clean_up_ends}});
         },
         3},
        // ---- runs
        {"automated_spec_workflow",
         [] {
             using m = wf::automated_spec_workflow_sm;
             // Three of the ten states are excused, so seven must react to abort_e. An abort may
             // lead to a state that ends by any of the three events in the second list.
             return walk_machine<m>(
                 ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::cleanup_done_e, m::spec_done_e, m::withdraw_done_e>{},
                 {{"cleanup_abort_s", walk_clean_up_ends},
                  {"cleanup_s", walk_clean_up_ends},
                  {"spec_skipping_s", "the skip's task always processes spec_done_e"}});
         },
         10},
        {"comp_dc_workflow",
         [] {
             using m = wf::comp_dc_workflow_sm;
             // aborting_s is the excused one of three; the other two need an abort of their own.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::abort_done_e>{},
                                    {{"aborting_s", walk_clean_up_ends}});
         },
         3},
        {"deflection_sensitivity_workflow",
         [] {
             using m = wf::deflection_sensitivity_workflow_sm;
             // The clean-up state is called abort_s here, and two events count as ends:
             // start_failed_e stands beside done_e.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::done_e, m::start_failed_e>{},
                                    {{"abort_s", walk_clean_up_ends}});
         },
         2},
        {"laser_align_workflow",
         [] {
             using m = wf::laser_align_workflow_sm;
             // With no end events and no excused states, the abort has nothing to pass through:
             // the one state walked must go straight to idle.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<>{});
         },
         1},
        {"lens_correction_workflow",
         [] {
             using m = wf::lens_correction_workflow_sm;
             // One excused state out of five, so four must have a row for abort_e.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::abort_done_e>{},
                                    {{"aborting_s", walk_clean_up_ends}});
         },
         5},
        {"lens_stage_correlation_workflow",
         [] {
             using m = wf::lens_stage_correlation_workflow_sm;
             // running_cleanup_s is excused; the other three of the four must have an abort.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::cleanup_done_e>{},
                                    {{"running_cleanup_s", walk_clean_up_ends}});
         },
         4},
        {"cantilever_stage_correlation_workflow",
         [] {
             using m = wf::cantilever_stage_correlation_workflow_sm;
             // cleanup_done_e ends a state here, yet no state is excused, so all five must react
             // to abort_e, even one that would end by itself.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::cleanup_done_e>{});
         },
         5},
        {"sanity_check_approached_workflow",
         [] {
             using m = wf::sanity_check_approached_workflow_sm;
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::abort_done_e>{},
                                    {{"aborting_s", walk_clean_up_ends}});
         },
         3},
        {"sanity_check_setpoint_workflow",
         [] {
             using m = wf::sanity_check_setpoint_workflow_sm;
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::abort_done_e>{},
                                    {{"aborting_s", walk_clean_up_ends}});
         },
         3},
        {"stage_referencing_workflow",
         [] {
             using m = wf::stage_referencing_workflow_sm;
             // As no reason is given, the single state walked must have an abort although done_e
             // can end a state too.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::done_e>{});
         },
         1},
        {"thermal_tune_workflow",
         [] {
             using m = wf::thermal_tune_workflow_sm;
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{}, ozu_test::walk_events<m::abort_done_e>{},
                                    {{"aborting_s", walk_clean_up_ends}});
         },
         3},
        // ---- wizards: a page that runs its step ends when the step's own
        // abort or end reports it done; the page is then left by its abort.
        {"automated_spectroscopy_setup_workflow",
         [] {
             using m = wf::automated_spectroscopy_setup_workflow_sm;
             // A page may be left by either event of the first list. Only spectroscopy_running_s
             // is excused, so the other four of the five states must react to abort_e or
             // exit_step_e.
             return walk_machine<m>(
                 ozu_test::walk_events<m::abort_e, m::exit_step_e>{}, ozu_test::walk_events<m::sub_step_exit_e>{},
                 {{"spectroscopy_running_s", "the automated run's own end or abort leaves it with sub_step_exit_e"}},
                 {"idle_s"});
         },
         5},
        {"camera_stage_calibration_workflow",
         [] {
             using m = wf::camera_stage_calibration_workflow_sm;
             // One reason serves the four running states below, which wait for another workflow to
             // finish.
             const char* step = "the step workflow's end or abort reports it done";
             // Each step reports its end with an event of its own, so all four are listed. Four of
             // the eight states are excused while their step runs; the other four must be left by
             // abort_e.
             return walk_machine<m>(ozu_test::walk_events<m::abort_e>{},
                                    ozu_test::walk_events<m::done_stage_referencing_e, m::done_lens_correction_e,
                                           m::done_lens_stage_correlation_e, m::done_cantilever_stage_correlation_e>{},
                                    {{"running_stage_referencing_s", step},
                                     {"running_lens_correction_s", step},
                                     {"running_lens_stage_correlation_s", step},
                                     {"running_lens_cantilever_correlation_s", step}});
         },
         8},
        {"cantilever_calibration_workflow",
         [] {
             using m = wf::cantilever_calibration_workflow_sm;
             // Here the four steps share one end event, step_done_e. With them excused, eight of
             // the twelve states must react to abort_e or leave_e.
             const char* step = "the step workflow's end or abort reports it done";
             return walk_machine<m>(ozu_test::walk_events<m::abort_e, m::leave_e>{}, ozu_test::walk_events<m::step_done_e>{},
                                    {{"running_thermal_tune_s", step},
                                     {"running_take_picture_s", step},
                                     {"running_comp_dc_s", step},
                                     {"running_deflection_sens_calib_s", step}});
         },
         12},
    };
    // Sums over all machines, kept only for the test report at the end.
    std::size_t states = 0;
    std::size_t walked = 0;
    for (const auto& c : cases) {
        // Puts the machine's name into the message of a failure, which would otherwise show only
        // the shared lines of this loop.
        SCOPED_TRACE(c.machine);
        const auto result = c.walk();
        // Comparing with an empty list, rather than checking for emptiness, prints the name and
        // fault of each stranded state. Both checks let the loop go on, so one run reports every
        // machine.
        EXPECT_EQ(result.stranded, std::vector<std::string>{});
        // The count catches what the stranded list cannot: a new state that happens to have a good
        // abort still fails here until its entry is updated.
        EXPECT_EQ(result.walked, c.walked);
        states += result.states;
        walked += result.walked;
    }
    // Recorded as properties of the test, so the report shows how much was covered.
    RecordProperty("machines", static_cast<int>(cases.size()));
    RecordProperty("states", static_cast<int>(states));
    RecordProperty("walked", static_cast<int>(walked));
}

// The walk itself finds a state without a way out, and one whose abort
// leads only to a state nothing ends.
struct walk_toy_owner {};
// A table with one sound path, running_s to cleanup_s to idle_s, and one faulty path, running_s
// over stuck_s to limbo_s.
class walk_toy_sm : public kelvora::kvostd::app_framework::machine_definition<walk_toy_owner> {
public:
    struct idle_s {};
    struct running_s {};
    // Has an abort, but one that leads to limbo_s, so having a row for the abort is not enough.
    struct stuck_s {};
    struct cleanup_s {};
    // No row starts from here: neither an abort nor an end event leaves it.
    struct limbo_s {};
    struct start_e {};
    struct abort_e {};
    struct done_e {};
    // Neither an abort nor an end for the walk; it only makes stuck_s reachable.
    struct wait_e {};
    using states = state_list<idle_s, running_s, stuck_s, cleanup_s, limbo_s>;
    // clang-format off
    using table = transition_table<
        row<idle_s,    start_e, running_s>,
        row<running_s, abort_e, cleanup_s>,
        row<running_s, wait_e,  stuck_s>,
        row<stuck_s,   abort_e, limbo_s>,
        row<cleanup_s, done_e,  idle_s>>;
    // clang-format on
};

TEST(state_machine_abort_walk, the_walk_names_each_state_that_abort_cannot_leave) {
    // cleanup_s is a proper excuse, while gone_s names a state the machine lacks. That entry must
    // be reported, or reasons would outlive states that were renamed or removed.
    const auto result = walk_machine<walk_toy_sm>(ozu_test::walk_events<walk_toy_sm::abort_e>{}, ozu_test::walk_events<walk_toy_sm::done_e>{},
                                             {{"cleanup_s", "done_e"}, {"gone_s", "no such"}});
    EXPECT_EQ(result.states, 5u);
    // All but idle_s: the excused cleanup_s is counted as well.
    EXPECT_EQ(result.walked, 4u);
    // The order is part of the check: faults of the machine's states as its state list has them,
    // then the excuse that matches no state. running_s is absent because its abort reaches
    // cleanup_s, which done_e ends.
    EXPECT_EQ(result.stranded, (std::vector<std::string>{"stuck_s: the abort leads to no state that ends by itself",
                                                         "limbo_s: no abort", "gone_s: no such state"}));
}

}  // namespace
