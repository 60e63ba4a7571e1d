// The approach retries after "No laser signal" are counted once for the
// whole process and never reset, so this test has a process of its own:
// no other test may have used them up.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "support/logged_records.h"

namespace {

namespace spectroscopy = kelvora::kvostd::spectroscopy;
namespace workflow = kelvora::kvostd::workflow;
namespace app = kelvora::kvostd::app_framework;
namespace sim = kelvora::simulator::instrument;
using kelvora::kvostd::util::log_level;
using sm = workflow::automated_spec_workflow_sm;
using wrapper = workflow::automated_spec_workflow_sm_wrapper;
using ozu_test::eventually;

// Runs one workflow twice in a row, with the laser going dark before each approach, and checks per
// run the logged warnings, the number of StartApproach calls and the final error. The second run
// depends on the first having used up the retries, so the two cannot be swapped or run alone.
TEST(automated_spec_workflow_approach_retries, no_laser_signal_is_retried_four_times_in_the_life_of_the_process) {
    ozu_test::automated_spec_rig rig;
    auto flow = rig.make_workflow();
    auto& impl = flow->impl();
    auto& bodies = impl.machine();
    // The runs start from where the test put the head: no move to the
    // newly placed grid first.
    bodies.on_spec_map_list_changed = [] {};
    flow->configure({});
    rig.stage->init(false);
    rig.stage->goto_position({0.0, 0.0, 0.004}, false);
    rig.world.place_head_above_surface(5e-6);
    auto list = std::make_shared<workflow::automated_spec_workflow::grid_list>();
    auto grid = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
    grid->forward_ramp = {128, 2e-8, 1e-6, 2e-6};
    grid->backward_ramp = {128, 2e-8, -1e-6, 2e-6};
    spectroscopy::grid_placement placement;
    // A single grid point, so the run has just one place to approach.
    placement.x_point_count = 1;
    placement.y_point_count = 1;
    grid->placement = placement;
    list->push_back(grid);
    flow->spec_maps(list);

    // Guards errors, which the channel's handler fills while the test polls its size.
    std::mutex mutex;
    std::vector<std::string> errors;
    auto error_connection = app::app_messages::instance().error_channel.connect([&](const app::message_base<0>& m) {
        std::lock_guard lock(mutex);
        errors.push_back(m.text_);
    });
    const auto error_count = [&] {
        std::lock_guard lock(mutex);
        return errors.size();
    };
    const auto in_idle = [&] { return impl.machine().sm.current_state() == wrapper::state_index<sm::idle_s>; };

    struct run_case {
        const char* name;
        std::size_t approaches;
        std::vector<std::string> warnings;
    };
    const std::string failure = "Aborted - couldn't approach due to: No laser signal";
    // Tries count from zero: report(0) belongs to the first approach.
    const auto report = [](int n) {
        return "approach ERROR try " + std::to_string(n) + " done signal reason 4 : No laser signal";
    };
    // The first run makes one approach plus four retries, so five calls and tries 0 to 4. The
    // count stays at 4, so the later run fails at its first approach, reports try 4 again and logs
    // no retry.
    const std::vector<run_case> runs = {
        {"first run",
         5,
         {report(0), "approach retry", report(1), "approach retry", report(2), "approach retry", report(3),
          "approach retry", report(4)}},
        {"a later run", 1, {report(4)}},
    };
    // The laser goes dark once the set-point test has passed, before the
    // stage move that leads to the approach.
    auto darkening = rig.setpoint->signals_pi().on_done.connect([&] {
        // Works on a copy, so the other laser settings stay as they are.
        auto dark = rig.world.laser();
        dark.power = 0.0;
        rig.world.set_laser(dark);
    });
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto& c = runs[r];
        SCOPED_TRACE(c.name);
        rig.server->calls().clear();
        // Undoes the darkening left by the previous run; without it the second run would begin
        // with a dark laser.
        rig.world.set_laser({});
        const auto records = ozu_test::everything_logged_while([&] {
            flow->start();
            // Errors add up over the runs, so run r waits for r + 1 of them. Idle alone would not
            // do, since it can hold before the start takes effect.
            ASSERT_TRUE(eventually([&] { return error_count() == r + 1 && in_idle(); }, std::chrono::seconds(60)));
            ASSERT_TRUE(ozu_test::posted_tasks_done(impl));
        });
        // A failed ASSERT inside the lambda leaves only the lambda, so the test has to stop here
        // itself.
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> warnings;
        // Keeps the logged order, and the prefix matches both the error reports and the retry
        // lines.
        for (const auto& w : ozu_test::messages(records, "automated_spec_workflow_impl", log_level::warning))
            if (w.starts_with("approach ")) warnings.push_back(w);
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(rig.calls_to("Approach", "StartApproach"), c.approaches);
        {
            std::lock_guard lock(mutex);
            // The wait above guarantees an entry, so back() is valid.
            EXPECT_EQ(errors.back(), failure);
        }
    }
}

}  // namespace
