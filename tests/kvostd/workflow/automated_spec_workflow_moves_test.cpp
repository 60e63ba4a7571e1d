// The stage moves of the automated spectroscopy workflow outside a run, on
// the simulated instrument: the operator's move to a picture position, and
// the move to a grid placed as the only one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/core/coordinates_core.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/logged_records.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace workflow = kelvora::kvostd::workflow;
using kelvora::kvostd::util::log_level;
using pstate = core::positioning_core_common::state;
using automated_spec_bench_grid_list = ozu_test::automated_spec_bench::grid_list;

// Each test builds a moves_bench, asks the workflow for a stage move and then posts a task to the
// workflow's worker. Posted tasks run in order, so that task reads the positioning state only
// after the move has ended, and this wait replaces sleeps. Results are read from three places: the
// simulated stage, the calls recorded by the server, and the log lines of moves_logger. Setup
// itself moves the stage, so refusals are switched on and move counts are taken only once the
// bench exists.
const std::string moves_logger = "automated_spec_workflow_impl";
// The bench registers its transformer under this key and the tests pass the same key to
// move_to_position(), which is how pixel coordinates find their mapping.
const core::system_key moves_picture_system =
    core::system_key::from_string("4c1e9a72-8b35-4d60-a2f7-6e0b9d3c5a18");

// Compares only the start of a line, so a check can stop at the last figure it cares about. The
// cast gives an unsigned count to compare with 1u and 0u.
std::size_t moves_starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// The picture system maps one pixel to 10 um; with the cantilever at
// (1, 2) mm and the picture at (5, 5) mm, pixel (400, 100) lies at
// (4, 1) mm and brings the stage to (2, 6) mm.
struct moves_bench : ozu_test::automated_spec_bench {
    explicit moves_bench(std::int32_t approach_type = 0) : automated_spec_bench(approach_type) {
        // The base bench configured the approach type alone; a move to a picture position also
        // needs the stage, cantilever and picture systems named here.
        impl.store_configuration({core::stage_setup_system_key, core::cantilever_element_key,
                                  core::experiment_image_element_key, approach_type, {}});
        // Scale 1e-5 on both axes, no rotation and no offset: pixel 400 becomes 4e-3 m and pixel
        // 100 becomes 1e-3 m.
        rig.coordinates->add(moves_picture_system, core::stage_setup_system_key,
                             std::make_unique<kelvora::kvostd::util::coordinates_transformer>(
                                 std::vector<double>{1e-5, 0.0, 0.0, 1e-5, 0.0, 0.0}));
        rig.coordinates->position_for(core::cantilever_element_key, core::stage_setup_system_key, {1e-3, 2e-3});
        rig.coordinates->position_for(core::experiment_image_element_key, core::stage_setup_system_key, {5e-3, 5e-3});
        // Drops the calls made during setup, so that what a test counts later comes from its own
        // actions.
        rig.server->calls().clear();
    }
    // Where the positioning core stood when the worker came to the next task.
    pstate positioning_when_worker_free() {
        // Shared with the posted task, because after a time-out this function returns while the
        // task may still be waiting to run and set the value.
        auto seen = std::make_shared<std::promise<pstate>>();
        auto future = seen->get_future();
        impl.post([this, seen] { seen->set_value(rig.positioning->state()); });
        EXPECT_EQ(future.wait_for(run_limit), std::future_status::ready);
        // The second look keeps get() from blocking for good after a time-out. The fallback is
        // moving, a state that every caller here rejects.
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? future.get() : pstate::moving;
    }
};

TEST(automated_spec_workflow_moves, move_to_position_moves_the_stage_and_holds_the_worker_until_it_ends) {
    struct position_case {
        const char* name;
        bool refused;
        pstate end;
        const char* line;
    };
    const std::string prefix = "automated_spec_workflow_impl::move_to_position() ";
    for (const auto& c : {position_case{"reachable", false, pstate::idle, "moving succesfully to "},
                          position_case{"refused by the stage", true, pstate::failed, "failed move to "}}) {
        SCOPED_TRACE(c.name);
        moves_bench bench;
        // Set after construction, since the bench's constructor drives the stage to its starting
        // height.
        bench.rig.world.set_stage_refuses_moves(c.refused);
        pstate seen = pstate::moving;
        // The wait belongs inside the recorded section; otherwise recording could stop before the
        // worker logs the outcome.
        const auto records = ozu_test::records_logged_while(moves_logger, log_level::debug, [&] {
            bench.flow->move_to_position(400.0, 100.0, moves_picture_system);
            // Posted behind the move: runs only once the core has finished.
            seen = bench.positioning_when_worker_free();
        });
        const auto lines = ozu_test::messages(records);
        EXPECT_EQ(seen, c.end);
        EXPECT_EQ(moves_starting_with(lines, prefix + "new_position_stage: 0.002"), 1u)
            << testing::PrintToString(lines);
        EXPECT_EQ(moves_starting_with(lines, prefix + c.line), 1u) << testing::PrintToString(lines);
        // The opposite outcome must not be logged as well. The spelling has to match the logged
        // text: changed only here, the count would be zero whatever happened.
        EXPECT_EQ(moves_starting_with(lines, prefix + (c.refused ? "moving succesfully" : "failed move")), 0u);
        if (!c.refused) {
            // Picture position minus pixel position plus cantilever position: 5 - 4 + 1 = 2 mm in
            // x and 5 - 1 + 2 = 6 mm in y.
            EXPECT_NEAR(bench.rig.stage->position_x(), 2e-3, 1e-6);
            EXPECT_NEAR(bench.rig.stage->position_y(), 6e-3, 1e-6);
        }
    }
}

TEST(automated_spec_workflow_moves, a_single_new_grid_placed_while_idle_is_reached_after_a_withdraw) {
    // The first three rows differ only in how the tip is withdrawn. Each later row breaks one
    // condition for the move: a single grid, status 0, an idle workflow, a known stage position.
    struct placed_case {
        const char* name;
        std::int32_t approach_type;
        std::size_t grids;
        std::int32_t status;
        bool running;
        bool placed;  // false: the grid has no stage position
        bool moves;
    };
    const std::vector<placed_case> cases = {
        {"type 0", 0, 1, 0, false, true, true},
        {"type 2", 2, 1, 0, false, true, true},
        {"type 7", 7, 1, 0, false, true, true},
        {"two grids", 0, 2, 0, false, true, false},
        {"a measured grid", 0, 1, 2, false, true, false},
        {"while running", 0, 1, 0, true, true, false},
        {"no stage position", 0, 1, 0, false, false, false},
    };
    const double centre_x = -3.4e-3;
    const double centre_y = -1.6e-3;
    const std::string prefix = "automated_spec_workflow_impl on_spec_map_list_changed";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        moves_bench bench(c.approach_type);
        ozu_test::automated_spec_recorder told(*bench.flow);
        if (c.running) {
            // With empty bodies the machine starts but no step of the run touches the stage. The
            // handler for a changed list is not replaced, so it is still the real one under test.
            ozu_test::bind_quiet_bodies(bench.impl.machine());
            bench.flow->start();
            ASSERT_TRUE(bench.flow->running());
        }
        std::vector<std::shared_ptr<kelvora::kvostd::spectroscopy::spectroscopy_measurement_info>> grids;
        for (std::size_t i = 0; i < c.grids; ++i) grids.push_back(ozu_test::bench_grid(centre_x, centre_y));
        grids.front()->status = c.status;
        if (!c.placed) grids.front()->image_position.reset();
        const auto moves_before = bench.rig.world.stage_move_count();
        const auto records = ozu_test::records_logged_while(moves_logger, log_level::debug, [&] {
            bench.grids(grids);
            // The move holds the worker: once the worker is free it has ended.
            EXPECT_NE(bench.positioning_when_worker_free(), pstate::moving);
        });
        const auto lines = ozu_test::messages(records);

        const auto withdraw_steps = bench.puts_of("Approach", "WithdrawSteps");
        const auto z_targets = bench.stage_z_targets();
        const bool withdrawn = c.moves && c.approach_type == 0;
        EXPECT_EQ(bench.rig.calls_to("Approach", "StartWithdraw"), withdrawn ? 1u : 0u);
        // Asks whether 99 was put at all, not how often, so repeated puts pass.
        EXPECT_EQ(std::count(withdraw_steps.begin(), withdraw_steps.end(), 99.0) > 0, withdrawn);
        // Type 2 withdraws with the stage itself, seen as one absolute z target of -1.0, and not
        // through StartWithdraw.
        EXPECT_EQ(std::count(z_targets.begin(), z_targets.end(), -1.0), c.moves && c.approach_type == 2 ? 1 : 0);
        // Type 7 is reported exactly once, yet its row still expects the move: an unsupported type
        // skips the withdraw only.
        EXPECT_EQ(told.starting_with("on_error: "),
                  (c.approach_type == 7 ? std::vector<std::string>{"on_error: Not supported approach_type: 7 configured"}
                                        : std::vector<std::string>{}));
        EXPECT_EQ(moves_starting_with(lines, prefix + ". positioning_core_.move() stage_coordiantes: -0.0034, -0.0016"),
                  c.moves ? 1u : 0u)
            << testing::PrintToString(lines);
        EXPECT_EQ(moves_starting_with(lines, prefix + " moving succesfully to :-0.0034, -0.0016"), c.moves ? 1u : 0u);
        EXPECT_EQ(moves_starting_with(lines, prefix + ". failed move"), 0u);
        if (c.moves) {
            EXPECT_NEAR(bench.rig.stage->position_x(), centre_x, 1e-6);
            EXPECT_NEAR(bench.rig.stage->position_y(), centre_y, 1e-6);
        } else {
            // The count is stricter than the position, which would look the same after a move to
            // where the stage already stood.
            EXPECT_EQ(bench.rig.world.stage_move_count(), moves_before);
        }
    }
}

// The controller looks idle between a move's request and its start, and
// between the withdraw and the move: the workflow must not offer a start
// before the move has ended, and says when that changes.
TEST(automated_spec_workflow_moves, from_a_requested_move_to_its_end_the_workflow_is_not_ready_to_start) {
    struct request_case {
        const char* name;
        std::size_t grids_before;
        bool placed_grid;  // false: a move to a picture position
    };
    for (const auto& c :
         {request_case{"a grid placed as the only one", 0, true}, request_case{"a picture position", 2, false}}) {
        SCOPED_TRACE(c.name);
        moves_bench bench;
        // Two grids make the workflow ready without causing a move, as a single one would.
        // Readiness is asserted first, so that its loss below can be put down to the request.
        if (c.grids_before != 0) {
            bench.grids(c.grids_before);
            ASSERT_TRUE(bench.flow->can_start());
        }
        std::mutex seen_mutex;
        std::vector<bool> ready_when_told;
        auto told = bench.flow->signals_pi().on_readiness_changed.connect([&] {
            // Asked before the lock is taken, so the workflow is never called with seen_mutex
            // held.
            const bool ready = bench.flow->can_start();
            std::lock_guard lock(seen_mutex);
            ready_when_told.push_back(ready);
        });
        const auto moves_before = bench.rig.world.stage_move_count();

        // Calls spec_maps() directly because bench.grids() waits for the worker, and the move
        // would be over before the next check.
        if (c.placed_grid)
            bench.flow->spec_maps(std::make_shared<automated_spec_bench_grid_list>(
                automated_spec_bench_grid_list{ozu_test::bench_grid(-3.4e-3, -1.6e-3)}));
        else
            bench.flow->move_to_position(400.0, 100.0, moves_picture_system);
        EXPECT_FALSE(bench.flow->can_start()) << "offered before the move began";
        EXPECT_NE(bench.positioning_when_worker_free(), pstate::moving);
        // Shows that a move really took place; without one, being ready again would prove nothing.
        EXPECT_GT(bench.rig.world.stage_move_count(), moves_before);
        EXPECT_TRUE(bench.flow->can_start()) << "not offered after the move ended";
        told.disconnect();

        std::lock_guard lock(seen_mutex);
        // Fatal, because front() and back() need elements. More than two reports are allowed; only
        // the first and the last are fixed.
        ASSERT_GE(ready_when_told.size(), 2u);
        EXPECT_FALSE(ready_when_told.front()) << "the request was told as ready";
        EXPECT_TRUE(ready_when_told.back()) << "the move's end was not told";
    }
}

TEST(automated_spec_workflow_moves, a_new_grid_the_stage_cannot_reach_is_logged_and_the_workflow_stays_idle) {
    moves_bench bench;
    bench.rig.world.set_stage_refuses_moves(true);
    const auto records = ozu_test::records_logged_while(moves_logger, log_level::debug, [&] {
        bench.grids(1);
        // bench.grids() has already waited for the worker, so failed is the state the refused move
        // left behind.
        EXPECT_EQ(bench.positioning_when_worker_free(), pstate::failed);
    });
    const auto lines = ozu_test::messages(records);
    EXPECT_EQ(moves_starting_with(lines, "automated_spec_workflow_impl on_spec_map_list_changed. failed move"), 1u)
        << testing::PrintToString(lines);
    EXPECT_TRUE(bench.flow->idle());
}

}  // namespace
