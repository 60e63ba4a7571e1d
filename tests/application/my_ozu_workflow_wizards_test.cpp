// The top-level workflow over the real calibration wizards and their step
// workflows on the simulated controller: it follows what the steps do
// through the wizards, and nothing locks up while the steps, the wizards and
// the top-level workflow are driven from threads of their own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_rig.h"
#include "support/eventually.h"
#include "support/ticked_loop.h"

namespace top_wizards_test {

namespace core = kelvora::kvostd::core;
namespace wf = kelvora::kvostd::workflow;
using rig_type = ozu_test::my_ozu_workflow_rig;
using top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;
using cantilever_state = wf::cantilever_calibration_workflow_common::state;
using camera_stage_state = wf::camera_stage_calibration_workflow_common::state;
using ozu_test::eventually;

// The inverted microscope handed on and the camera/stage calibration
// complete, so that the cantilever may be calibrated.
std::unique_ptr<rig_type> prepared_wizard_rig() {
    auto rig = std::make_unique<rig_type>();
    rig->workflow->set_hardware_setup((rig->dir / "data").wstring(), 1);
    rig->complete_camera_stage(core::inverted_microscope_system_key);
    return rig;
}

bool top_is(rig_type& rig, top_state state) {
    return eventually([&] { return rig.workflow->state() == state; });
}

// The wizard pages' and the main window's threads of the stress tests: each
// call a little apart, so that the other threads run between them.
constexpr std::chrono::microseconds between_calls{500};

// `count` moves picked at random, the same ones for a seed.
void walk_pages(const std::vector<std::function<void()>>& moves, unsigned seed, int count) {
    std::mt19937 pick(seed);
    for (int i = 0; i < count; ++i) {
        moves[pick() % moves.size()]();
        std::this_thread::sleep_for(between_calls);
    }
}

// `even` and `odd` in turn, `count` calls in all.
void alternate(const std::function<void()>& even, const std::function<void()>& odd, int count) {
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            even();
        else
            odd();
        std::this_thread::sleep_for(between_calls);
    }
}

TEST(MyOzuWorkflowWizards, TheCantileverStepRunsWhileTheWizardsThermalTuneRunsAndHearsTheEndOfAPass) {
    auto rig = prepared_wizard_rig();
    ozu_test::my_ozu_workflow_recorder seen(*rig);
    rig->workflow->calibrate_cantilever();
    ASSERT_EQ(rig->workflow->state(), top_state::idle_calibrating_cantilever);
    rig->cantilever_calibration->goto_thermal_tune();
    ASSERT_EQ(rig->cantilever_calibration->status(), cantilever_state::idle_thermal_tune);
    seen.clear();

    rig->thermal_tune->start();
    ASSERT_TRUE(top_is(*rig, top_state::running_calibrating_cantilever));
    EXPECT_EQ(rig->cantilever_calibration->status(), cantilever_state::running_thermal_tune);
    rig->thermal_tune->abort();
    ASSERT_TRUE(top_is(*rig, top_state::idle_calibrating_cantilever));
    EXPECT_EQ(rig->cantilever_calibration->status(), cantilever_state::idle_thermal_tune);
    // Every state of the wizard reaches the top-level workflow; it moves on
    // the two that change whether the wizard is idle.
    const auto states = seen.states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), static_cast<int>(top_state::running_calibrating_cantilever));
    EXPECT_EQ(states.back(), static_cast<int>(top_state::idle_calibrating_cantilever));

    // The pass ends at the deflection sensitivity step: the top-level
    // workflow tells that the cantilever is calibrated and keeps its step.
    rig->cantilever_calibration->goto_deflection_sens_calib();
    EXPECT_EQ(seen.cantilever_calibrated(), 0);
    rig->cantilever_calibration->next();
    EXPECT_EQ(seen.cantilever_calibrated(), 1);
    EXPECT_EQ(rig->cantilever_calibration->status(), cantilever_state::idle_environment);
    EXPECT_EQ(rig->workflow->state(), top_state::idle_calibrating_cantilever);
}

// Three threads: the steps' workers report as a thermal tune is started and
// aborted again and again and compensations run to their end; the wizard
// pages walk the cantilever wizard; the main window switches the top-level
// workflow between the cantilever and the spectroscopy. Every report takes
// the step workflow's, the wizard's and the top-level workflow's locks in
// that order, while the top-level workflow's guards ask the wizard and the
// steps from under its own.
TEST(MyOzuWorkflowWizards, StepsWizardAndTopLevelDrivenFromThreeThreadsNeverLockUp) {
    auto rig = prepared_wizard_rig();
    rig->complete_cantilever();
    rig->workflow->calibrate_cantilever();
    rig->cantilever_calibration->goto_thermal_tune();

    constexpr int operations_per_thread = 300;
    std::atomic<int> threads_done{0};
    std::atomic<int> thermal_runs{0};
    std::atomic<int> compensations{0};

    ozu_test::must_return(
        "the three threads",
        [&] {
            std::thread steps([&] {
                int cycle = 0;
                while (threads_done.load() < 2 || cycle < 4) {
                    rig->thermal_tune->start();
                    if (cycle % 3 == 0) {
                        rig->comp_dc->start();
                        EXPECT_TRUE(eventually([&] { return rig->comp_dc->idle(); }));
                        ++compensations;
                    }
                    rig->thermal_tune->abort();
                    EXPECT_TRUE(eventually([&] { return rig->thermal_tune->idle(); }));
                    ++thermal_runs;
                    ++cycle;
                }
            });
            std::thread pages([&] {
                const std::vector<std::function<void()>> moves = {
                    [&] { rig->cantilever_calibration->next(); },
                    [&] { rig->cantilever_calibration->back(); },
                    [&] { rig->cantilever_calibration->abort(); },
                    [&] { rig->cantilever_calibration->goto_environment(); },
                    [&] { rig->cantilever_calibration->goto_laser_align(); },
                    [&] { rig->cantilever_calibration->goto_thermal_tune(); },
                    [&] { rig->cantilever_calibration->goto_take_picture(); },
                    [&] { rig->cantilever_calibration->goto_stage_move(); },
                    [&] { rig->cantilever_calibration->goto_comp_dc(); },
                    [&] { rig->cantilever_calibration->goto_deflection_sens_calib(); },
                };
                walk_pages(moves, 7, operations_per_thread);
                ++threads_done;
            });
            std::thread window([&] {
                alternate([&] { rig->workflow->calibrate_cantilever(); },
                          [&] { rig->workflow->prepare_spectroscopy(); }, operations_per_thread);
                ++threads_done;
            });
            window.join();
            pages.join();
            steps.join();
        },
        std::chrono::seconds(120));

    EXPECT_GE(thermal_runs.load(), 4);
    EXPECT_GE(compensations.load(), 2);
    // With every step workflow idle again, so are the wizard and, once it
    // has heard of the step's end on its own thread, the top-level
    // workflow's step.
    EXPECT_TRUE(eventually([&] { return rig->cantilever_calibration->idle(); }));
    EXPECT_TRUE(eventually([&] {
        const auto top = rig->workflow->state();
        return top != top_state::running_calibrating_cantilever && top != top_state::running_spectroscopy;
    })) << "top-level state " << static_cast<int>(rig->workflow->state());
}

TEST(MyOzuWorkflowWizards, TheCameraStageStepRunsWhileTheWizardsReferencingRunsAndEndsWithItsDone) {
    auto rig = prepared_wizard_rig();
    ozu_test::my_ozu_workflow_recorder seen(*rig);
    rig->workflow->calibrate_video_stage();
    ASSERT_EQ(rig->workflow->state(), top_state::idle_calibrating_camera_stage);
    rig->camera_stage->goto_referencing();
    ASSERT_EQ(rig->camera_stage->status(), camera_stage_state::idle_stage_referencing);

    // A search of a second of program time.
    rig->world.set_stage_reference_duration(1.0);
    seen.clear();
    rig->stage_referencing->start();
    ASSERT_TRUE(top_is(*rig, top_state::running_calibrating_camera_stage));
    ASSERT_TRUE(top_is(*rig, top_state::idle_calibrating_camera_stage));
    EXPECT_EQ(rig->camera_stage->status(), camera_stage_state::idle_stage_referencing);
    const auto states = seen.states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), static_cast<int>(top_state::running_calibrating_camera_stage));
    EXPECT_EQ(states.back(), static_cast<int>(top_state::idle_calibrating_camera_stage));

    // A stored cantilever position tells done even while a step runs: the
    // top-level workflow's step is over, whatever the wizard still shows.
    rig->world.set_stage_reference_duration(1000.0);
    rig->stage_referencing->start();
    ASSERT_TRUE(top_is(*rig, top_state::running_calibrating_camera_stage));
    rig->cantilever_correlation->signals_pi().on_done.target().emit();
    EXPECT_EQ(rig->workflow->state(), top_state::idle_calibrating_camera_stage);
    EXPECT_EQ(rig->camera_stage->status(), camera_stage_state::running_stage_referencing);
    rig->stage_referencing->abort();
    EXPECT_TRUE(eventually([&] { return rig->camera_stage->idle(); }));
}

// As above for the camera/stage side: the referencing and the lens/stage
// correlation report from their workers while the wizard pages and the
// main window work from threads of their own.
TEST(MyOzuWorkflowWizards, CameraStageStepsWizardAndTopLevelDrivenFromThreeThreadsNeverLockUp) {
    auto rig = prepared_wizard_rig();
    rig->complete_cantilever();
    rig->workflow->calibrate_video_stage();
    rig->camera_stage->goto_referencing();
    rig->world.set_stage_reference_duration(0.5);

    constexpr int operations_per_thread = 300;
    std::atomic<int> threads_done{0};
    std::atomic<int> searches{0};
    std::atomic<int> correlations{0};

    ozu_test::must_return(
        "the three threads",
        [&] {
            std::thread steps([&] {
                int cycle = 0;
                while (threads_done.load() < 2 || cycle < 4) {
                    rig->stage_referencing->start();
                    EXPECT_TRUE(eventually([&] { return rig->stage_referencing->idle(); }));
                    ++searches;
                    rig->lens_correlation->start_maual();
                    EXPECT_TRUE(eventually([&] {
                        return rig->lens_correlation->state() ==
                               wf::lens_stage_correlation_workflow_common::state::waiting_for_position;
                    }));
                    rig->lens_correlation->abort();
                    EXPECT_TRUE(eventually([&] { return rig->lens_correlation->idle(); }));
                    ++correlations;
                    ++cycle;
                }
            });
            std::thread pages([&] {
                const std::vector<std::function<void()>> moves = {
                    [&] { rig->camera_stage->next(); },
                    [&] { rig->camera_stage->back(); },
                    [&] { rig->camera_stage->abort(); },
                    [&] { rig->camera_stage->goto_start(); },
                    [&] { rig->camera_stage->goto_referencing(); },
                    [&] { rig->camera_stage->goto_lens_correction(); },
                    [&] { rig->camera_stage->goto_lens_stage_correlation(); },
                    [&] { rig->camera_stage->goto_cantilever_stage_correlation(); },
                };
                walk_pages(moves, 11, operations_per_thread);
                ++threads_done;
            });
            std::thread window([&] {
                alternate([&] { rig->workflow->calibrate_video_stage(); },
                          [&] { rig->workflow->calibrate_cantilever(); }, operations_per_thread);
                ++threads_done;
            });
            window.join();
            pages.join();
            steps.join();
        },
        std::chrono::seconds(120));

    EXPECT_GE(searches.load(), 4);
    EXPECT_GE(correlations.load(), 4);
    EXPECT_TRUE(eventually([&] { return rig->camera_stage->idle(); }));
    const auto top = rig->workflow->state();
    EXPECT_NE(top, top_state::running_calibrating_camera_stage);
    EXPECT_NE(top, top_state::running_calibrating_cantilever);
}

}  // namespace top_wizards_test
