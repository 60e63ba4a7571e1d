// ozu: own translation unit (helpers named like those of other tests in this folder)
// Runs that end early on the simulated instrument: an abort in each running
// state, and a skipped grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"

namespace {

namespace core = kelvora::kvostd::core;
namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace workflow = kelvora::kvostd::workflow;
namespace app = kelvora::kvostd::app_framework;
namespace sim = kelvora::platform::instrument_sim;
using sm = workflow::automated_spec_workflow_sm;
using wrapper = workflow::automated_spec_workflow_sm_wrapper;
using public_state = workflow::automated_spec_workflow_common::state;
using grid_list = workflow::automated_spec_workflow::grid_list;
using grid_info = spectroscopy::spectroscopy_measurement_info;
using ozu_test::eventually;

constexpr std::chrono::seconds early_end_limit{120};

std::shared_ptr<grid_info> early_end_grid(double centre_x, double centre_y) {
    auto grid = std::make_shared<grid_info>();
    grid->forward_ramp = {128, 2e-8, 1e-6, 2e-6};
    grid->backward_ramp = {128, 2e-8, -1e-6, 2e-6};
    spectroscopy::grid_placement placement;
    placement.start = {-2e-6, -2e-6};
    placement.end = {2e-6, 2e-6};
    placement.x_point_count = 3;
    placement.y_point_count = 3;
    grid->placement = placement;
    spectroscopy::image_position position;
    position.center_x_on_stage = centre_x;
    position.center_y_on_stage = centre_y;
    grid->image_position = position;
    return grid;
}

// A configured workflow over the simulated instrument with two grids, the
// stage referenced and the tip a little above the sample.
struct early_end_bench {
    explicit early_end_bench(std::int32_t approach_type = 0) : flow(rig.make_workflow()), impl(flow->impl()) {
        if (!impl.machine().on_spec_map_list_changed) impl.machine().on_spec_map_list_changed = [] {};
        workflow::automated_spec_workflow_common::configuration setup;
        setup.approach_type = approach_type;
        flow->configure(setup);
        std::filesystem::create_directories(data_folder);
        rig.com.application().gallery_history_directory_path(data_folder);
        rig.stage->init(false);
        rig.stage->goto_position({0.0, 0.0, 0.004}, false);
        rig.world.place_head_above_surface(5e-6);
        list = std::make_shared<grid_list>();
        list->push_back(early_end_grid(-3.4e-3, -1.6e-3));
        list->push_back(early_end_grid(-1.4e-3, -1.6e-3));
        flow->spec_maps(list);
    }
    bool in(std::size_t state_index) const { return impl.machine().sm.current_state() == state_index; }
    std::vector<std::int32_t> statuses() const {
        std::vector<std::int32_t> s;
        for (const auto& grid : *list) s.push_back(grid->status);
        return s;
    }
    std::size_t calls(const QString& object, const QString& member) const { return rig.calls_to(object, member); }

    ozu_test::automated_spec_rig rig;
    std::filesystem::path data_folder = rig.dir / "data";
    std::unique_ptr<ozu_test::automated_spec_probe> flow;
    workflow::automated_spec_workflow_impl& impl;
    std::shared_ptr<grid_list> list;
};

TEST(automated_spec_workflow_abort, an_abort_in_each_running_state_stops_its_service_and_ends_idle) {
    struct abort_case {
        const char* name;
        std::size_t state;
        std::uint64_t grid;
        // The checks confirm their own stop.
        bool check_aborted;
    };
    const std::vector<abort_case> cases = {
        {"set-point test", wrapper::state_index<sm::approach_sp_test_s>, 0, true},
        {"move", wrapper::state_index<sm::move_to_point_s>, 1, false},
        {"approach", wrapper::state_index<sm::approach_s>, 1, false},
        {"approach test", wrapper::state_index<sm::approach_test_s>, 1, true},
        {"spectroscopy", wrapper::state_index<sm::spec_s>, 1, false},
        {"withdraw", wrapper::state_index<sm::withdraw_s>, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        early_end_bench bench;
        ozu_test::automated_spec_recorder told(*bench.flow);
        std::atomic<int> checks_aborted{0};
        auto a = bench.rig.setpoint->signals_pi().on_aborted.connect([&] { ++checks_aborted; });
        auto b = bench.rig.approached->signals_pi().on_aborted.connect([&] { ++checks_aborted; });

        bench.flow->start();
        ASSERT_TRUE(eventually([&] { return bench.in(c.state) && bench.impl.current_grid() == c.grid; },
                               early_end_limit))
            << testing::PrintToString(told.seen());
        bench.rig.server->calls().clear();
        bench.flow->abort();
        if (c.state == wrapper::state_index<sm::move_to_point_s>) {
            EXPECT_TRUE(bench.in(wrapper::state_index<sm::idle_s>));
        }
        ASSERT_TRUE(eventually([&] { return told.count("aborted") == 1; }, early_end_limit))
            << testing::PrintToString(told.seen());
        ASSERT_TRUE(ozu_test::posted_tasks_done(bench.impl));

        EXPECT_TRUE(bench.in(wrapper::state_index<sm::idle_s>));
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
    }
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
        [&] { return bench.in(wrapper::state_index<sm::spec_s>) && bench.impl.data_set().current_line() >= 3; },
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

}  // namespace
