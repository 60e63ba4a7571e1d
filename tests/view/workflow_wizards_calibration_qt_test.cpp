// The calibration wizards as the main window uses them: made with a parent
// and no session, named, without a step before init; the camera-stage
// wizard passes its workflow's completion on, on the workflow's thread,
// until it is destroyed.

#include <gtest/gtest.h>

#include <QWidget>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/ui/workflow_wizard_base_qt.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "support/qt_harness.h"
#include "support/run_on_worker.h"
#include "view/camera_stage_wizard_test_access.h"
#include "view/session_fixture.h"
#include "view/widget_image_area_qt.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"
#include "view/workflow_wizard_cantilever_calibration_expert_qt.h"
#include "view/workflow_wizard_cantilever_calibration_qt.h"

namespace {

using kelvora::kvoqt::ui::workflow_wizard_base_qt;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::workflow_wizard_camera_stage_calibration_qt;
using kelvora::my_ozu::view::workflow_wizard_camera_stage_calibration_test_access;
using kelvora::my_ozu::view::workflow_wizard_cantilever_calibration_expert_qt;
using kelvora::my_ozu::view::workflow_wizard_cantilever_calibration_qt;
using ozu_test::session_fixture;

// Every signal of the wizard base, counted with the thread that emitted it.
class calibration_wizard_signals {
public:
    explicit calibration_wizard_signals(workflow_wizard_base_qt& wizard) {
        watch(wizard.wizard_changed_signal(), changed_);
        watch(wizard.current_step_changed_signal(), step_changed_);
        watch(wizard.wizard_finished_signal(), finished_);
        // This signal passes a count, so its slot needs a parameter and cannot go through watch(),
        // which takes only slots without arguments.
        connections_.push_back(wizard.step_count_changed_signal().connect([this](std::uint64_t) { ++counts_; }));
    }

    int finished() const { return finished_.load(); }
    // The four counters are loaded one after another, not as one snapshot, so the sum is exact
    // only while nothing is emitting.
    int any() const { return changed_.load() + step_changed_.load() + finished_.load() + counts_.load(); }
    // A thread id is not atomic, so it is read under the same mutex that the slot holds while
    // writing it.
    std::thread::id finished_on() const {
        std::lock_guard lock(mutex_);
        return finished_on_;
    }

private:
    // The slot keeps this and a reference to the counter, so the object must stay at one address
    // and outlive any emission that can still reach it.
    void watch(workflow_wizard_base_qt::signal_type& signal, std::atomic<int>& count) {
        // Comparing addresses picks out the finish counter, so the other signals that use this
        // slot count without touching the recorded thread.
        const bool finishing = &count == &finished_;
        connections_.push_back(signal.connect([this, &count, finishing] {
            if (finishing) {
                // The id is stored before the count goes up, so whoever sees finished() rise also
                // finds the thread of that emission or of a later one.
                std::lock_guard lock(mutex_);
                finished_on_ = std::this_thread::get_id();
            }
            ++count;
        }));
    }

    std::atomic<int> changed_{0};
    std::atomic<int> step_changed_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> counts_{0};
    mutable std::mutex mutex_;
    std::thread::id finished_on_;
    // Declared last and therefore destroyed first, ahead of the counters and the mutex that the
    // slots use.
    std::vector<tolvo::sigslot_connection> connections_;
};

class CalibrationWizardTest : public ozu_test::widget_test {};

TEST_F(CalibrationWizardTest, EachWizardIsMadeWithAParentAndNamedWithoutASessionOrAStep) {
    struct wizard_case {
        const char* what;
        // Hands back one object through two pointers: the parent is checked through QWidget, the
        // name and steps through the wizard base.
        std::function<std::pair<QWidget*, workflow_wizard_base_qt*>(QWidget*)> make;
        const char* name;
        bool hides_step_bar;
    };
    const std::vector<wizard_case> cases = {
        {"camera stage",
         [](QWidget* parent) {
             auto* w = new workflow_wizard_camera_stage_calibration_qt(parent);
             return std::pair<QWidget*, workflow_wizard_base_qt*>(w, w);
         },
         "Camera Stage Calibration", true},
        {"cantilever simple",
         [](QWidget* parent) {
             auto* w = new workflow_wizard_cantilever_calibration_qt(parent);
             return std::pair<QWidget*, workflow_wizard_base_qt*>(w, w);
         },
         "Cantilever Calibration", true},
        {"cantilever expert",
         [](QWidget* parent) {
             auto* w = new workflow_wizard_cantilever_calibration_expert_qt(parent);
             return std::pair<QWidget*, workflow_wizard_base_qt*>(w, w);
         },
         "Cantilever Calibration", false},
    };
    for (const wizard_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The window owns the wizard as its Qt child and deletes it at the end of each round. It
        // is declared before the signal counter, so the counter goes first, while the wizard still
        // exists.
        QWidget window;
        const auto [widget, wizard] = c.make(&window);
        calibration_wizard_signals seen(*wizard);
        EXPECT_EQ(widget->parentWidget(), &window);
        EXPECT_EQ(wizard->name(), c.name);
        // The main window asks before anything is shown: no step to enter.
        EXPECT_EQ(wizard->current_step(), nullptr);
        EXPECT_FALSE(wizard->has_current_step());
        EXPECT_EQ(wizard->step_count(), 0u);
        // Navigation without a step does nothing.
        wizard->go_next();
        wizard->go_back();
        wizard->cancel();
        window.show();
        // Lets whatever show() queued run before the count is checked, so a late signal would be
        // seen as well.
        ozu_test::process_pending_events();
        EXPECT_EQ(seen.any(), 0);
    }
}

TEST_F(CalibrationWizardTest, CameraStageWizardFinishesOnTheWorkflowsThreadUntilItIsDestroyed) {
    session_fixture fixture(session_fixture::kind::new_session);
    auto& workflow = fixture.manager().camera_stage_calibration();
    auto done = workflow.signals_pi().on_done;
    auto wizard = std::make_unique<workflow_wizard_camera_stage_calibration_qt>();
    calibration_wizard_signals seen(*wizard);

    // Before init the wizard hears nothing of the workflow.
    ozu_test::run_on_worker([&] { done.target().emit(); });
    EXPECT_EQ(seen.finished(), 0);

    widget_image_area_qt image_area;
    wizard->init(fixture.session(), &image_area);
    EXPECT_EQ(workflow_wizard_camera_stage_calibration_test_access::workflow(*wizard), &workflow);
    EXPECT_EQ(workflow_wizard_camera_stage_calibration_test_access::image_area(*wizard), &image_area);
    // Kept for the steps to show; the wizard does not take it in.
    EXPECT_EQ(image_area.parentWidget(), nullptr);
    // Its five pages are added, each counted; none is current until the
    // main window asks.
    EXPECT_EQ(wizard->step_count(), 5u);
    EXPECT_FALSE(wizard->has_current_step());
    EXPECT_EQ(seen.any(), 5);

    std::thread::id worker_id;
    ozu_test::run_on_worker([&] {
        // Taken on the worker just before it emits. The checks that follow read it without a lock,
        // so they need run_on_worker to have finished the job on return.
        worker_id = std::this_thread::get_id();
        done.target().emit();
    });
    EXPECT_EQ(seen.finished(), 1);
    // Equal ids mean the slot ran directly inside the worker's emit and was not queued to the
    // thread that runs the test.
    EXPECT_EQ(seen.finished_on(), worker_id);
    // Other workflow reports do not finish it.
    ozu_test::run_on_worker([&] {
        workflow.signals_pi().on_state_changed.target().emit(
            kelvora::kvostd::workflow::camera_stage_calibration_workflow_common::state::idle_start);
        workflow.signals_pi().on_experiment_picture.target().emit();
    });
    // Five step count signals from init plus one finish make 6, so neither the state change nor
    // the picture added anything.
    EXPECT_EQ(seen.any(), 6);

    wizard.reset();
    // The counter object outlives the wizard, so a completion that still got through would raise
    // the count from 1 to 2.
    ozu_test::run_on_worker([&] { done.target().emit(); });
    EXPECT_EQ(seen.finished(), 1);
}

TEST_F(CalibrationWizardTest, CameraStageWizardDestroyedWhileTheWorkflowReportsIsNeverCalledAfterwards) {
    session_fixture fixture(session_fixture::kind::new_session);
    auto done = fixture.manager().camera_stage_calibration().signals_pi().on_done;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread emitter([&] {
        while (!stop.load()) {
            done.target().emit();
            // Counted only after emit returns, so a round stands for a completed emission; the
            // wait after each wizard's destruction relies on this.
            ++rounds;
        }
    });
    std::atomic<int> finished{0};
    int made = 0;
    // Goes on until both limits are met: with 40 wizards made but only 35 rounds emitted, it keeps
    // making wizards.
    for (; made < 40 || rounds.load() < 40; ++made) {
        auto wizard = std::make_unique<workflow_wizard_camera_stage_calibration_qt>();
        // Kept past the wizard: once the wizard is gone, it must stay inert.
        auto counting = wizard->wizard_finished_signal().connect([&finished] { ++finished; });
        // Read before init, while the wizard is not yet connected to the workflow, so any rise
        // above it comes from this wizard's own connection.
        const int before = finished.load();
        wizard->init(fixture.session(), nullptr);
        // Connected for real: the running emitter reaches it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (finished.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // The wait above ends after ten seconds at the latest, so a wizard that was never
        // connected fails here and does not hang the test.
        EXPECT_GT(finished.load(), before);
        wizard.reset();
        // Read once the destructor has returned: a completion delivered while reset() was running
        // is accepted, a later one fails the check.
        const int after = finished.load();
        // One more round is not enough, since its emission may have begun before this read. If 7
        // is read, round 8 may already be under way, but round 9 must start afterwards, so waiting
        // for 9 covers one whole emission with the wizard gone.
        const int rounds_now = rounds.load();
        while (rounds.load() < rounds_now + 2) std::this_thread::yield();
        EXPECT_EQ(finished.load(), after);
    }
    // The thread must be joined before the locals it uses go away, and destroying a joinable
    // std::thread ends the process. The loop therefore uses EXPECT checks, which do not return
    // early as ASSERT would.
    stop = true;
    emitter.join();
    EXPECT_GE(rounds.load(), 40);
}

}  // namespace
