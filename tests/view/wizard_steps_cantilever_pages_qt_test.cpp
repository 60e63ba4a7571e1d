// The deflection sensitivity and stage move steps of the cantilever
// calibration and spectroscopy wizards, in a small wizard on the wizard frame
// beside the image area, over a new session on the simulated instrument (the
// motor stage set-up, time 50 times faster than the wall clock). The
// workflows are the session's own; reports that a workflow sends from its
// worker are sent from a thread of the test's where a state must be chosen.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvoqt/spm/widget_deflection_sensitivity_form_qt.h"
#include "kvoqt/spm/widget_experiment_picture_form_qt.h"
#include "kvoqt/spm/widget_experiment_preview_qt.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/lens/factories.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/util/coordinates_transformer.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/cameras.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/deflection_run_gate.h"
#include "support/log_watch.h"
#include "support/logged_records.h"
#include "support/overview_stage_maps.h"
#include "support/program_pace.h"
#include "support/qt_harness.h"
#include "view/session_fixture.h"
#include "view/widget_image_area_controls_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_stage_control_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_video_stream_qt.h"
#include "view/widget_wizard_step_button_qt.h"
#include "view/wizard_step_buttons.h"
#include "view/wizard_step_deflection_sensitivity_qt.h"
#include "view/wizard_step_image_capture_qt.h"
#include "view/wizard_step_stage_move.h"
#include "view/workflow_manager_test_access.h"
#include "view/workflow_wizard_qt.h"

namespace {

namespace wf = kelvora::kvostd::workflow;
namespace pages_core = kelvora::kvostd::core;
using kelvora::kvoqt::ui::workflow_wizard_step_qt;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::widget_stage_control_qt;
using kelvora::my_ozu::view::widget_still_image_qt;
using kelvora::my_ozu::view::widget_wizard_step_button_qt;
using kelvora::my_ozu::view::wizard_step_deflection_sensitivity_qt;
using kelvora::my_ozu::view::wizard_step_image_capture_qt;
using kelvora::my_ozu::view::wizard_step_stage_move;
using kelvora::my_ozu::view::workflow_wizard_qt;
using pages_deflection_state = wf::deflection_sensitivity_workflow_common::state;
using pages_quality = wf::deflection_sensitivity_workflow_common::deflection_sensitivity_result::calibration_quality;
using pages_calibration_state = wf::cantilever_calibration_workflow_common::state;

// A page to leave the tested step for.
class pages_plain_step : public workflow_wizard_step_qt {
public:
    // The page is made here and kept by the step; do_widget() gives out a plain pointer to it.
    pages_plain_step() : page_(std::make_unique<QLabel>(QStringLiteral("Elsewhere"))) {}

protected:
    QWidget* do_widget() override { return page_.get(); }
    QWidget* do_information_widget() override { return nullptr; }
    const std::string& do_title() const override {
        // Static, because the function returns a reference that must outlive the call.
        static const std::string title = "Elsewhere";
        return title;
    }

private:
    std::unique_ptr<QLabel> page_;
};

// As the cantilever wizards hold their steps: as members, which go before
// the frame. With the step bar the operator moves by its buttons, without it
// by Cancel, Back and Next.
class pages_test_wizard : public workflow_wizard_qt {
public:
    explicit pages_test_wizard(bool step_bar)
        : workflow_wizard_qt("Cantilever Calibration", nullptr), step_bar_(step_bar) {}

    void add(workflow_wizard_step_qt& step) { add_step(&step, ""); }
    // Called after the steps are added: the first one added becomes the current step, which the
    // tests use to choose whether their page is entered at once or later through
    // set_current_step().
    void initialized() { do_on_initialized(); }

    // The tests call init() on a step before they add it, and only the steps a test needs are set
    // up.
    wizard_step_deflection_sensitivity_qt deflection;
    wizard_step_stage_move stage_move;
    wizard_step_image_capture_qt capture;
    pages_plain_step elsewhere;

protected:
    bool do_hide_step_bar() override { return !step_bar_; }
    // A button of the bar makes its step current directly, with no call of go_next() or go_back().
    void on_step_button_clicked(workflow_wizard_step_qt* step) override { set_current_step(step); }

private:
    bool step_bar_;
};

// As a workflow reports: from a thread of its own.
void pages_report_from_worker(const std::function<void()>& report) {
    // When this returns the report has been sent, but whatever it handed to the GUI thread is
    // still waiting, so callers go on to handle events. Waiting for the thread also keeps the
    // caller's references good for as long as the report uses them.
    std::thread worker(report);
    worker.join();
}

// Where the stage move page stands: the notice with its button, or the move
// controls.
struct pages_stage_face {
    bool notice;
    bool search_enabled;
    bool controls;
    bool operator==(const pages_stage_face&) const = default;
};

// Lets a failed wait print what the page showed instead.
std::ostream& operator<<(std::ostream& out, const pages_stage_face& f) {
    return out << "notice " << f.notice << ", search enabled " << f.search_enabled << ", controls " << f.controls;
}

// The three faces the page can show in these tests, in the order notice, search button, controls.
// While the search runs the notice stays and only its button is disabled; once referenced, the
// controls replace it.
const pages_stage_face pages_not_referenced{true, true, false};
const pages_stage_face pages_search_running{true, false, false};
const pages_stage_face pages_referenced{false, false, true};

// The session, the window and the image area are made before each test, the wizard on demand by
// make_wizard(). The helpers that look into the wizard, such as form_button() and stage_face(),
// use wizard_ without a check, so make_wizard() has to come first. The wizard sits in the window
// but is owned by wizard_.
class CantileverPagesTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        // time_factor_ is read here, so a derived fixture that wants another pace has to set it in
        // its constructor and not in its own SetUp after this one.
        fixture_ = std::make_unique<ozu_test::session_fixture>(
            ozu_test::session_fixture::kind::new_session, ozu_test::session_fixture::camera_installer{}, time_factor_);
        window_ = std::make_unique<QWidget>();
        layout_ = new QHBoxLayout(window_.get());
        area_ = new widget_image_area_qt(window_.get());
        layout_->addWidget(area_, 1);
        // As the main window binds the area at the start of a session.
        area_->still_image()->init(fixture_->session());
        area_->file_list()->init(&fixture_->session());
        // The motor stage set-up, as the main window hands it on.
        set_up_hardware(0);
        window_->resize(1200, 780);
    }
    void TearDown() override {
        // The wizard is a child of the window through the layout, so it is deleted first; the
        // window would otherwise delete it and wizard_ would do so again. The session goes after
        // the widgets bound to it.
        wizard_.reset();
        window_.reset();
        fixture_.reset();
        widget_test::TearDown();
    }

    void set_up_hardware(int setup) {
        fixture_->main_workflow().set_hardware_setup(
            kelvora::kvostd::util::utf8_to_wide(fixture_->data_home().string()), setup);
    }

    // The wizard in the window, left of the area.
    pages_test_wizard& make_wizard(bool step_bar) {
        wizard_ = std::make_unique<pages_test_wizard>(step_bar);
        // 380 of the window's 1200 pixels; the area has the stretch and takes the rest.
        wizard_->setFixedWidth(380);
        layout_->insertWidget(0, wizard_.get());
        return *wizard_;
    }

    wf::cantilever_calibration_workflow& calibration() { return fixture_->manager().cantilever_calibration(); }
    wf::deflection_sensitivity_workflow& deflection() { return calibration().deflection_sensitivity(); }
    wf::stage_referencing_workflow& referencing() { return fixture_->manager().stage_referencing(); }
    wf::cantilever_stage_correlation_workflow& correlation() {
        return fixture_->manager().cantilever_stage_correlation();
    }
    kelvora::simulator::instrument::world& world() { return fixture_->instrument()->world; }
    double controller_deflection() {
        return fixture_->instrument()->server->setting("ScanHead", "CurrentDeflection").toDouble();
    }
    int interaction_mode() const { return area_->still_image()->current_interaction_mode(); }

    template <class W = QWidget>
    W* part(QWidget* in, const char* name) const {
        auto* found = in->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* frame_button(const char* name) const { return part<QPushButton>(wizard_.get(), name); }
    QPushButton* form_button(const char* name) const { return part<QPushButton>(wizard_->deflection.widget(), name); }

    // The thermal tune and the cross-talk compensation count as calibrated
    // or not, so the whole calibration's answer follows the deflection's.
    void other_calibrations_done(bool done) {
        using thermal_quality = wf::thermal_tune_workflow_common::result_quality;
        // Only the thermal tune follows done. The compensation gets a result either way, so with
        // done false calibrated() is false whatever the deflection is.
        calibration().thermal_tune().results().result_quality_.set_value(
            done ? thermal_quality::valid : thermal_quality::none, true);
        calibration().comp_dc().result().set_value(0.1, true);
    }

    // The deflection page made and initialised first, then entered.
    wizard_step_deflection_sensitivity_qt& enter_deflection_page(bool step_bar = false) {
        auto& wizard = make_wizard(step_bar);
        // init() comes before the step is added. As the first step added, the page is current once
        // the wizard is initialised, so the caller finds it already entered.
        wizard.deflection.init(calibration(), area_);
        wizard.add(wizard.deflection);
        wizard.add(wizard.elsewhere);
        wizard.initialized();
        EXPECT_TRUE(ozu_test::show_and_activate(*window_));
        EXPECT_EQ(wizard.current_step(), &wizard.deflection);
        return wizard.deflection;
    }

    pages_stage_face stage_face() const {
        QWidget* page = wizard_->stage_move.widget();
        // Asks isHidden() and not isVisible(): a part of a page whose window is not shown yet is
        // not visible in any case, but it counts as hidden only if it has been hidden itself. So
        // tests can read the face straight after init().
        return {!part(page, "qwidget_not_referenced_")->isHidden(),
                part(page, "qpush_button_search_reference_")->isEnabled(),
                !part(page, "qwidget_referenced_")->isHidden()};
    }

    // Program time against the wall clock.
    double time_factor_ = 50.0;
    std::unique_ptr<ozu_test::session_fixture> fixture_;
    std::unique_ptr<QWidget> window_;
    QHBoxLayout* layout_ = nullptr;
    widget_image_area_qt* area_ = nullptr;
    std::unique_ptr<pages_test_wizard> wizard_;
};

// --- Deflection sensitivity --------------------------------------------------

TEST_F(CantileverPagesTest, DeflectionButtonsFollowTheCalibrationStateAndTheQuality) {
    auto& properties = deflection().properties();
    // Set before anything runs: applying a result also withdraws.
    properties.withdraw_after_apply_ = false;
    auto& step = enter_deflection_page();
    // The property was put to false above, so the page must have turned it on.
    EXPECT_TRUE(properties.withdraw_after_apply_);
    EXPECT_EQ(ozu_test::buttons_of(step).next, 1);
    EXPECT_EQ(interaction_mode(), widget_still_image_qt::pick_position);

    // The deflection counts as calibrated once a sensitivity is current.
    properties.current_deflection_sensitivity_.set_value(4.8e-8, true);
    auto& quality = properties.deflection_sensitivity_result_.quality;
    struct button_case {
        const char* name;
        pages_deflection_state state;
        bool calibrated;
        pages_quality quality;
        ozu_test::wizard_step_buttons buttons;
        bool exit_locked;
    };
    // The buttons are given as Next, Back, Cancel, where 2 means enabled. Next is enabled only in
    // the first case, which is idle, calibrated and of usable quality; being busy also takes Back
    // away and locks the exit, whatever the calibration says, and Cancel stays as it is. An
    // unusable quality shuts Next even when calibrated.
    const button_case cases[] = {
        {"idle, calibrated", pages_deflection_state::idle, true, pages_quality::high, {2, 2, 2}, false},
        {"idle, not calibrated", pages_deflection_state::idle, false, pages_quality::very_high, {1, 2, 2}, false},
        {"busy, calibrated", pages_deflection_state::running, true, pages_quality::high, {1, 1, 2}, true},
        {"busy, not calibrated", pages_deflection_state::running, false, pages_quality::low, {1, 1, 2}, true},
        {"idle, calibrated, unusable", pages_deflection_state::idle, true, pages_quality::unusable, {1, 2, 2}, false},
        {"idle, not calibrated, unusable",
         pages_deflection_state::idle,
         false,
         pages_quality::unusable,
         {1, 2, 2},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        other_calibrations_done(c.calibrated);
        quality.set_value(c.quality, true);
        // calibrated() is the whole calibration's answer. The current sensitivity set above
        // satisfies the deflection's part for all cases, so the thermal tune alone switches it.
        ASSERT_EQ(calibration().calibrated(), c.calibrated);
        // What the last case left is forgotten, so only the update can set it.
        step.set_next_button_state(workflow_wizard_step_qt::hidden);
        step.set_back_button_state(workflow_wizard_step_qt::hidden);
        step.set_cancel_button_state(workflow_wizard_step_qt::hidden);
        step.set_exit_locked(!c.exit_locked);
        // Only the report says running; the workflow itself has not been started, so the step must
        // use the state it is sent.
        pages_report_from_worker([&] { deflection().signals_pi().on_state_changed.target().emit(c.state); });
        EXPECT_TRUE(ozu_test::process_events_until([&] {
            return ozu_test::buttons_of(step) == c.buttons && step.can_leave() == !c.exit_locked;
        })) << ozu_test::buttons_of(step);
        // The frame follows the step's changed signal.
        EXPECT_TRUE(ozu_test::process_events_until(
            [&] { return frame_button("qpush_button_next_")->isEnabled() == (c.buttons.next == 2); }));
    }

    // Use Results with a usable quality: the new current sensitivity enables
    // Next, though the whole calibration is still not done.
    quality.set_value(pages_quality::high, true);
    // A measured result alone changes nothing for Next, which is still 1 when Use Results becomes
    // available; only pressing that button makes the value current. Nothing here marks the thermal
    // tune as done again, so calibrated() stays false from the last case.
    properties.deflection_sensitivity_result_.average_deflection.set_value(5.1e-8, true);
    QPushButton* use_results = form_button("qpush_button_use_results_");
    ASSERT_TRUE(ozu_test::process_events_until([&] { return use_results->isEnabled(); }));
    ASSERT_EQ(ozu_test::buttons_of(step).next, 1);
    QTest::mouseClick(use_results, Qt::LeftButton);
    EXPECT_TRUE(ozu_test::process_events_until([&] { return ozu_test::buttons_of(step).next == 2; }))
        << ozu_test::buttons_of(step);
    EXPECT_FALSE(calibration().calibrated());
    // The controller holds ten times the sensitivity: 5.1e-8 gives 5.1e-7.
    EXPECT_DOUBLE_EQ(controller_deflection(), 10 * 5.1e-8);

    wizard_->set_current_step(&wizard_->elsewhere);
    EXPECT_EQ(interaction_mode(), widget_still_image_qt::none);
}

TEST_F(CantileverPagesTest, DeflectionNextAppliesAnUnappliedResultBeforeTheCalibrationMovesOn) {
    auto& step = enter_deflection_page();
    auto& result = deflection().properties().deflection_sensitivity_result_;
    result.quality.set_value(pages_quality::high, true);

    struct next_case {
        const char* name;
        bool use_results;
        double measured;
        // A later result that Next must leave alone.
        double measured_after_use;
    };
    // In the first case Next itself has to apply 5.2e-8. In the second 5.3e-8 is applied by the
    // button, and then 5.4e-8 arrives; Next must leave 5.3e-7 in the controller and not bring
    // 5.4e-7 there, because a result was already applied.
    const next_case cases[] = {
        {"without Use Results", false, 5.2e-8, 0.0},
        {"after Use Results", true, 5.3e-8, 5.4e-8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case ends on the other page with the calibration in its environment step, so
        // both are brought back for the next one.
        wizard_->set_current_step(&step);
        calibration().goto_deflection_sens_calib();
        ASSERT_EQ(calibration().status(), pages_calibration_state::idle_deflection_sens_calib);
        result.average_deflection.set_value(c.measured, true);
        if (c.use_results) {
            QPushButton* use_results = form_button("qpush_button_use_results_");
            ASSERT_TRUE(ozu_test::process_events_until([&] { return use_results->isEnabled(); }));
            QTest::mouseClick(use_results, Qt::LeftButton);
            result.average_deflection.set_value(c.measured_after_use, true);
        }
        // What the controller held when the calibration took its step.
        std::vector<double> held;
        tolvo::sigslot_scoped_connections watch;
        // Reads the controller at the moment the calibration reports a new state. If Next moved
        // the calibration first and applied the result afterwards, the first entry of held would
        // be the old value, although the value at the end would be right.
        watch.add(calibration().signals_pi().on_state_changed.connect(
            [&](pages_calibration_state) { held.push_back(controller_deflection()); }));
        wizard_->go_next();
        watch.clear();
        ASSERT_FALSE(held.empty());
        EXPECT_DOUBLE_EQ(held.front(), 10 * c.measured);
        EXPECT_DOUBLE_EQ(controller_deflection(), 10 * c.measured);
        EXPECT_EQ(calibration().status(), pages_calibration_state::idle_environment);
        EXPECT_EQ(wizard_->current_step(), &wizard_->elsewhere);
    }

    // Back and Cancel go to the whole calibration: one step back, and out to
    // the environment step.
    struct leave_case {
        const char* name;
        std::function<void(pages_test_wizard&)> press;
        pages_calibration_state after;
    };
    const leave_case leaves[] = {
        {"Back", [](pages_test_wizard& w) { w.go_back(); }, pages_calibration_state::idle_comp_dc},
        {"Cancel", [](pages_test_wizard& w) { w.cancel(); }, pages_calibration_state::idle_environment},
    };
    for (const auto& c : leaves) {
        SCOPED_TRACE(c.name);
        wizard_->set_current_step(&step);
        calibration().goto_deflection_sens_calib();
        c.press(*wizard_);
        EXPECT_EQ(calibration().status(), c.after);
        EXPECT_TRUE(deflection().idle());
    }
}

TEST_F(CantileverPagesTest, ACalibrationStartedOnTheFormEndsWithNextEnabledOnceItsResultIsUsed) {
    // With the others done, calibrated() hangs on the deflection alone and can be true at the end.
    other_calibrations_done(true);
    auto& step = enter_deflection_page();
    calibration().goto_deflection_sens_calib();
    // An abort of the run would report on the GUI thread at once. Watched
    // from before the run: the signal cannot take a new slot while the gate
    // holds its report.
    std::atomic<int> gui_reports{0};
    tolvo::sigslot_scoped_connections watch;
    // The slot may run on the workflow's thread, so it only compares thread ids and counts in an
    // atomic. The GUI thread's id is taken once, when the lambda is made.
    watch.add(deflection().signals_pi().on_state_changed.connect(
        [&gui_reports, gui = std::this_thread::get_id()](pages_deflection_state) {
            if (std::this_thread::get_id() == gui) ++gui_reports;
        }));
    {
        // The gate is destroyed at the end of this block; until then the run cannot report its
        // end, which gives the checks on the running state a fixed point.
        ozu_test::deflection_run_gate gate(deflection());
        QTest::mouseClick(form_button("qpush_button_start_"), Qt::LeftButton);
        ASSERT_TRUE(ozu_test::process_events_until([&] {
            return ozu_test::buttons_of(step) == ozu_test::wizard_step_buttons{1, 1, 2} && !step.can_leave();
        })) << ozu_test::buttons_of(step);
        EXPECT_EQ(calibration().status(), pages_calibration_state::running_deflection_sens_calib);
        // Cancel goes to the whole calibration, which lets a running step
        // be; the run goes on.
        wizard_->cancel();
        // No report on this thread means that Cancel did not abort the run.
        EXPECT_EQ(gui_reports, 0);
        EXPECT_EQ(deflection().state(), pages_deflection_state::running);
        EXPECT_EQ(calibration().status(), pages_calibration_state::running_deflection_sens_calib);
    }
    auto& result = deflection().properties().deflection_sensitivity_result_;
    // A started run leaves the deflection uncalibrated until its result is
    // used.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            // The workflow can be idle before the step has handled the report of it, so the
            // buttons and the exit lock are waited for together with the result.
            return deflection().idle() && result.average_deflection.get_value() > 0.0 &&
                   ozu_test::buttons_of(step) == ozu_test::wizard_step_buttons{1, 2, 2} && step.can_leave();
        },
        std::chrono::seconds(30)))
        << ozu_test::buttons_of(step);
    // The result has to lie within 2 percent of 5e-8, that is 1e-9 either side: 4.9e-8 to 5.1e-8.
    EXPECT_NEAR(result.average_deflection.get_value(), 5e-8, 0.02 * 5e-8);
    EXPECT_NE(result.quality.get_value(), pages_quality::unusable);

    QPushButton* use_results = form_button("qpush_button_use_results_");
    ASSERT_TRUE(ozu_test::process_events_until([&] { return use_results->isEnabled(); }));
    QTest::mouseClick(use_results, Qt::LeftButton);
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return ozu_test::buttons_of(step).next == 2 && frame_button("qpush_button_next_")->isEnabled(); }));
    EXPECT_TRUE(calibration().calibrated());
    const QImage picture = ozu_test::save_picture(*wizard_, "wizard_step_deflection_sensitivity_qt_after_run");
    EXPECT_GT(picture.width(), 0);
    EXPECT_FALSE(picture.isNull());
}

TEST_F(CantileverPagesTest, AnUnsupportedApproachTypeStopsNextAndReachesTheApplicationsHandler) {
    // init() throws but the id stays configured: the 7 turns up again in the message when Next is
    // pressed.
    EXPECT_THROW(calibration().init({7}), std::runtime_error);
    auto& step = enter_deflection_page();
    calibration().goto_deflection_sens_calib();
    // A usable quality and a current sensitivity enable Next, so that it can be clicked at all.
    // The result of 5.2e-8 differs from the current 4.9e-8 and has not been applied by Use
    // Results.
    auto& properties = deflection().properties();
    properties.deflection_sensitivity_result_.quality.set_value(pages_quality::high, true);
    properties.deflection_sensitivity_result_.average_deflection.set_value(5.2e-8, true);
    properties.current_deflection_sensitivity_.set_value(4.9e-8, true);
    QPushButton* next = frame_button("qpush_button_next_");
    ASSERT_TRUE(ozu_test::process_events_until([&] { return next->isEnabled() && next->isVisible(); }));

    QTest::mouseClick(next, Qt::LeftButton);
    // The click returns normally, because the application's handler takes the exception that
    // leaves the button's slot; the test sees it through the reports collected there.
    const auto reports = ozu_test::take_escaped_exceptions();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Not supported approach_type configured enum id: 7"), std::string::npos) << reports[0];
    // Neither the calibration nor the wizard has moved on, so the operator is still on the step
    // that failed.
    EXPECT_EQ(calibration().status(), pages_calibration_state::idle_deflection_sens_calib);
    EXPECT_EQ(wizard_->current_step(), &step);
}

// --- Stage move ----------------------------------------------------------------

TEST_F(CantileverPagesTest, StageMovePageFollowsTheReferenceSearchAndJogsTheStageWhileHeld) {
    // A search lasts until the stage stops, unless the test shortens it.
    world().set_stage_reference_duration(3600.0);
    ASSERT_FALSE(world().stage_referenced());
    auto& wizard = make_wizard(true);
    auto& step = wizard.stage_move;
    step.init(correlation(), referencing(), *area_);
    EXPECT_EQ(stage_face(), pages_not_referenced);
    // The other page goes in first, so the tested one is entered by set_current_step() below and
    // can be compared before and after.
    wizard.add(wizard.elsewhere);
    wizard.add(step);
    wizard.initialized();
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    wizard.set_current_step(&step);
    EXPECT_EQ(stage_face(), pages_not_referenced);
    EXPECT_EQ(interaction_mode(), widget_still_image_qt::pick_position);

    QWidget* page = step.widget();
    auto* search = part<QPushButton>(page, "qpush_button_search_reference_");
    QTest::mouseClick(search, Qt::LeftButton);
    ASSERT_TRUE(ozu_test::process_events_until([&] { return stage_face() == pages_search_running; })) << stage_face();
    EXPECT_TRUE(referencing().running());

    // A jog during the search (its buttons are hidden meanwhile) moves
    // nothing; its stop stops the stage, which ends the search
    // unreferenced, and the notice offers the search again.
    auto* control = qobject_cast<widget_stage_control_qt*>(page);
    ASSERT_NE(control, nullptr);
    const auto before_search_jog = world().stage_position();
    Q_EMIT control->stage_move_left();
    EXPECT_EQ(world().stage_position().x, before_search_jog.x);
    Q_EMIT control->stage_stop();
    ASSERT_TRUE(
        ozu_test::process_events_until([&] { return stage_face() == pages_not_referenced; }, std::chrono::seconds(20)))
        << stage_face();
    EXPECT_FALSE(world().stage_referenced());
    EXPECT_EQ(world().stage_position().x, before_search_jog.x);
    EXPECT_EQ(world().stage_position().y, before_search_jog.y);

    // With a duration of 0 the search ends without a stop, so this time it can finish referenced.
    world().set_stage_reference_duration(0.0);
    QTest::mouseClick(search, Qt::LeftButton);
    ASSERT_TRUE(
        ozu_test::process_events_until([&] { return stage_face() == pages_referenced; }, std::chrono::seconds(20)))
        << stage_face();
    EXPECT_TRUE(world().stage_referenced());
    referencing().speed_percent().set_value(50u, true);

    // On the motor stage set-up the stage core mirrors x.
    struct jog_case {
        const char* button;
        int axis;
        double direction;
    };
    // Axes 0, 1 and 2 are x, y and z. The sign is that of the stage's own movement, so
    // 'stage_right' with -1 passes when x falls, for example by 3 um: -3e-6 times -1 is more than
    // 1e-6.
    const jog_case jogs[] = {
        {"stage_left", 0, +1.0}, {"stage_right", 0, -1.0}, {"stage_forth", 1, +1.0},
        {"stage_back", 1, -1.0}, {"stage_up", 2, +1.0},    {"stage_down", 2, -1.0},
    };
    const auto coordinate = [](const auto& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; };
    for (const auto& c : jogs) {
        SCOPED_TRACE(c.button);
        auto* button = part<QPushButton>(page, c.button);
        const auto before = world().stage_position();
        QTest::mousePress(button, Qt::LeftButton);
        // The button is held until the stage has gone more than 1 um on its axis, so the release
        // stops a real movement and the direction can be told afterwards.
        EXPECT_TRUE(ozu_test::process_events_until(
            [&] { return std::abs(coordinate(world().stage_position(), c.axis) - coordinate(before, c.axis)) > 1e-6; },
            std::chrono::seconds(10)));
        QTest::mouseRelease(button, Qt::LeftButton);
        // The end position counts only once the stage has come to rest.
        ASSERT_TRUE(ozu_test::process_events_until([&] { return !world().stage_moving(); }, std::chrono::seconds(10)));
        const auto after = world().stage_position();
        // The two other axes may differ by no more than 1 nm, so a jog on the wrong axis or on two
        // at once fails.
        for (int axis = 0; axis < 3; ++axis) {
            const double moved = coordinate(after, axis) - coordinate(before, axis);
            if (axis == c.axis)
                EXPECT_GT(moved * c.direction, 1e-6) << "axis " << axis;
            else
                EXPECT_NEAR(moved, 0.0, 1e-9) << "axis " << axis;
        }
    }
    const QImage referenced_picture = ozu_test::save_picture(*wizard_, "wizard_step_stage_move_referenced");
    EXPECT_FALSE(referenced_picture.isNull());

    // Left by the step bar: picking ends too.
    widget_wizard_step_button_qt* elsewhere_button = nullptr;
    // The bar's button is found by the step it stands for; the thing to click is the push button
    // inside it.
    for (auto* b : wizard.findChildren<widget_wizard_step_button_qt*>())
        if (b->step() == &wizard.elsewhere) elsewhere_button = b;
    ASSERT_NE(elsewhere_button, nullptr);
    QTest::mouseClick(part<QPushButton>(elsewhere_button, "qpush_button_"), Qt::LeftButton);
    EXPECT_EQ(wizard.current_step(), &wizard.elsewhere);
    EXPECT_EQ(interaction_mode(), widget_still_image_qt::none);
}

TEST_F(CantileverPagesTest, StageMoveSpeedSliderAndPropertyFollowEachOtherWithoutEcho) {
    auto& wizard = make_wizard(false);
    auto& step = wizard.stage_move;
    auto& speed = referencing().speed_percent();
    // Set before init(), so the slider has to take over a value that is already there.
    speed.set_value(20u, true);
    step.init(correlation(), referencing(), *area_);
    auto* slider = part<QSlider>(step.widget(), "stage_speed_slider");
    EXPECT_EQ(slider->value(), 20);

    int writes = 0;
    tolvo::sigslot_scoped_connections watch;
    // Counted from after init(). Moving the slider to 37 writes the property once; a second write
    // would be the property's change coming back through the slider.
    watch.add(speed.value_changed().connect([&](unsigned int) { ++writes; }));
    slider->setValue(37);
    EXPECT_EQ(speed.get_value(), 37u);
    EXPECT_EQ(writes, 1);

    // Placed after the test has moved the slider, so it sees only changes that follow from the
    // property.
    QSignalSpy slider_writes(slider, &QSlider::valueChanged);
    pages_report_from_worker([&] { speed.set_value(64u, true); });
    ASSERT_TRUE(ozu_test::process_events_until([&] { return slider->value() == 64; }));
    // Leaves time for an echo to arrive before the counts are checked.
    ozu_test::process_pending_events();
    EXPECT_EQ(speed.get_value(), 64u);
    // The second write is the worker's own; a value sent back by the slider could show as a third.
    EXPECT_EQ(writes, 2);
    // The slider moved under a blocker: no change of its own went out.
    EXPECT_EQ(slider_writes.count(), 0);
}

TEST_F(CantileverPagesTest, TheSetUpChoosesStageZOrTheScannerAndTheScannerGoesToTheApproach) {
    struct setup_case {
        const char* name;
        int hardware_setup;
        int marker;
        bool z_axis;
    };
    const setup_case cases[] = {
        {"inverted microscope", 1, 1, false},
        {"motor stage", 0, 0, true},
    };
    // Referenced, so that the page shows its move controls.
    world().stage_reference_search();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_up_hardware(c.hardware_setup);
        ASSERT_EQ(correlation().reference_marker_value(), c.marker);
        // Each set-up gets its own step, bound after the hardware is set and outside any wizard,
        // so the page is shown as a window of its own.
        wizard_step_stage_move step;
        step.init(correlation(), referencing(), *area_);
        QWidget* page = step.widget();
        page->show();
        ASSERT_TRUE(ozu_test::process_events_until([&] { return page->isVisible(); }));
        ASSERT_TRUE(part(page, "qwidget_referenced_")->isVisible());
        EXPECT_EQ(part(page, "qwidget_z_axis_")->isVisible(), c.z_axis);
        EXPECT_EQ(part(page, "qwidget_scanner_actions_")->isVisible(), !c.z_axis);
        if (c.z_axis) continue;

        // Made after the page is up, so earlier events of the approach are not in it.
        ozu_test::log_watch log;
        // Pressing sends the movement and releasing sends the abort, which gives two events for
        // each button.
        for (const char* name : {"scanner_advance_", "scanner_retract_"}) {
            auto* button = part<QPushButton>(page, name);
            QTest::mousePress(button, Qt::LeftButton);
            QTest::mouseRelease(button, Qt::LeftButton);
        }
        // Reads the events out of the state machine's log, keeping their order: only records of
        // the logger 'StateMachine' that speak of ProcessEvent count, and of those the ones that
        // name one of the three events of approach_core_sm.
        const auto approach_events = [&] {
            std::vector<std::string> events;
            for (const auto& r : log.records()) {
                if (r.logger_name != "StateMachine" || r.message.find("ProcessEvent") == std::string::npos) continue;
                for (const char* e : {"advance_e", "retract_e", "abort_e"})
                    if (r.message.find(std::string("approach_core_sm::") + e) != std::string::npos) events.push_back(e);
            }
            return events;
        };
        const std::vector<std::string> expected = {"advance_e", "abort_e", "retract_e", "abort_e"};
        // Waits for at least four events and then compares the whole list, so a fifth one or a
        // wrong order fails.
        EXPECT_TRUE(ozu_test::process_events_until([&] { return approach_events().size() >= expected.size(); }))
            << testing::PrintToString(approach_events());
        EXPECT_EQ(approach_events(), expected);
    }
}

TEST_F(CantileverPagesTest, AClickOnTheShownPictureMovesTheStageThere) {
    // One picture pixel is 10 um; the picture's corner lies at (-1, -1) mm
    // and the cantilever at the stage's origin.
    const auto picture_system = pages_core::system_key::from_string("2b7e5c1d-9a46-4f08-b3e2-6d1c8a5f0e97");
    auto& coordinates =
        kelvora::my_ozu::application::my_ozu_workflow_manager_test_access::coordinates(fixture_->manager());
    // A scale of 1e-5 on both axes without turning or offset, so one pixel is 1e-5 m; the place of
    // the picture comes from the position given to its corner below.
    coordinates.add(picture_system, pages_core::stage_setup_system_key,
                    std::make_unique<kelvora::kvostd::util::coordinates_transformer>(
                        std::vector<double>{1e-5, 0.0, 0.0, 1e-5, 0.0, 0.0}));
    coordinates.position_for(pages_core::cantilever_element_key, pages_core::stage_setup_system_key, {0.0, 0.0});
    coordinates.position_for(pages_core::experiment_image_element_key, pages_core::stage_setup_system_key,
                             {-1e-3, -1e-3});
    // 400 by 300 pixels at 10 um give the 4 by 3 mm stated here, in agreement with the map above.
    fixture_->automated().experiment_image(kelvora::kvostd::util::experiment_image::create(
        cv::Mat(300, 400, CV_8UC3, cv::Scalar(40, 80, 120)), picture_system, {0.0, 0.0}, {4e-3, 3e-3}));

    auto& wizard = make_wizard(false);
    wizard.stage_move.init(correlation(), referencing(), *area_);
    wizard.add(wizard.stage_move);
    wizard.add(wizard.elsewhere);
    wizard.initialized();
    area_->show_experiment_view();
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    ASSERT_EQ(wizard.current_step(), &wizard.stage_move);
    widget_still_image_qt* view = area_->still_image();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return view->has_image() && view->isVisible(); }));
    // A movement still under way would mix with the one the click asks for.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !world().stage_moving(); }));

    // The view works in whole widget pixels, so the click can fall a little beside (100, 50).
    // Mapping the rounded point back gives the place that was really hit, and the expected
    // position is worked out from that.
    const QPoint at = view->mapFromScene(QPointF(100.0, 50.0));
    const QPointF picked = view->mapToScene(at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // The fraction of a pixel is dropped. A hit at 100.4 counts as pixel 100 and gives -1e-3 - 100
    // * 1e-5 = -2e-3 m; one at 50.2 gives -1.5e-3 m for y. Each pixel to the right or down thus
    // sends the stage 10 um further to the negative side.
    const double x = -1e-3 - std::trunc(picked.x()) * 1e-5;
    const double y = -1e-3 - std::trunc(picked.y()) * 1e-5;
    EXPECT_TRUE(ozu_test::process_events_until(
        [&] {
            const auto p = world().stage_position();
            // Within 1 um, a tenth of a pixel, so the neighbouring pixel would not pass; the stage
            // must also have stopped, so it is not caught passing by.
            return !world().stage_moving() && std::abs(p.x - x) < 1e-6 && std::abs(p.y - y) < 1e-6;
        },
        std::chrono::seconds(20)))
        << world().stage_position().x << " " << world().stage_position().y << " (wanted " << x << " " << y << ")";
}

TEST_F(CantileverPagesTest, TheStageMovePageWithoutReferenceIsSavedForALook) {
    auto& wizard = make_wizard(false);
    wizard.stage_move.init(correlation(), referencing(), *area_);
    wizard.add(wizard.stage_move);
    wizard.initialized();
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    ASSERT_EQ(wizard.current_step(), &wizard.stage_move);
    EXPECT_EQ(stage_face(), pages_not_referenced);
    const QImage picture = ozu_test::save_picture(*wizard_, "wizard_step_stage_move_not_referenced");
    EXPECT_FALSE(picture.isNull());
}

// Steps destroyed while their workflows report from another thread: what
// was handed to the GUI thread finds them gone, and a camera change after
// the capture page has gone reaches no handler of it.
TEST_F(CantileverPagesTest, StepsDestroyedWhileTheirWorkflowsReportAreLeftAlone) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The steps are used without a wizard, so that each can be destroyed on its own while
        // reports come.
        auto deflection_step = std::make_unique<wizard_step_deflection_sensitivity_qt>();
        auto stage_step = std::make_unique<wizard_step_stage_move>();
        auto capture_step = std::make_unique<wizard_step_image_capture_qt>();
        deflection_step->init(calibration(), area_);
        stage_step->init(correlation(), referencing(), *area_);
        capture_step->init(fixture_->manager().camera_stage_calibration(), area_);
        std::atomic<bool> stop{false};
        // Each report reaches the GUI thread, which asks the instrument for
        // some of them: the reporter keeps at most 50 rounds ahead of it, so
        // reports still come while the steps go but the queue never grows
        // faster than that thread empties it.
        auto handled = std::make_shared<std::atomic<int>>(0);
        std::thread reports([&] {
            for (int sent = 0; !stop; ++sent) {
                deflection().signals_pi().on_state_changed.target().emit(pages_deflection_state::idle);
                deflection().signals_pi().on_calibrated_changed.target().emit();
                referencing().signals_pi().on_state_changed.target().emit(
                    wf::stage_referencing_workflow_common::state::idle);
                referencing().speed_percent().set_value(10u + static_cast<unsigned int>(round), true);
                // The queued call holds its own share of the counter, which stays alive for calls
                // that are handled after the reporter has ended.
                QMetaObject::invokeMethod(
                    qApp, [handled] { ++*handled; }, Qt::QueuedConnection);
                while (!stop && sent - handled->load() > 50) std::this_thread::yield();
            }
        });
        ozu_test::process_pending_events();
        deflection_step.reset();
        stage_step.reset();
        capture_step.reset();
        // The reporter looks at stop in both its loops. That matters here: this thread is about to
        // block in join() and handles no queued calls, so a reporter waiting only for handled to
        // catch up would never end.
        stop = true;
        reports.join();
        // The camera set-up changes after the capture page is gone.
        Q_EMIT area_->video_stream()->cameras_changed();
        // Empties the queue before the next round makes new steps, so a report meant for the old
        // ones cannot linger.
        ozu_test::process_pending_events();
    }
}

// --- Image capture --------------------------------------------------------------

// With the live views bound and the cameras there. A picture waits for the
// camera's frames within a bound of program time, and the frames are drawn
// in real time: program time runs only twice as fast here.
class ImageCapturePageTest : public CantileverPagesTest {
protected:
    ImageCapturePageTest() { time_factor_ = 2.0; }

    void SetUp() override {
        CantileverPagesTest::SetUp();
        // After the base SetUp, which makes the session and the area. The base fixture leaves the
        // video stream unbound.
        area_->video_stream()->init(fixture_->session());
        ASSERT_TRUE(ozu_test::show_and_activate(*window_));
        // A camera switch in a test needs the view and the cameras to be there already, so SetUp
        // waits for them for up to 20 seconds.
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] {
                auto* stream = area_->video_stream();
                return stream->is_camera_view_ready() && stream->is_camera_available(5) &&
                       stream->is_camera_available(6);
            },
            std::chrono::seconds(20)));
    }

    wf::camera_stage_calibration_workflow& camera_stage() { return fixture_->manager().camera_stage_calibration(); }

    wizard_step_image_capture_qt& make_capture_page() {
        auto& wizard = make_wizard(false);
        wizard.capture.init(camera_stage(), area_);
        // The other page is first, so the capture page is entered by set_current_step() when the
        // window is already shown, and the step reads the camera then.
        wizard.add(wizard.elsewhere);
        wizard.add(wizard.capture);
        wizard.initialized();
        EXPECT_TRUE(ozu_test::show_and_activate(*window_));
        wizard.set_current_step(&wizard.capture);
        return wizard.capture;
    }
    QPushButton* take_picture() const {
        return part<QPushButton>(wizard_->capture.widget(), "qpush_button_take_picture_");
    }
    kelvora::kvoqt::spm::widget_experiment_preview_qt* preview() const {
        return part<kelvora::kvoqt::spm::widget_experiment_preview_qt>(wizard_->capture.widget(),
                                                                       "qgraphics_view_current_picture_");
    }
    // Switches the area's camera as its view buttons do and waits until it
    // shows.
    void show_view(void (kelvora::my_ozu::view::widget_image_area_controls_qt::*view)(),
                   kelvora::kvostd::camera::camera_device_category category) {
        auto* views = area_->findChild<kelvora::my_ozu::view::widget_image_area_controls_qt*>();
        ASSERT_NE(views, nullptr);
        // Emits the signal itself in place of a press on the view button; the member pointer lets
        // a test's table name the view.
        Q_EMIT(views->*view)();
        ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->current_camera().category() == category; },
                                                   std::chrono::seconds(20)))
            << static_cast<int>(area_->current_camera().category());
    }
};

TEST_F(ImageCapturePageTest, TakePictureFollowsTheShownCameraAtEntryAndWhenTheCamerasChange) {
    using controls = kelvora::my_ozu::view::widget_image_area_controls_qt;
    using category = kelvora::kvostd::camera::camera_device_category;
    auto& step = make_capture_page();
    EXPECT_EQ(step.information_widget(), area_);
    EXPECT_EQ(interaction_mode(), widget_still_image_qt::pick_position);
    struct camera_case {
        const char* name;
        void (controls::*view)();
        category shown;
        bool enabled;
        // A camera switch reports a change of the camera set-up; leaving
        // the live views does not, so the list's own report stands in.
        bool switch_reports;
    };
    // Taking a picture is allowed with the overview camera and the microscope only. The button is
    // turned wrong by hand before each switch, so every case has to set it, also the last one,
    // where it is disabled before and after.
    const camera_case cases[] = {
        {"overview", &controls::overview_cam, category::overview, true, true},
        {"side view", &controls::sideview_cam, category::side_view, false, true},
        {"microscope", &controls::microscope_cam, category::umv, true, true},
        {"top view", &controls::topview_cam, category::top_view, false, true},
        {"no camera", &controls::experiment, category::unknown, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // While the page is current, the camera change decides at once.
        take_picture()->setEnabled(!c.enabled);
        show_view(c.view, c.shown);
        if (!c.switch_reports) Q_EMIT area_->video_stream()->cameras_changed();
        EXPECT_TRUE(ozu_test::process_events_until([&] { return take_picture()->isEnabled() == c.enabled; }));

        // A request without a suitable camera (the form's button is
        // disabled then, so it comes from the form's signal) asks the
        // workflow for nothing.
        if (!c.enabled) {
            auto* form = qobject_cast<kelvora::kvoqt::spm::widget_experiment_picture_form_qt*>(step.widget());
            ASSERT_NE(form, nullptr);
            // An empty list of records down to debug level shows that the request did not reach
            // the workflow.
            const auto lines = ozu_test::messages(ozu_test::records_logged_while(
                "cantilever_stage_correlation_workflow", kelvora::kvostd::util::log_level::debug,
                [&] { form->take_picture_requested().emit(); }));
            EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
        }

        // Entering again reads the camera afresh.
        wizard_->set_current_step(&wizard_->elsewhere);
        // Turned wrong while the page is not current, so the entry has to put it right; the check
        // after it runs without handling events, as the entry decides at once.
        take_picture()->setEnabled(!c.enabled);
        wizard_->set_current_step(&step);
        EXPECT_EQ(take_picture()->isEnabled(), c.enabled);
    }
}

TEST_F(ImageCapturePageTest, TakePictureWithTheOverviewCameraShowsTheNewPictureInThePreview) {
    using category = kelvora::kvostd::camera::camera_device_category;
    area_->show_overview_camera();
    kelvora::kvostd::camera::camera_device camera = area_->current_camera();
    ASSERT_EQ(camera.category(), category::overview);
    // The lens has to be selected before the maps are added, as they are stored for the uid of the
    // current lens.
    camera.add_lens(kelvora::kvostd::camera::lens::create("5x", camera.category()));
    camera.select_lens("5x");
    // The frame size compared at the end needs a frame, and the camera has to be delivering before
    // a picture is asked for.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !camera.last_frame().empty(); }, std::chrono::seconds(20)));
    // What the lens/stage and cantilever/stage correlations would have
    // stored.
    auto& coordinates =
        kelvora::my_ozu::application::my_ozu_workflow_manager_test_access::coordinates(fixture_->manager());
    ozu_test::add_overview_maps(
        coordinates, camera.current_lens().uid(), pages_core::stage_setup_system_key,
        kelvora::simulator::cameras::default_optics(kelvora::simulator::cameras::camera_view::overview).field_width);
    coordinates.position_for(pages_core::cantilever_element_key, pages_core::stage_setup_system_key, {0.0, 0.0});

    // Made only now, so that the entry finds the overview camera shown and enables the button.
    make_capture_page();
    ASSERT_FALSE(camera_stage().experiment_picture());
    EXPECT_FALSE(preview()->has_image());
    ASSERT_TRUE(take_picture()->isEnabled());
    {
        // The picture waits for the camera's frames within a bound of
        // program time.
        const ozu_test::frame_wait_pace pace(*fixture_->instrument()->time);
        // The pace set just before lasts to the end of the block, so it covers the click and the
        // whole wait.
        QTest::mouseClick(take_picture(), Qt::LeftButton);
        // The workflow's picture and the preview are waited for together, as the preview may
        // follow later.
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] { return camera_stage().experiment_picture() != nullptr && preview()->has_image(); },
            std::chrono::seconds(30)));
    }
    const cv::Mat taken = camera_stage().experiment_picture()->frame();
    // Compared by size and not by content, since the camera may have delivered newer frames
    // meanwhile.
    EXPECT_EQ(taken.cols, camera.last_frame().cols);
    EXPECT_EQ(taken.rows, camera.last_frame().rows);
    EXPECT_TRUE(preview()->isVisible());

    // The sample's picture, not an empty view: some pixels differ.
    const QImage shown = preview()->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    bool varied = false;
    // The loops look at every seventh pixel in both directions and stop at the first that differs
    // from this top left one.
    const QRgb first = shown.pixel(0, 0);
    for (int y = 0; y < shown.height() && !varied; y += 7)
        for (int x = 0; x < shown.width() && !varied; x += 7) varied = shown.pixel(x, y) != first;
    EXPECT_TRUE(varied);
    const QImage page = ozu_test::save_picture(*wizard_, "wizard_step_image_capture_qt_picture");
    EXPECT_FALSE(page.isNull());
}

}  // namespace
