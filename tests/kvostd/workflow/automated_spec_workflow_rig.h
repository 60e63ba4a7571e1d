#pragma once

// What the tests of the automated spectroscopy workflow share: the module
// with its implementation in reach, built over the simulated controller with
// every service it takes, and a way to walk its machine without the run's
// bodies.

#include <future>
#include <memory>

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
inline bool posted_tasks_done(kelvora::kvostd::workflow::automated_spec_workflow_impl& impl) {
    auto reached = std::make_shared<std::promise<void>>();
    auto future = reached->get_future();
    impl.post([reached] { reached->set_value(); });
    return future.wait_for(ticked_loop_limit) == std::future_status::ready;
}

}  // namespace ozu_test
