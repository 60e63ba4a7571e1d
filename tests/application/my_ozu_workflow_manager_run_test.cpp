// The process-wide core configuration is set up once per process, so this
// test runs in a program of its own.
//
// A whole measurement on the simulated instrument through the workflow
// manager's accessors only: the per-user configuration provides the
// picture's transformation and the element positions, the top-level
// workflow hands the hardware set-up on, and the set-up workflow follows two
// runs, one to its end and one aborted in its second grid. The manager is
// destroyed right after, with the cores' workers possibly still busy.

#include "application/my_ozu_workflow_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "application/my_ozu_workflow.h"
#include "application/stored_picture_coordinates.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/core/core_config.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/uri.h"
#include "kvostd/workflow/application_control_workflow.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "platform/automation/server_registry.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/eventually.h"
#include "support/simulated_controller_host.h"
#include "support/temp_dir.h"

namespace manager_run {

namespace core = kelvora::kvostd::core;
namespace workflow = kelvora::kvostd::workflow;
namespace sim = kelvora::simulator::instrument;
using kelvora::my_ozu::application::my_ozu_workflow_manager;
using setup_state = workflow::automated_spectroscopy_setup_workflow_common::state;
using ozu_test::eventually;

// A whole run on the simulated controller takes seconds of real time.
constexpr std::chrono::seconds manager_run_limit{120};

// One pixel is 10 um on the stage; with the picture at (-1, -1) mm and the
// cantilever at the origin, both grids lie on glass.
const core::system_key picture_system = core::system_key::from_string("5c2e8a41-97d3-4b6f-a0e5-3f1d7c9b2a68");

struct manager_run_bench : ozu_test::simulated_controller_host {
    manager_run_bench() {
        server->calls().enable(false);
        ozu_test::store_picture_coordinates(dir.path(), picture_system);
        std::filesystem::create_directories(data_folder);

        manager = std::make_unique<my_ozu_workflow_manager>();
        auto& main = manager->main_workflow();
        main.connect_controller();
        main.set_hardware_setup(data_folder.wstring(), 0);
        manager->application_control().set_file_location(data_folder);

        auto& automated = manager->automated_spec();
        automated.experiment_image(kelvora::kvostd::util::experiment_image::create(
            cv::Mat(300, 400, CV_8UC3, cv::Scalar(0, 0, 0)), picture_system, {0.0, 0.0}, {4e-3, 3e-3}));
        automated.measurement_image_area({0, 0, 400, 300});
        automated.properties().forward_datapoints_per_spectroscopy_.set_value(128u, true);
        automated.properties().backward_datapoints_per_spectroscopy_.set_value(128u, true);
        automated.add_grid(240.0, 60.0, picture_system);
        // One placed grid: the workflow brings it under the tip on its
        // worker. Its move must end before the instrument is set up for the
        // run, and before the second grid, after which no move starts; the
        // workflow takes a start again only once that move has ended.
        const auto placed = automated.spec_maps()->front()->image_position;
        moved_to_first_grid =
            placed && eventually(
                          [&] {
                              const auto at = world.stage_position();
                              return !world.stage_moving() &&
                                     std::hypot(at.x - placed->center_x_on_stage,
                                                at.y - placed->center_y_on_stage) < 1e-6 &&
                                     automated.can_start();
                          },
                          manager_run_limit);
        automated.add_grid(40.0, 60.0, picture_system);

        manager->automated_spectroscopy_setup().goto_setup_spectroscopy();
        told = std::make_unique<ozu_test::automated_spec_recorder>(automated);
    }
    ~manager_run_bench() { told.reset(); }

    // The stage with room below for its z clearance and withdraws, and the
    // tip a little above the sample, as before every run; false when the
    // stage does not come to rest.
    bool instrument_ready() {
        if (!eventually([&] { return !world.stage_moving(); }, manager_run_limit)) return false;
        world.stage_append(2, 0.004, false);
        world.stage_commit();
        if (!eventually([&] { return !world.stage_moving(); }, manager_run_limit)) return false;
        world.place_head_above_surface(5e-6);
        return true;
    }

    // Waits, up to the limit, for the run to end and the workflow to be
    // idle; true when it ended with `outcome`.
    ::testing::AssertionResult ended_with(const std::string& outcome) {
        const bool ended = eventually(
            [&] { return told->count("done") + told->count("aborted") > 0 && manager->automated_spec().idle(); },
            manager_run_limit);
        if (!ended || told->count(outcome) != 1)
            return ::testing::AssertionFailure() << testing::PrintToString(told->seen());
        return ::testing::AssertionSuccess();
    }

    ozu_test::temp_dir dir;
    std::filesystem::path data_folder = dir / "data";
    std::unique_ptr<my_ozu_workflow_manager> manager;
    std::unique_ptr<ozu_test::automated_spec_recorder> told;
    bool moved_to_first_grid = false;
};

TEST(my_ozu_workflow_manager_run, a_whole_run_and_an_aborted_one_through_the_accessors) {
    manager_run_bench bench;
    auto& automated = bench.manager->automated_spec();
    auto& setup = bench.manager->automated_spectroscopy_setup();
    ASSERT_TRUE(bench.moved_to_first_grid);
    ASSERT_EQ(automated.spec_maps()->size(), 2u);
    ASSERT_EQ(setup.state(), setup_state::spectroscopy_setup);
    ASSERT_TRUE(bench.instrument_ready());

    automated.start();
    ASSERT_TRUE(bench.ended_with("done"));
    EXPECT_EQ(bench.told->count("done"), 1u);
    EXPECT_EQ(bench.told->count("aborted"), 0u);
    EXPECT_EQ(bench.told->starting_with("grid "), (std::vector<std::string>{"grid done 0", "grid done 1"}));
    EXPECT_EQ(setup.state(), setup_state::spectroscopy_setup);

    bench.told->clear();
    ASSERT_TRUE(bench.instrument_ready());
    // The abort comes from the worker at its first step after the first grid
    // was measured, so a slow machine cannot let the second grid finish first.
    std::atomic<int> aborts{0};
    auto aborting = automated.signals_pi().on_state_changed.connect([&](auto) {
        if (bench.told->count("grid done 0") == 1 && aborts.exchange(1) == 0) automated.abort();
    });
    automated.start();
    ASSERT_TRUE(bench.ended_with("aborted"));
    aborting.disconnect();
    EXPECT_EQ(aborts.load(), 1);
    EXPECT_EQ(bench.told->count("aborted"), 1u);
    EXPECT_EQ(bench.told->count("done"), 0u);
    EXPECT_EQ(bench.told->count("grid done 1"), 0u);
    EXPECT_EQ(setup.state(), setup_state::spectroscopy_setup);

    // Straight away, while the cores' workers may still be busy.
    bench.told.reset();
    bench.manager.reset();
}

}  // namespace manager_run
