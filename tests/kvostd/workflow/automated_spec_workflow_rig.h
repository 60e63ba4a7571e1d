#pragma once

// What the tests of the automated spectroscopy workflow share: the module
// with its implementation in reach, built over the simulated controller with
// every service it takes, and a way to walk its machine without the run's
// bodies.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostd/core/approach_core.h"
#include "kvostd/core/controller_core.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/core_config.h"
#include "kvostd/core/imaging_core.h"
#include "kvostd/core/positioning_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/core/zcontroller_core.h"
#include "kvostd/util/uri.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/sanity_check_approached_workflow.h"
#include "kvostd/workflow/sanity_check_rig.h"
#include "kvostd/workflow/sanity_check_setpoint_workflow.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/ticked_loop.h"

namespace ozu_test {

// The module with its implementation in reach, as the workflow's own parts have it.
struct automated_spec_probe : kelvora::kvostd::workflow::automated_spec_workflow {
    using automated_spec_workflow::automated_spec_workflow;
    using automated_spec_workflow::impl;
};

// The simulated controller with every service the workflow is built with.
struct automated_spec_rig : sanity_check_rig {
    automated_spec_rig() : sanity_check_rig(50.0) {
        namespace core = kelvora::kvostd::core;
        namespace workflow = kelvora::kvostd::workflow;
        configuration.setup(kelvora::kvostd::util::uri("xml-file-no-cache:" + (dir / "application.xml").string()));
        approach = std::make_unique<core::approach_core>(com);
        controller = std::make_unique<core::controller_core>(com);
        coordinates = std::make_unique<core::coordinates_core>(configuration);
        stage = std::make_unique<core::stage_core>(com);
        zcontroller = std::make_unique<core::zcontroller_core>(com);
        imaging = std::make_unique<core::imaging_core>(com);
        positioning = std::make_unique<core::positioning_core>(*stage, *imaging, *scan_head);
        approached = std::make_unique<workflow::sanity_check_approached_workflow>(*scan_head, *spectroscopy);
        setpoint = std::make_unique<workflow::sanity_check_setpoint_workflow>(*scan_head, *spectroscopy);
        server->calls().clear();
    }
    ~automated_spec_rig() {
        setpoint.reset();
        approached.reset();
        positioning.reset();
        imaging.reset();
        zcontroller.reset();
        stage.reset();
        coordinates.reset();
        controller.reset();
        approach.reset();
    }

    std::unique_ptr<automated_spec_probe> make_workflow() {
        return std::make_unique<automated_spec_probe>(*approach, *controller, *coordinates, *spectroscopy, *stage,
                                                      *scan_head, *zcontroller, *positioning, *approached, *setpoint);
    }

    temp_dir dir;
    kelvora::kvostd::core::core_config configuration;
    std::unique_ptr<kelvora::kvostd::core::approach_core> approach;
    std::unique_ptr<kelvora::kvostd::core::controller_core> controller;
    std::unique_ptr<kelvora::kvostd::core::coordinates_core> coordinates;
    std::unique_ptr<kelvora::kvostd::core::stage_core> stage;
    std::unique_ptr<kelvora::kvostd::core::zcontroller_core> zcontroller;
    std::unique_ptr<kelvora::kvostd::core::imaging_core> imaging;
    std::unique_ptr<kelvora::kvostd::core::positioning_core> positioning;
    std::unique_ptr<kelvora::kvostd::workflow::sanity_check_approached_workflow> approached;
    std::unique_ptr<kelvora::kvostd::workflow::sanity_check_setpoint_workflow> setpoint;
};

// Binds every body the run's parts will bind to one that does nothing, so
// that the table can be walked; the workflow's own two stay.
inline void bind_quiet_bodies(kelvora::kvostd::workflow::automated_spec_workflow_bodies& b) {
    b.start_g = [] { return true; };
    for (auto* body :
         {&b.start_a, &b.continue_iter_a, &b.setpoint_test_a, &b.move_to_point_a, &b.approach_a, &b.approached_test_a,
          &b.spec_a, &b.skip_spec_a, &b.withdraw_a, &b.automated_spec_done_a, &b.cleanup_a, &b.cleanup_abort_a,
          &b.setpoint_test_failed_a, &b.abort_setpoint_test_a, &b.abort_move_to_point_a, &b.abort_approach_a,
          &b.abort_approached_test_a, &b.abort_spec_a, &b.abort_withdraw_a})
        *body = [] {};
}

// Waits until the worker has run every task posted before this call; false
// when it does not get there in time.
inline bool posted_tasks_done(kelvora::kvostd::workflow::automated_spec_workflow_impl& impl,
                              std::chrono::steady_clock::duration limit = ticked_loop_limit) {
    auto reached = std::make_shared<std::promise<void>>();
    auto future = reached->get_future();
    impl.post([reached] { reached->set_value(); });
    return future.wait_for(limit) == std::future_status::ready;
}

// A grid of 3 x 3 points, 4 um wide, centred at that stage position.
inline std::shared_ptr<kelvora::kvostd::spectroscopy::spectroscopy_measurement_info> bench_grid(
    double centre_x, double centre_y, std::uint32_t points = 128) {
    namespace spectroscopy = kelvora::kvostd::spectroscopy;
    auto grid = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
    grid->forward_ramp = {points, 2e-8, 1e-6, 2e-6};
    grid->backward_ramp = {points, 2e-8, -1e-6, 2e-6};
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

// A workflow configured for an approach type over the simulated instrument:
// curves go to a temporary data folder, the stage is referenced with room
// below for its withdraws, and the tip hangs a little above the sample.
struct automated_spec_bench {
    using grid_list = kelvora::kvostd::workflow::automated_spec_workflow::grid_list;
    // A whole run on the simulated controller takes seconds of real time.
    static constexpr std::chrono::seconds run_limit{120};

    explicit automated_spec_bench(std::int32_t approach_type = 0) : flow(rig.make_workflow()), impl(flow->impl()) {
        kelvora::kvostd::workflow::automated_spec_workflow_common::configuration setup;
        setup.approach_type = approach_type;
        flow->configure(setup);
        std::filesystem::create_directories(data_folder);
        rig.com.application().gallery_history_directory_path(data_folder);
        rig.stage->init(false);
        rig.stage->goto_position({0.0, 0.0, 0.004}, false);
        rig.world.place_head_above_surface(5e-6);
        ends.push_back(flow->signals_pi().on_done.connect([this] { ++done; }));
        ends.push_back(flow->signals_pi().on_aborted.connect([this] { ++aborted; }));
    }
    // The workflow goes first: its teardown may still report the end of a run.
    ~automated_spec_bench() { flow.reset(); }

    // The grids become the workflow's list. Returns once the worker is
    // quiet: a single grid placed while idle has been moved to by then.
    void grids(const std::vector<std::shared_ptr<kelvora::kvostd::spectroscopy::spectroscopy_measurement_info>>& g) {
        list = std::make_shared<grid_list>(g.begin(), g.end());
        flow->spec_maps(list);
        EXPECT_TRUE(posted_tasks_done(impl, run_limit));
    }
    // n grids 2 mm apart along x.
    void grids(std::size_t n) {
        std::vector<std::shared_ptr<kelvora::kvostd::spectroscopy::spectroscopy_measurement_info>> g;
        for (std::size_t i = 0; i < n; ++i) g.push_back(bench_grid(-3.4e-3 + 2e-3 * static_cast<double>(i), -1.6e-3));
        grids(g);
    }
    // Starts a run and waits for its end (on_done or on_aborted) and for the
    // worker to fall quiet; false when that does not come within the limit.
    bool run_to_end(std::chrono::seconds limit = run_limit) {
        const int ended = done + aborted;
        flow->start();
        return eventually([&] { return done + aborted > ended && flow->idle(); }, limit) && posted_tasks_done(impl);
    }
    bool in(std::size_t state_index) const { return impl.machine().sm.current_state() == state_index; }
    std::vector<std::int32_t> statuses() const {
        std::vector<std::int32_t> s;
        for (const auto& grid : *list) s.push_back(grid->status);
        return s;
    }
    // The values the controller was given for one member, in order.
    std::vector<double> puts_of(const QString& object, const QString& member) const {
        std::vector<double> values;
        for (const auto& e : rig.server->calls().entries())
            if (e.object == object && e.member == member && e.kind == kelvora::simulator::instrument::call_kind::put)
                values.push_back(e.arguments.value(0).toDouble());
        return values;
    }
    // The absolute z targets the stage was sent, in order.
    std::vector<double> stage_z_targets() const {
        std::vector<double> z;
        for (const auto& e : rig.server->calls().entries())
            if (e.object == "Stage" && e.member == "AppendToMoveTransaction" && e.arguments.value(0).toInt() == 2 &&
                !e.arguments.value(2).toBool())
                z.push_back(e.arguments.value(1).toDouble());
        return z;
    }

    automated_spec_rig rig;
    std::filesystem::path data_folder = rig.dir / "data";
    std::unique_ptr<automated_spec_probe> flow;
    kelvora::kvostd::workflow::automated_spec_workflow_impl& impl;
    std::shared_ptr<grid_list> list;
    std::atomic<int> done{0};
    std::atomic<int> aborted{0};
    std::vector<tolvo::sigslot_connection> ends;
};

// The names the module and its implementation log under.
inline const std::string automated_spec_module_logger = "automated_spec_workflow";
inline const std::string automated_spec_impl_logger = "automated_spec_workflow_impl";

// Whether `text` holds `part`.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace ozu_test
