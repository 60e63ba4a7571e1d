// Whole measurements on the simulated instrument, as the top-level workflow
// follows them: through the set-up's reports and the automated workflow's
// signals, from its own threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_rig.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "support/eventually.h"

namespace top_run_test {

namespace core = kelvora::kvostd::core;
namespace wf = kelvora::kvostd::workflow;
using rig_type = ozu_test::my_ozu_workflow_rig;
using top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;
using automated_sm = wf::automated_spec_workflow_sm;
using automated_wrapper = wf::automated_spec_workflow_sm_wrapper;
using setup_state = wf::automated_spectroscopy_setup_workflow_common::state;
using ozu_test::eventually;

// A whole run on the simulated controller takes seconds of real time.
constexpr std::chrono::seconds top_run_limit{120};

// Both calibrations complete, the inverted microscope handed on, two grids,
// the set-up at its last step, the stage referenced and the tip a little
// above the sample; the top-level workflow at the selected spectroscopy.
struct top_run_bench {
    top_run_bench() {
        rig.workflow->set_hardware_setup((rig.dir / "data").wstring(), 1);
        auto& bodies = rig.automated->impl().machine();
        if (!bodies.on_spec_map_list_changed) bodies.on_spec_map_list_changed = [] {};
        std::filesystem::create_directories(rig.dir / "data");
        rig.com.application().gallery_history_directory_path(rig.dir / "data");
        rig.stage->goto_position({0.0, 0.0, 0.004}, false);
        rig.world.place_head_above_surface(5e-6);
        rig.complete_camera_stage(core::inverted_microscope_system_key);
        rig.complete_cantilever();
        list = std::make_shared<wf::automated_spec_workflow::grid_list>();
        list->push_back(ozu_test::bench_grid(-3.4e-3, -1.6e-3));
        list->push_back(ozu_test::bench_grid(-1.4e-3, -1.6e-3));
        rig.setup->goto_setup_spectroscopy();
        rig.workflow->prepare_spectroscopy();
    }

    // The grids become the automated workflow's list; returns once its
    // worker has done what that queued.
    void place_grids() {
        rig.automated->spec_maps(list);
        EXPECT_TRUE(ozu_test::posted_tasks_done(rig.automated->impl(), top_run_limit));
    }

    bool automated_in(std::size_t state_index) const {
        return rig.automated->impl().machine().sm.current_state() == state_index;
    }

    rig_type rig;
    std::shared_ptr<wf::automated_spec_workflow::grid_list> list;
};

// The states after the first 7: running until one 6, then only 6.
void expect_one_return(const std::vector<int>& states) {
    std::size_t at = 0;
    while (at < states.size() && states[at] != 7) ++at;
    ASSERT_LT(at, states.size()) << testing::PrintToString(states);
    int returns = 0;
    for (std::size_t i = at; i < states.size(); ++i) {
        if (states[i] == 6 && states[i - 1] == 7) ++returns;
        if (returns == 1) {
            EXPECT_EQ(states[i], 6) << testing::PrintToString(states);
        } else {
            EXPECT_EQ(states[i], 7) << testing::PrintToString(states);
        }
    }
    EXPECT_EQ(returns, 1) << testing::PrintToString(states);
}

TEST(MyOzuWorkflowRun, AMeasurementRunsTheSpectroscopyStepAndEndsItOnce) {
    top_run_bench bench;
    auto& rig = bench.rig;
    ASSERT_EQ(rig.workflow->state(), top_state::idle_spectroscopy);
    ozu_test::my_ozu_workflow_recorder seen(rig);
    ozu_test::automated_spec_recorder told(*rig.automated);
    bench.place_grids();
    ASSERT_TRUE(eventually([&] { return seen.spectroscopy_changed() >= 1; }));
    ASSERT_TRUE(rig.workflow->can_start_spectroscopy());

    // Between the grids a calibration wizard reports that it stands idle:
    // the measurement goes on, and so does the running step.
    std::mutex mid_run_mutex;
    std::vector<int> mid_run_states;
    bool mid_run_can_stop = false;
    bool mid_run_seen = false;
    auto mid_run = rig.automated->signals_pi().on_grid_done.connect([&](std::uint64_t grid) {
        if (grid != 0) return;
        const auto before = seen.states().size();
        rig.camera_stage->signals_pi().on_state_changed.target().emit(rig.camera_stage->status());
        const auto after = seen.states();
        std::lock_guard lock(mid_run_mutex);
        mid_run_states.assign(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
        mid_run_can_stop = rig.workflow->can_stop_spectroscopy();
        mid_run_seen = true;
    });
    const int changed_before_run = seen.spectroscopy_changed();

    rig.automated->start();
    ASSERT_TRUE(eventually(
        [&] {
            return told.count("done") == 1 && bench.automated_in(automated_wrapper::state_index<automated_sm::idle_s>);
        },
        top_run_limit))
        << testing::PrintToString(told.seen());
    ASSERT_TRUE(ozu_test::posted_tasks_done(rig.automated->impl()));
    ASSERT_TRUE(eventually([&] { return rig.setup->state() == setup_state::spectroscopy_setup; }));

    EXPECT_EQ(rig.workflow->state(), top_state::idle_spectroscopy);
    expect_one_return(seen.states());
    EXPECT_GT(seen.spectroscopy_changed(), changed_before_run);
    {
        std::lock_guard lock(mid_run_mutex);
        ASSERT_TRUE(mid_run_seen);
        EXPECT_EQ(mid_run_states, std::vector<int>{7});
        EXPECT_TRUE(mid_run_can_stop);
    }
    EXPECT_FALSE(rig.workflow->can_stop_spectroscopy());

    // A later report only re-emits the selected step.
    seen.clear();
    rig.setup->goto_setup_spectroscopy();
    rig.cantilever_calibration->signals_pi().on_state_changed.target().emit(rig.cantilever_calibration->status());
    for (const int s : seen.states()) EXPECT_EQ(s, 6);
    EXPECT_EQ(rig.workflow->state(), top_state::idle_spectroscopy);
}

TEST(MyOzuWorkflowRun, AnAbortedMeasurementReturnsThroughTheSetUpAlone) {
    top_run_bench bench;
    auto& rig = bench.rig;
    bench.place_grids();
    ozu_test::automated_spec_recorder told(*rig.automated);
    ozu_test::my_ozu_workflow_recorder seen(rig);

    // The abort comes from the worker as it enters the second grid's
    // spectroscopy, so a slow machine cannot let that grid finish first.
    std::atomic<int> aborts{0};
    std::atomic<bool> running_seen{false};
    std::atomic<bool> could_stop{false};
    auto aborting = rig.automated->signals_pi().on_state_changed.connect([&](auto) {
        if (bench.automated_in(automated_wrapper::state_index<automated_sm::spec_s>) &&
            rig.automated->impl().current_grid() == 1 && aborts.exchange(1) == 0) {
            running_seen = rig.workflow->state() == top_state::running_spectroscopy;
            could_stop = rig.workflow->can_stop_spectroscopy();
            rig.automated->abort();
        }
    });
    rig.automated->start();
    ASSERT_TRUE(eventually([&] { return told.count("aborted") == 1; }, top_run_limit))
        << testing::PrintToString(told.seen());
    aborting.disconnect();
    EXPECT_EQ(aborts.load(), 1);
    EXPECT_TRUE(running_seen.load());
    EXPECT_TRUE(could_stop.load());
    ASSERT_TRUE(ozu_test::posted_tasks_done(rig.automated->impl()));
    ASSERT_TRUE(eventually([&] { return rig.workflow->state() == top_state::idle_spectroscopy; }))
        << testing::PrintToString(seen.states());

    EXPECT_EQ(told.count("done"), 0u);
    expect_one_return(seen.states());
    // The abort report itself moved nothing: the last state came from the
    // set-up's return.
    seen.clear();
    rig.automated->signals_pi().on_aborted.emit();
    EXPECT_TRUE(seen.states().empty());
    EXPECT_EQ(rig.workflow->state(), top_state::idle_spectroscopy);
}

}  // namespace top_run_test
