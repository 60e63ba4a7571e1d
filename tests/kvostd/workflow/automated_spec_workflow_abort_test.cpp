// Runs that end early on the simulated instrument: an abort in each running
// state, and a skipped grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/logged_records.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace workflow = kelvora::kvostd::workflow;
namespace app = kelvora::kvostd::app_framework;
namespace sim = kelvora::simulator::instrument;
using sm = workflow::automated_spec_workflow_sm;
using wrapper = workflow::automated_spec_workflow_sm_wrapper;
using public_state = workflow::automated_spec_workflow_common::state;
using grid_list = workflow::automated_spec_workflow::grid_list;
using grid_info = spectroscopy::spectroscopy_measurement_info;
using ozu_test::eventually;

constexpr std::chrono::seconds early_end_limit = ozu_test::automated_spec_bench::run_limit;

// Two grids, 2 mm apart.
struct early_end_bench : ozu_test::automated_spec_bench {
    explicit early_end_bench(std::int32_t approach_type = 0) : automated_spec_bench(approach_type) { grids(2); }
};

using bodies = workflow::automated_spec_workflow_bodies;
struct abort_case {
    const char* name;
    std::size_t state;
    // The state's own body: the abort comes as it is about to run.
    std::function<void()> bodies::*body;
    std::uint64_t grid;
    // The checks confirm their own stop.
    bool check_aborted;
    // The controller object the abort stops; none where the abort may
    // come before the core has started anything on the controller.
    const char* stopped;
    // A start on the controller that must not come: the state's body finds
    // its run aborted and starts nothing.
    const char* never_started = nullptr;
};
const abort_case abort_cases[] = {
    {"setpoint_test", wrapper::state_index<sm::approach_sp_test_s>, &bodies::setpoint_test_a, 0, true, nullptr},
    {"move", wrapper::state_index<sm::move_to_point_s>, &bodies::move_to_point_a, 1, false, "Stage"},
    {"approach", wrapper::state_index<sm::approach_s>, &bodies::approach_a, 1, false, nullptr, "StartApproach"},
    {"approach_test", wrapper::state_index<sm::approach_test_s>, &bodies::approached_test_a, 1, true, nullptr},
    {"spectroscopy", wrapper::state_index<sm::spec_s>, &bodies::spec_a, 1, false, nullptr},
    {"withdraw", wrapper::state_index<sm::withdraw_s>, &bodies::withdraw_a, 1, false, nullptr},
};

// One test per state: each case is a whole run after the abort, seconds of
// real time, and separate tests run side by side.
class automated_spec_workflow_abort_in_state : public testing::TestWithParam<abort_case> {};

INSTANTIATE_TEST_SUITE_P(states, automated_spec_workflow_abort_in_state, testing::ValuesIn(abort_cases),
                         [](const testing::TestParamInfo<abort_case>& info) { return std::string(info.param.name); });

TEST_P(automated_spec_workflow_abort_in_state, an_abort_stops_its_service_and_ends_idle) {
    const abort_case& c = GetParam();
    early_end_bench bench;
    ozu_test::automated_spec_recorder told(*bench.flow);
    std::atomic<int> checks_aborted{0};
    auto a = bench.rig.setpoint->signals_pi().on_aborted.connect([&] { ++checks_aborted; });
    auto b = bench.rig.approached->signals_pi().on_aborted.connect([&] { ++checks_aborted; });

    // On the simulated instrument some states last only milliseconds, too
    // briefly to be caught by polling: the worker is held at the start of
    // the state's body, for the case's grid, until the abort was given.
    auto reached = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto& body = bench.impl.machine().*c.body;
    body = [&impl = bench.impl, grid = c.grid, original = body, reached, released,
            armed = std::make_shared<std::atomic<bool>>(true)] {
        if (impl.current_grid() == grid && armed->exchange(false)) {
            reached->set_value();
            released.wait_for(early_end_limit);
        }
        original();
    };
    auto reaching = reached->get_future();

    bench.flow->start();
    ASSERT_EQ(reaching.wait_for(early_end_limit), std::future_status::ready) << testing::PrintToString(told.seen());
    ASSERT_TRUE(bench.in(c.state));
    bench.rig.server->calls().clear();
    bench.flow->abort();
    release->set_value();
    if (c.state == wrapper::state_index<sm::move_to_point_s>) {
        EXPECT_TRUE(bench.in(wrapper::state_index<sm::idle_s>));
    }
    ASSERT_TRUE(eventually([&] { return told.count("aborted") == 1; }, early_end_limit))
        << testing::PrintToString(told.seen());
    ASSERT_TRUE(ozu_test::posted_tasks_done(bench.impl));

    EXPECT_TRUE(bench.in(wrapper::state_index<sm::idle_s>));
    if (c.stopped) {
        EXPECT_GE(bench.rig.calls_to(c.stopped, "Stop"), 1u);
    }
    if (c.never_started) {
        EXPECT_EQ(bench.rig.calls_to("Approach", c.never_started), 0u);
    }
    if (c.check_aborted) {
        EXPECT_EQ(checks_aborted.load(), 1);
    }
    EXPECT_EQ(told.count("aborted"), 1u);
    EXPECT_EQ(told.count("done"), 0u);
    EXPECT_EQ(told.starting_with("state ").back(), "state 0");
    EXPECT_TRUE(told.starting_with("info: ").empty());
    EXPECT_TRUE(told.starting_with("error: Stage position not reached").empty());
    EXPECT_FALSE(bench.impl.data_set().loading());
    if (c.grid == 1) {
        EXPECT_EQ(bench.statuses().front(), 2);
    }

    // Nothing the abort left behind keeps the next run from its grids.
    // The retreat leaves millimetres to approach; the operator's coarse
    // approach is played by putting the head back near the sample, but
    // only where the abort left the tip off it.
    if (!bench.rig.world.tip_in_contact()) bench.rig.world.place_head_above_surface(5e-6);
    told.clear();
    ASSERT_TRUE(bench.run_to_end()) << testing::PrintToString(told.seen());
    EXPECT_EQ(told.count("done"), 1u) << testing::PrintToString(told.seen());
    EXPECT_EQ(told.count("aborted"), 0u);
    EXPECT_EQ(bench.statuses(), (std::vector<std::int32_t>{2, 2}));
}

TEST(automated_spec_workflow_abort, a_skipped_grid_is_marked_skipped_and_the_run_goes_on) {
    early_end_bench bench;
    ozu_test::automated_spec_recorder told(*bench.flow);
    // Nothing to skip while approaching.
    bench.flow->start();
    ASSERT_TRUE(eventually([&] { return bench.in(wrapper::state_index<sm::approach_s>); }, early_end_limit));
    bench.flow->skip_grid();
    EXPECT_TRUE(bench.in(wrapper::state_index<sm::approach_s>));

    ASSERT_TRUE(eventually(
        [&] { return bench.in(wrapper::state_index<sm::spec_s>)&&bench.impl.data_set().current_line() >= 3; },
        early_end_limit));
    bench.flow->skip_grid();
    ASSERT_TRUE(eventually([&] { return told.count("done") == 1 && bench.in(wrapper::state_index<sm::idle_s>); },
                           early_end_limit))
        << testing::PrintToString(told.seen());
    EXPECT_EQ(bench.statuses(), (std::vector<std::int32_t>{3, 2}));
    EXPECT_EQ(told.starting_with("grid "), (std::vector<std::string>{"grid skipped 0", "grid done 1"}));
    EXPECT_EQ(told.count("aborted"), 0u);
    EXPECT_FALSE(bench.impl.data_set().loading());
}

TEST(automated_spec_workflow_abort, a_run_the_instrument_cannot_carry_on_ends_aborted_once) {
    struct failing_case {
        const char* name;
        double setpoint;
        std::int32_t approach_type;
        double gap;
        const char* message;
        bool stage_moved;
    };
    const std::vector<failing_case> cases = {
        // The deflection noise swamps the set point.
        {"set point within the noise", 1e-13, 0, 5e-6, "error: Setpoint is too small. Please adjust", false},
        // The stage's z steps run out long before the sample.
        {"approach motor at its end", 5e-8, 2, 5.5e-3,
         "error: Aborted - couldn't approach due to: Approach motor in maximum position", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        early_end_bench bench(c.approach_type);
        ozu_test::automated_spec_recorder told(*bench.flow);
        bench.impl.properties().approach_setpoint_.set_value(c.setpoint, true);
        bench.rig.world.place_head_above_surface(c.gap);
        const auto moves_before = bench.rig.world.stage_move_count();

        ASSERT_TRUE(bench.run_to_end()) << testing::PrintToString(told.seen());
        EXPECT_EQ(told.count("aborted"), 1u);
        EXPECT_EQ(told.count("done"), 0u);
        // A failed set-point check sends its message on its own worker after
        // its failure signal, which may end the run first.
        EXPECT_TRUE(eventually([&] { return told.count(c.message) > 0; })) << testing::PrintToString(told.seen());
        EXPECT_EQ(told.count(c.message), 1u) << testing::PrintToString(told.seen());
        EXPECT_EQ(told.starting_with("state ").back(), "state 0");
        EXPECT_TRUE(told.starting_with("info: ").empty());
        EXPECT_EQ(bench.rig.world.stage_move_count() > moves_before, c.stage_moved);
    }
}

TEST(automated_spec_workflow_abort, a_grid_the_stage_cannot_reach_is_skipped_and_the_run_goes_on) {
    struct unreachable_case {
        std::uint64_t grid;
        std::vector<std::int32_t> statuses;
    };
    for (const auto& c : {unreachable_case{1, {2, 3, 2}}, unreachable_case{2, {2, 2, 3}}}) {
        SCOPED_TRACE(c.grid);
        ozu_test::automated_spec_bench bench;
        bench.grids(3);
        ozu_test::automated_spec_recorder told(*bench.flow);
        // The stage refuses every move while that grid is the current one.
        auto refusing = bench.flow->signals_pi().on_grid_selected.connect(
            [&, grid = c.grid](std::uint64_t selected) { bench.rig.world.set_stage_refuses_moves(selected == grid); });

        ASSERT_TRUE(bench.run_to_end()) << testing::PrintToString(told.seen());
        refusing.disconnect();
        EXPECT_EQ(bench.statuses(), c.statuses);
        EXPECT_EQ(told.count("done"), 1u);
        EXPECT_EQ(told.count("aborted"), 0u);
        EXPECT_EQ(told.starting_with("grid skipped"),
                  (std::vector<std::string>{"grid skipped " + std::to_string(c.grid)}));
        const std::string grid = std::to_string(c.grid + 1);
        EXPECT_EQ(told.starting_with("error: "),
                  (std::vector<std::string>{"error: Stage position not reached. Skipping grid " + grid,
                                            "error: Measurement finished: 2 of 3 grids measured. Not measured: grid " +
                                                grid + " (stage position not reached)"}));
        EXPECT_TRUE(told.starting_with("info: ").empty());
    }
}

TEST(automated_spec_workflow_abort, a_failure_at_the_end_of_a_complete_run_is_reported_and_the_run_still_ends) {
    ozu_test::automated_spec_bench bench;
    bench.grids(1);
    ozu_test::automated_spec_recorder told(*bench.flow);
    // A listener of the closing message that throws.
    auto throwing = app::app_messages::instance().info_channel.connect([](const app::message_base<1>& m) {
        if (m.text_ == "Measurement successfully finished") throw std::runtime_error("listener failed");
    });

    ASSERT_TRUE(bench.run_to_end()) << testing::PrintToString(told.seen());
    throwing.disconnect();
    EXPECT_EQ(told.count("done"), 1u);
    EXPECT_EQ(told.count("aborted"), 0u);
    EXPECT_EQ(told.count("on_error: listener failed"), 1u) << testing::PrintToString(told.seen());
    EXPECT_EQ(told.starting_with("state ").back(), "state 0");
}

TEST(automated_spec_workflow_abort, an_abort_after_the_controller_was_lost_during_the_approach_still_ends_idle) {
    early_end_bench bench;
    ozu_test::automated_spec_recorder told(*bench.flow);
    // Far enough for the approach to be under way when the line drops.
    bench.rig.world.place_head_above_surface(1e-4);
    bench.flow->start();
    ASSERT_TRUE(eventually([&] { return bench.in(wrapper::state_index<sm::approach_s>); }, early_end_limit));
    const auto records = ozu_test::everything_logged_while([&] {
        bench.rig.server->drop_connection();
        bench.flow->abort();
        ASSERT_TRUE(eventually([&] { return told.count("aborted") == 1 && bench.flow->idle(); }, early_end_limit))
            << testing::PrintToString(told.seen());
        ASSERT_TRUE(ozu_test::posted_tasks_done(bench.impl));
    });
    EXPECT_EQ(told.count("done"), 0u);
    EXPECT_EQ(told.starting_with("state ").back(), "state 0");
    const auto warnings =
        ozu_test::messages(records, "automated_spec_workflow_impl", kelvora::kvostd::util::log_level::warning);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "abort_approach_a() controller not idle, going on"), 1)
        << testing::PrintToString(warnings);
}

TEST(automated_spec_workflow_abort, a_skip_or_abort_reaching_a_spectroscopy_that_already_ended_still_ends_the_grid) {
    struct late_case {
        const char* name;
        bool skip;
    };
    for (const auto& c : {late_case{"skip", true}, late_case{"abort", false}}) {
        SCOPED_TRACE(c.name);
        // The core may finish the grid between that line and the hold
        // of the worker; such an attempt shows nothing and is run again.
        bool held_in_spectroscopy = false;
        for (int attempt = 0; attempt < 3 && !held_in_spectroscopy; ++attempt) {
            early_end_bench bench;
            ozu_test::automated_spec_recorder told(*bench.flow);
            // The core's last report: running from its acceptance of a run,
            // idle once that run is cleaned up.
            auto core_state = std::make_shared<std::atomic<int>>(-1);
            auto watch = bench.rig.spectroscopy->signals_pi().state_changed.target().connect(
                [core_state](core::spec_core_common::state s) { core_state->store(static_cast<int>(s)); });
            // The worker is held until the core has reported idle by itself, so
            // the skip or abort body meets a core that will report nothing more.
            // The skip or abort is sent from the held task, in the same hold of
            // the machine's lock that finds the workflow in its spectroscopy:
            // the core's idle report moves the run on by itself, on its own
            // thread, and a skip or abort sent a moment later may land on the
            // next grid. The task is posted as a line of the first grid's
            // spectroscopy comes in: a poll from here could first see the second grid on a
            // loaded machine, whose end the core has already marked measured.
            auto held = std::make_shared<std::promise<bool>>();
            auto in_spectroscopy = held->get_future();
            auto posted = std::make_shared<std::atomic<bool>>(false);
            auto third_line = bench.rig.spectroscopy->signals_pi().lines_acquired.target().connect(
                [&bench, held, core_state, posted, skip = c.skip](std::uint64_t,
                                                                  const core::spec_core_common::acquired_line&) {
                    // The approach's set-point test measures lines too.
                    if (!bench.in(wrapper::state_index<sm::spec_s>) || bench.impl.current_grid() != 0 ||
                        bench.impl.data_set().current_line() < 3 || posted->exchange(true))
                        return;
                    bench.impl.post([&bench, held, core_state, skip] {
                        const bool in_spec = bench.impl.machine().sm.under_lock([&] {
                            if (!bench.in(wrapper::state_index<sm::spec_s>) || bench.impl.current_grid() != 0)
                                return false;
                            if (skip) {
                                bench.flow->skip_grid();
                            } else {
                                bench.flow->abort();
                            }
                            return true;
                        });
                        held->set_value(in_spec);
                        if (in_spec) {
                            eventually(
                                [&] {
                                    return core_state->load() ==
                                           static_cast<int>(core::spec_core_common::state::idle);
                                },
                                early_end_limit);
                        }
                    });
                });
            bench.flow->start();
            ASSERT_EQ(in_spectroscopy.wait_for(early_end_limit), std::future_status::ready);
            held_in_spectroscopy = in_spectroscopy.get();
            third_line.disconnect();
            if (!held_in_spectroscopy) {
                bench.flow->abort();
                ASSERT_TRUE(eventually([&] { return bench.flow->idle(); }, early_end_limit));
                continue;
            }
            ASSERT_TRUE(eventually([&] { return told.count(c.skip ? "done" : "aborted") == 1 && bench.flow->idle(); },
                                   early_end_limit))
                << testing::PrintToString(told.seen());
            watch.disconnect();
            EXPECT_EQ(core_state->load(), static_cast<int>(core::spec_core_common::state::idle));
            EXPECT_EQ(bench.statuses().back(), c.skip ? 2 : 0);
            EXPECT_EQ(told.count(c.skip ? "aborted" : "done"), 0u);
            EXPECT_FALSE(bench.impl.data_set().loading());
        }
        EXPECT_TRUE(held_in_spectroscopy) << "the core ended every grid before the worker was held";
    }
}

TEST(automated_spec_workflow_abort, destroying_the_module_during_a_spectroscopy_returns_and_runs_nothing_after) {
    early_end_bench bench;
    bench.flow->start();
    ASSERT_TRUE(eventually([&] { return bench.in(wrapper::state_index<sm::spec_s>); }, early_end_limit));
    auto gone = std::async(std::launch::async, [&] { bench.flow.reset(); });
    ASSERT_EQ(gone.wait_for(early_end_limit), std::future_status::ready);
    // The cores go on; nothing of the workflow may answer them any more.
    const int aborted = bench.aborted.load();
    const int done = bench.done.load();
    ASSERT_TRUE(ozu_test::eventually([&] { return bench.rig.spectroscopy->ready(); }, early_end_limit));
    EXPECT_EQ(bench.aborted.load(), aborted);
    EXPECT_EQ(bench.done.load(), done);
}

}  // namespace
