// The two cantilever calibration wizards over a new session on the simulated
// instrument, each in a window beside a main area that shows the current
// step's information widget as the main window does. The workflows are the
// session's own; the session's hardware set-up (the motor stage) goes to the
// workflows as the main window hands it, which selects the first cantilever
// of the controller's list. Reports that the calibration workflow sends from
// its workers are sent from a thread of the test's where a state must be
// chosen.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvoqt/spm/widget_experiment_preview_qt.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/lens/factories.h"
#include "kvostd/controller/cantilever_type.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/controller.h"
#include "support/eventually.h"
#include "support/overview_stage_maps.h"
#include "support/program_pace.h"
#include "support/qt_harness.h"
#include "support/run_on_worker.h"
#include "view/cantilever_wizard_test_access.h"
#include "view/session_fixture.h"
#include "view/wizard_window.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_video_stream_qt.h"
#include "view/widget_wizard_step_button_qt.h"
#include "view/wizard_step_buttons.h"
#include "view/workflow_manager_test_access.h"
#include "view/workflow_wizard_cantilever_calibration_expert_qt.h"
#include "view/workflow_wizard_cantilever_calibration_qt.h"

namespace {

namespace wf = kelvora::kvostd::workflow;
using kelvora::kvoqt::ui::workflow_wizard_step_qt;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::widget_wizard_step_button_qt;
using kelvora::my_ozu::view::workflow_wizard_cantilever_calibration_expert_qt;
using kelvora::my_ozu::view::workflow_wizard_cantilever_calibration_qt;
using kelvora::my_ozu::view::workflow_wizard_cantilever_calibration_test_access;
using calibration_state = wf::cantilever_calibration_workflow_common::state;
using thermal_quality = wf::thermal_tune_workflow_common::result_quality;

// The wizard's steps in display order, whichever form it has.
template <class Wizard>
std::vector<workflow_wizard_step_qt*> display_steps(const Wizard& wizard) {
    // The two wizards keep different numbers of steps, eight in the simple one and seven in the
    // expert one. Copying them into a vector gives the shared checks one type to work with, and
    // the index is the display index that the tables below use.
    const auto steps = workflow_wizard_cantilever_calibration_test_access::steps(wizard);
    return {steps.begin(), steps.end()};
}

// A session and a window that each test starts for itself, because the time factor differs and
// several tests need a second session for the second wizard. The helpers are public since the
// check templates are free functions that work through a reference to the fixture. When a test
// starts over, it resets window_ before fixture_, in the same order as TearDown.
class CantileverWizardTest : public ozu_test::widget_test {
public:
    void TearDown() override {
        // The wizard and its steps go with the window, before the session.
        window_.reset();
        fixture_.reset();
        widget_test::TearDown();
    }

    // A new session on program time `time_factor` times faster than real
    // time, its image area bound as the main window binds it, the hardware
    // set-up handed to the workflows.
    void start_session(double time_factor = 50.0) {
        // The factor speeds up program time only. Tests in which a report or a camera frame has to
        // arrive within a bound of program time pass 2 in place of 50, which leaves more real time
        // for it.
        fixture_ = std::make_unique<ozu_test::session_fixture>(
            ozu_test::session_fixture::kind::new_session, ozu_test::session_fixture::camera_installer{}, time_factor);
        auto laid_out = ozu_test::lay_out_wizard_window(*fixture_);
        window_ = std::move(laid_out.window);
        wizard_place_ = laid_out.wizard_place;
        main_area_ = laid_out.main_area;
        area_ = laid_out.area;
        fixture_->main_workflow().set_hardware_setup(
            kelvora::kvostd::util::utf8_to_wide(fixture_->data_home().string()), 0);
        window_->resize(1100, 700);
        // Waits for the camera view before any wizard is made. This assertion leaves only
        // start_session(), so each test wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->video_stream()->is_camera_view_ready(); },
                                                   std::chrono::seconds(20)));
    }

    // The wizard in the window, initialised on the session's workflows; the
    // main area follows its current step unless told otherwise (the live
    // video and the thermal tune's graph keep the GUI thread busy).
    template <class Wizard>
    Wizard& make_wizard(bool follow = true) {
        // Owned by the window through its parent; wizard_ is a plain pointer by which the button
        // helpers find the latest wizard. The earlier follow connection is dropped first, because
        // its callback holds the wizard made before.
        auto* wizard = new Wizard(wizard_place_);
        wizard_place_->layout()->addWidget(wizard);
        wizard_ = wizard;
        follow_.disconnect();
        if (follow)
            follow_ =
                wizard->current_step_changed_signal().connect([this, wizard] { show_information(*wizard); });
        // Called last, with the main area already connected, since the simple wizard makes its
        // first page current within init() and that change must reach the main area too.
        wizard->init(calibration(), camera_stage(), area_);
        return *wizard;
    }

    wf::cantilever_calibration_workflow& calibration() { return fixture_->manager().cantilever_calibration(); }
    wf::camera_stage_calibration_workflow& camera_stage() { return fixture_->manager().camera_stage_calibration(); }
    wf::thermal_tune_workflow& thermal_tune() { return calibration().thermal_tune(); }
    kelvora::simulator::instrument::controller_server& server() { return *fixture_->instrument()->server; }
    // Read from the simulated instrument and not from a workflow, so it tells what really arrived
    // at the controller.
    double instrument_spring_constant() { return server().setting("ScanHead", "CurrentSpringConst").toDouble(); }

    // The frame's buttons, such as Next, sit in the wizard around the pages, while page_button()
    // searches one step's own widget. Both give null for an unknown name, which click() reports as
    // a fatal failure.
    QPushButton* frame_button(const char* name) const {
        return wizard_->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QPushButton* page_button(workflow_wizard_step_qt& step, const char* name) {
        return step.widget()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QWidget* window() const { return window_.get(); }
    // The step bar holds one composite widget for each step. The real push button inside it
    // carries the mark, the icon and the enabled state that the tests read, so that is what is
    // returned, or null when the bar has nothing for the step.
    QPushButton* step_bar_button_of(workflow_wizard_step_qt* step) const {
        for (auto* b : wizard_->findChildren<widget_wizard_step_button_qt*>())
            if (b->step() == step) return b->findChild<QPushButton*>(QStringLiteral("qpush_button_"));
        return nullptr;
    }
    // Clicks a shown and enabled button.
    static void click(QPushButton* button) {
        ASSERT_NE(button, nullptr);
        // A simulated mouse click has no effect on a disabled button, and the enabled state often
        // follows a workflow's report through the event loop. Waiting here lets callers click
        // directly after a change of state.
        ASSERT_TRUE(ozu_test::process_events_until([&] { return button->isVisible() && button->isEnabled(); }))
            << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::unique_ptr<ozu_test::session_fixture> fixture_;
    std::unique_ptr<QWidget> window_;
    QWidget* wizard_place_ = nullptr;
    QWidget* main_area_ = nullptr;
    widget_image_area_qt* area_ = nullptr;
    QWidget* wizard_ = nullptr;

private:
    template <class Wizard>
    void show_information(Wizard& wizard) {
        // Each step brings its own information widget. It is put into the main area whenever the
        // current step changes, as long as the wizard was made with follow set.
        QWidget* information = wizard.current_step()->information_widget();
        ozu_test::show_in_main_area(*main_area_, information);
    }

    tolvo::sigslot_connection follow_;
};

// --- State and page ------------------------------------------------------------

struct page_case {
    // A reported state with the page it must lead to in each wizard. The two differ from the
    // second laser alignment on: the simple wizard has a page of its own for it at 4, the expert
    // wizard returns to its single laser page at 1, and later pages are therefore one lower there,
    // such as the stage move at 5 and 4.
    calibration_state state;
    // Display index of the page it shows; -1: the page stays.
    int simple;
    // In the expert wizard both laser states share page 1, so the second directly after the first
    // changes nothing there. The table ends with that state again, now coming from page 6, where
    // the move back to page 1 can be seen.
    int expert;
};

// Each state that keeps the page follows one that chose a page.
const std::vector<page_case> page_cases = {
    {calibration_state::idle_environment, 0, 0},
    {calibration_state::idle, -1, -1},
    {calibration_state::idle_laser_align_0, 1, 1},
    {calibration_state::idle_laser_align_1, 4, 1},
    {calibration_state::idle_thermal_tune, 2, 2},
    {calibration_state::running_thermal_tune, -1, -1},
    {calibration_state::idle_take_picture, 3, 3},
    {calibration_state::running_take_picture, -1, -1},
    {calibration_state::idle_stage_move, 5, 4},
    {calibration_state::idle_comp_dc, 6, 5},
    {calibration_state::running_comp_dc, -1, -1},
    {calibration_state::idle_deflection_sens_calib, 7, 6},
    {calibration_state::running_deflection_sens_calib, -1, -1},
    {calibration_state::idle_laser_align_1, 4, 1},
};

// Sends each state straight through the workflow's signal from a worker thread, without moving the
// workflow itself. The page can thus be checked for states that would otherwise need a real run.
template <class Wizard>
void check_pages_follow_states(Wizard& wizard, wf::cantilever_calibration_workflow& workflow, bool simple) {
    const auto steps = display_steps(wizard);
    auto state_signal = workflow.signals_pi().on_state_changed;
    for (const auto& c : page_cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        const int wanted = simple ? c.simple : c.expert;
        workflow_wizard_step_qt* before = wizard.current_step();
        ozu_test::run_on_worker([&] { state_signal.target().emit(c.state); });
        if (wanted >= 0) {
            EXPECT_TRUE(ozu_test::process_events_until([&] {
                return wizard.current_step() == steps[static_cast<std::size_t>(wanted)];
            })) << "on page "
                << wizard.current_step()->title();
        } else {
            // There is no change to wait for here, so whatever the report posted is run first and
            // the page is then compared with the one before it.
            ozu_test::process_pending_events();
            EXPECT_EQ(wizard.current_step(), before);
        }
    }
}

TEST_F(CantileverWizardTest, TheWorkflowsStateChoosesThePageFromAnyThread) {
    ASSERT_NO_FATAL_FAILURE(start_session());
    {
        SCOPED_TRACE("simple");
        auto& wizard = make_wizard<workflow_wizard_cantilever_calibration_qt>();
        check_pages_follow_states(wizard, calibration(), true);
    }
    // A fresh window for the other wizard: only one follows the workflow.
    window_.reset();
    fixture_.reset();
    ASSERT_NO_FATAL_FAILURE(start_session());
    {
        SCOPED_TRACE("expert");
        auto& wizard = make_wizard<workflow_wizard_cantilever_calibration_expert_qt>();
        check_pages_follow_states(wizard, calibration(), false);
    }
}

// --- init --------------------------------------------------------------------------

const std::vector<std::string> simple_descriptions = {
    "Please, select the cantilever, the surrounding medium and its temperature.\nPress 'Next' to continue.",
    "Your VexaAFM scanhead comes with four holes in its top cover that provide access to alignment screws that "
    "change different aspects of the laser beam\xE2\x80\x99s optical pathway. Only very little force is needed to "
    "rotate the screws.\nPress 'Next' to continue.",
    "The spring constant is derived by applying the Sader method to thermal tune noise data. Please press 'Start' "
    "to commence with the procedure. When you're satisfied with the spring constant value stop the procedure and "
    "hit 'Use Spring Constant'.\nPress 'Next' to continue.",
    "Click on 'Take Picture' to capture the current overview camera image as a reference image for setting "
    "measurement locations.\nPress 'Next' to continue.",
    "Your VexaAFM scan head comes with four holes in its top cover that provide access to alignment screws that "
    "change different aspects of the laser beam\xE2\x80\x99s optical pathway. Only very little force is needed to "
    "rotate the screws.\nPress 'Next' to continue.",
    "Please move the reference sample under the cantilever by using the stage control buttons below.\nPress 'Next' "
    "to continue.",
    "",
    "The Deflection calibration wizard uses spectroscopy measurements on a hard sample to automatically calibrate "
    "the deflection sensitivity of the cantilever \nPress 'Next' to continue.",
};

// The simple wizard's texts end by telling the operator to press Next, which these leave out
// because the expert wizard hides its navigation buttons. The apostrophe is written as UTF-8
// bytes; a hexadecimal escape runs on as long as hexadecimal digits follow, so a text continuing
// with a letter from a to f would have to be split there.
const std::vector<std::string> expert_descriptions = {
    "Please select the cantilever, the surrounding medium and its temperature.",
    "The VexaAFM scan head comes with 4 holes in its top cover that provide access to alignment screws that change "
    "different aspects of the laser beam\xE2\x80\x99s optical pathway. Only very little force is needed to rotate "
    "the screws.",
    "Spring Constant is derived by applying the Sader method to thermal tune noise data. Please press 'Start' to "
    "commence with the procedure. If you're happy with the Spring Constant value stop the procedure and hit 'Use "
    "Spring Constant'.",
    "Click on 'Take Picture' to capture the current overview camera image as a reference image for setting "
    "measurement locations.",
    "Please move the reference sample under the cantilever by using the stage control buttons below.",
    "",
    "Please mount the preferred reference sample to calibrate the deflection sensitivity. Then place the scanhead "
    "carefully into its measurement position. Click 'Start' to run automatic force spectroscopy measurements to "
    "determine the deflection sensitivity.",
};

// The position is the display index, matching the descriptions and the page table. Laser Alignment
// appears twice, at 1 and 4, because the simple wizard visits it before the thermal tune and again
// before the stage is moved.
const std::vector<std::string> simple_titles = {
    "Cantilever Environment", "Laser Alignment", "Spring Constant by Thermal Tune",    "Experiment Picture",
    "Laser Alignment",        "Stage Control",   "Deflection Cross-Talk Compensation", "Deflection Sensitivity"};

const std::vector<std::string> expert_titles = {
    "Cantilever Environment", "Laser Alignment", "Spring Constant by Thermal Tune",
    "Experiment Picture",     "Stage Control",   "Deflection Cross-Talk Compensation",
    "Deflection Sensitivity"};

// The wizard comes in as a callback and not ready made, so that the medium can be watched and the
// workflow's idle state confirmed before init() runs.
template <class Wizard>
void check_init(CantileverWizardTest& test, wf::cantilever_calibration_workflow& workflow, bool simple,
                const std::function<Wizard&()>& make) {
    using access = workflow_wizard_cantilever_calibration_test_access;
    auto& medium = workflow.cantilever_environment().properties().medium_;
    // Liquid, so that the announcement cannot be the default.
    medium.set_value(kelvora::kvostd::util::measurement_medium::liquid, true);
    // Collects every announcement during make(). Comparing the whole list with a single liquid
    // entry proves both that the medium was announced although it had not changed and that this
    // happened once.
    std::vector<kelvora::kvostd::util::measurement_medium> announced;
    auto watch = medium.value_changed().connect(
        [&announced](kelvora::kvostd::util::measurement_medium m) { announced.push_back(m); });
    ASSERT_EQ(workflow.status(), calibration_state::idle);

    Wizard& wizard = make();
    watch.disconnect();
    EXPECT_EQ(announced, std::vector<kelvora::kvostd::util::measurement_medium>{
                             kelvora::kvostd::util::measurement_medium::liquid});
    EXPECT_EQ(access::workflow(wizard), &workflow);
    // The state and the cantilever type.
    EXPECT_EQ(access::connections(wizard), 2u);

    const std::vector<workflow_wizard_step_qt*> steps = display_steps(wizard);
    const auto& titles = simple ? simple_titles : expert_titles;
    const auto& descriptions = simple ? simple_descriptions : expert_descriptions;
    // Both counts are fatal checks, since the loop below uses one index for the steps, the titles
    // and the descriptions.
    ASSERT_EQ(wizard.step_count(), titles.size());
    ASSERT_EQ(steps.size(), titles.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wizard.index_of(steps[i]), i);
        EXPECT_EQ(steps[i]->title(), titles[i]);
        EXPECT_EQ(steps[i]->description(), descriptions[i]);
        // Icons in the expert wizard's step bar only.
        QPushButton* bar_button = test.step_bar_button_of(steps[i]);
        ASSERT_NE(bar_button, nullptr);
        EXPECT_EQ(!bar_button->icon().isNull(), !simple);
    }
    if (simple) {
        // Two pages of one class, one object each.
        EXPECT_NE(steps[1], steps[4]);
        // Started at the environment, whose page is current at once.
        EXPECT_EQ(workflow.status(), calibration_state::idle_environment);
        EXPECT_TRUE(wizard.has_current_step());
    } else {
        // Nothing moves until the operator clicks a step.
        EXPECT_EQ(workflow.status(), calibration_state::idle);
        EXPECT_FALSE(wizard.has_current_step());
    }
    // Holds for both wizards: current_step() gives the first step even while has_current_step() is
    // still false, as in the expert wizard. Code that needs to know whether a step was really
    // chosen has to ask the latter.
    EXPECT_EQ(wizard.current_step(), steps[0]);
    ASSERT_TRUE(ozu_test::show_and_activate(*test.window()));
    ozu_test::process_pending_events();
    // A part that does not exist counts as not shown. Each of the two names checked next is
    // expected to be shown in one wizard and not in the other, so a misspelt name fails for one of
    // them. The template keyword is needed because the wizard's type depends on the template
    // parameter.
    const auto shown = [&](const char* name) {
        auto* part = wizard.template findChild<QWidget*>(QString::fromLatin1(name));
        return part != nullptr && part->isVisible();
    };
    EXPECT_EQ(shown("qwidget_step_access_"), !simple);
    EXPECT_EQ(shown("qwidget_wizard_controls_"), simple);
    if (simple) {
        // The first page: Next only.
        EXPECT_TRUE(shown("qpush_button_next_"));
        EXPECT_FALSE(shown("qpush_button_previous_"));
        EXPECT_FALSE(shown("qpush_button_cancel_"));
    }
    // The description shows under the step's title.
    auto* description = wizard.template findChild<QLabel*>(QStringLiteral("qlabel_step_description_"));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text().toStdString(), descriptions[0]);
}

TEST_F(CantileverWizardTest, InitAddsTheStepsInDisplayOrderAndAnnouncesTheMediumOnce) {
    ASSERT_NO_FATAL_FAILURE(start_session());
    {
        SCOPED_TRACE("simple");
        // The wizard type is given explicitly because it cannot be deduced from a lambda passed as
        // std::function. The lambda's reference return type matters as well: without it the lambda
        // would try to return the wizard by value, and a QWidget cannot be copied.
        check_init<workflow_wizard_cantilever_calibration_qt>(
            *this, calibration(), true, [&]() -> workflow_wizard_cantilever_calibration_qt& {
                return make_wizard<workflow_wizard_cantilever_calibration_qt>();
            });
    }
    window_.reset();
    fixture_.reset();
    ASSERT_NO_FATAL_FAILURE(start_session());
    {
        SCOPED_TRACE("expert");
        check_init<workflow_wizard_cantilever_calibration_expert_qt>(
            *this, calibration(), false, [&]() -> workflow_wizard_cantilever_calibration_expert_qt& {
                return make_wizard<workflow_wizard_cantilever_calibration_expert_qt>();
            });
    }
}

// --- Cantilever type --------------------------------------------------------------

template <class Wizard>
void check_cantilever_choices(CantileverWizardTest& t) {
    // Follows one chain for each way of choosing a cantilever: at init, in the form and from
    // another thread. Each time a measured spring constant is valid beforehand, and the choice
    // must replace it with the nominal one everywhere and withdraw it from use.
    auto& thermal = t.thermal_tune();
    auto& results = thermal.results();
    auto& environment = t.calibration().cantilever_environment();
    const auto& list = environment.cantilever_type();
    // Three entries are needed because the choice from the worker takes the third. The first one
    // is already selected by the hardware set-up, which the next check confirms.
    ASSERT_GE(list.size(), 3u);
    ASSERT_EQ(environment.properties().cantilever_type_.get_value().name, list[0].name);
    // A result measured before the wizard: valid.
    results.spring_constant_sader_.set_value(0.5, true);
    ASSERT_EQ(results.result_quality_.get_value(), thermal_quality::valid);

    Wizard& wizard = t.template make_wizard<Wizard>();
    const std::vector<workflow_wizard_step_qt*> steps = display_steps(wizard);
    QPushButton* use = CantileverWizardTest::page_button(*steps[2], "pushButton_use_spring_constant_");
    ASSERT_NE(use, nullptr);
    auto* choice = steps[0]->widget()->findChild<QComboBox*>(QStringLiteral("qcombo_box_cantilever_"));
    ASSERT_NE(choice, nullptr);
    // The nominal spring constant on the instrument and in both results, the
    // result discarded.
    const auto holds_nominal_of = [&](const kelvora::kvostd::controller::cantilever_type& chosen) {
        // Compared without waiting, so the choice has to be carried through to the instrument and
        // both results before the call that made it returns. The nominal value goes into the
        // measured result too, which is why the quality, and not the number, tells that there is
        // no measurement.
        const double k = chosen.spring_constant_;
        EXPECT_GT(k, 0.0);
        EXPECT_DOUBLE_EQ(t.instrument_spring_constant(), k);
        EXPECT_DOUBLE_EQ(results.spring_constant_sader_.get_value(), k);
        EXPECT_DOUBLE_EQ(results.nominal_spring_constant_.get_value(), k);
        EXPECT_EQ(results.result_quality_.get_value(), thermal_quality::none);
        EXPECT_FALSE(thermal.calibrated());
    };
    // Neither the form nor the thermal tune page offers the discarded result.
    const auto nothing_to_use = [&] {
        // Waited for, unlike the values above, because the button and the step's Next state are
        // brought up to date through the event loop.
        return ozu_test::process_events_until([&] { return !use->isEnabled() && !steps[2]->next_button_enabled(); });
    };
    {
        SCOPED_TRACE("at init");
        holds_nominal_of(list[0]);
        EXPECT_TRUE(nothing_to_use());
    }
    // In the form, each other entry and the first again.
    std::vector<std::size_t> order;
    // With three entries the order is 1, 2, 0. Each differs from the one selected before it, which
    // matters because a combo box does not report a change when its current index is set again.
    for (std::size_t i = 1; i < list.size(); ++i) order.push_back(i);
    order.push_back(0);
    double measured = 0.3;
    for (const std::size_t i : order) {
        SCOPED_TRACE(list[i].name);
        // A new value each time, 0.4, then 0.5 and so on, makes the result valid again after the
        // previous choice discarded it. The page must offer it before the next choice is made, or
        // the disabled button afterwards would prove nothing.
        measured += 0.1;
        results.spring_constant_sader_.set_value(measured, true);
        ASSERT_TRUE(
            ozu_test::process_events_until([&] { return use->isEnabled() && steps[2]->next_button_enabled(); }));
        choice->setCurrentIndex(static_cast<int>(i));
        holds_nominal_of(list[i]);
        EXPECT_TRUE(nothing_to_use());
    }
    // A choice made on another thread is applied there, before that thread
    // goes on: nothing is handed to the GUI thread.
    {
        SCOPED_TRACE("from a worker");
        results.spring_constant_sader_.set_value(0.9, true);
        // The form ended on the first entry, so the third is a real change. The values are
        // compared before any events are processed on the GUI thread.
        ozu_test::run_on_worker([&] { environment.properties().cantilever_type_.set_value(list[2], true); });
        holds_nominal_of(list[2]);
        EXPECT_TRUE(nothing_to_use());
    }
}

TEST_F(CantileverWizardTest, EachChoiceOfACantileverPutsItsNominalSpringConstantOnTheInstrument) {
    ASSERT_NO_FATAL_FAILURE(start_session());
    {
        SCOPED_TRACE("simple");
        check_cantilever_choices<workflow_wizard_cantilever_calibration_qt>(*this);
    }
    window_.reset();
    fixture_.reset();
    ASSERT_NO_FATAL_FAILURE(start_session());
    {
        SCOPED_TRACE("expert");
        check_cantilever_choices<workflow_wizard_cantilever_calibration_expert_qt>(*this);
    }
}

// --- Expert step bar -------------------------------------------------------------

TEST_F(CantileverWizardTest, TheExpertStepBarSendsTheWorkflowToTheClickedStep) {
    // Program time runs only twice as fast: the thermal tune's report of a
    // stopped run must come before its next start.
    ASSERT_NO_FATAL_FAILURE(start_session(2.0));
    // The step bar alone: no information widget beside it.
    auto& wizard = make_wizard<workflow_wizard_cantilever_calibration_expert_qt>(false);
    const auto steps = display_steps(wizard);
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    // The marks and the page follow the workflow.
    const auto shows = [&](std::size_t index, calibration_state status) -> ::testing::AssertionResult {
        // Page and status are awaited together, as the page follows the status through the event
        // loop. After the remaining events have run, exactly one button of the bar may be checked,
        // that of the expected step, and this is examined even when the wait failed.
        const bool reached = ozu_test::process_events_until(
            [&] { return wizard.current_step() == steps[index] && calibration().status() == status; });
        ozu_test::process_pending_events();
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (step_bar_button_of(steps[i])->isChecked() != (i == index))
                return ::testing::AssertionFailure() << "button " << i << " checked wrongly";
        if (!reached)
            return ::testing::AssertionFailure()
                   << "on " << wizard.current_step()->title() << ", state " << static_cast<int>(calibration().status());
        return ::testing::AssertionSuccess();
    };

    struct click_case {
        std::size_t step;
        calibration_state status;
    };
    // Starts at step 2 because current_step() gives step 0 before anything has been chosen, so a
    // click on 0 could not be told from no effect by the page. The walk then reaches all seven
    // steps and comes back to the thermal tune that the run below needs.
    const click_case clicks[] = {
        {2, calibration_state::idle_thermal_tune},
        {0, calibration_state::idle_environment},
        {1, calibration_state::idle_laser_align_0},
        {3, calibration_state::idle_take_picture},
        {4, calibration_state::idle_stage_move},
        {5, calibration_state::idle_comp_dc},
        {6, calibration_state::idle_deflection_sens_calib},
        {2, calibration_state::idle_thermal_tune},
        // The current step's own button: there already, nothing changes.
        {2, calibration_state::idle_thermal_tune},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(steps[c.step]->title());
        ASSERT_NO_FATAL_FAILURE(click(step_bar_button_of(steps[c.step])));
        ASSERT_TRUE(shows(c.step, c.status));
    }

    // A thermal tune run locks its step: the other buttons are disabled.
    auto stopped = std::make_shared<std::atomic<int>>(0);
    // The callback shares ownership of the counter, since this test does not end the connection
    // and a late report may still arrive after its locals are gone.
    kelvora::my_ozu::application::my_ozu_workflow_manager_test_access::com(fixture_->manager())
        .thermal_tune()
        .connect_stopped([stopped] { ++*stopped; });
    std::atomic<int> spectra{0};
    tolvo::sigslot_scoped_connections watch;
    watch.add(thermal_tune().signals_pi().on_spectrum.connect(
        [&](const std::vector<double>&, const std::vector<double>&) { ++spectra; }));
    QPushButton* control = page_button(*steps[2], "pushButton_control_");
    ASSERT_NO_FATAL_FAILURE(click(control));
    // Three signs of one start, reached in separate steps: the workflow's status, the page
    // refusing to be left and the bar acting on that. All are awaited before the single buttons
    // are looked at.
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return calibration().status() == calibration_state::running_thermal_tune && !steps[2]->can_leave() &&
               !step_bar_button_of(steps[0])->isEnabled();
    }));
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(step_bar_button_of(steps[i])->isEnabled(), i == 2) << i;
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return thermal_tune().results().result_quality_.get_value() == thermal_quality::valid && spectra >= 8; },
        std::chrono::seconds(30)));
    // Read before the stop is requested, so that a higher count afterwards belongs to this stop.
    // The workflow being idle is not enough, because the controller's report may come later and
    // would then fall into the next run.
    const int reports = *stopped;
    ASSERT_NO_FATAL_FAILURE(click(control));
    ASSERT_TRUE(ozu_test::eventually([&] { return thermal_tune().idle() && *stopped > reports; }));
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return calibration().status() == calibration_state::idle_thermal_tune && steps[2]->can_leave() &&
               step_bar_button_of(steps[0])->isEnabled();
    }));
    ASSERT_TRUE(shows(2, calibration_state::idle_thermal_tune));
    {
        const QImage picture =
            ozu_test::save_picture(wizard, "workflow_wizard_cantilever_calibration_expert_qt_thermal");
        EXPECT_TRUE(ozu_test::shows_something(picture, wizard));
    }

    // A thermal tune started from elsewhere while the picture page shows
    // makes that step run, though the page locks nothing: a click elsewhere
    // is refused, the page and its mark stay.
    ASSERT_NO_FATAL_FAILURE(click(step_bar_button_of(steps[3])));
    ASSERT_TRUE(shows(3, calibration_state::idle_take_picture));
    // Both counters are noted before the run starts: the spectra to see that this run delivers,
    // the stop reports to recognise its own end.
    const int before_run = *stopped;
    const int spectra_before = spectra;
    thermal_tune().start();
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return calibration().status() == calibration_state::running_take_picture; }));
    // Under way at the controller, so that its stop report follows the abort.
    ASSERT_TRUE(ozu_test::eventually([&] { return spectra > spectra_before; }));
    // click() waits for an enabled button, so passing it shows that the bar does not lock here. It
    // is the workflow that refuses to move while the step runs, and the status stays at
    // running_take_picture.
    ASSERT_NO_FATAL_FAILURE(click(step_bar_button_of(steps[6])));
    EXPECT_TRUE(shows(3, calibration_state::running_take_picture));
    thermal_tune().abort();
    ASSERT_TRUE(ozu_test::eventually([&] { return thermal_tune().idle() && *stopped > before_run; }));
    EXPECT_TRUE(shows(3, calibration_state::idle_take_picture));
}

// --- The simple wizard's whole pass --------------------------------------------------

TEST_F(CantileverWizardTest, TheSimpleWizardLeadsThroughTheWholeCalibrationByItsButtons) {
    // The picture waits for the camera's frames within a bound of program
    // time, and the frames are drawn in real time: program time runs only
    // twice as fast here.
    ASSERT_NO_FATAL_FAILURE(start_session(2.0));
    using category = kelvora::kvostd::camera::camera_device_category;
    ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->video_stream()->is_camera_available(5); },
                                               std::chrono::seconds(20)));
    area_->show_overview_camera();
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            const auto shown = area_->current_camera();
            return shown && shown.category() == category::overview && !shown.last_frame().empty();
        },
        std::chrono::seconds(20)));
    kelvora::kvostd::camera::camera_device camera = area_->current_camera();
    // The lens has to be selected before the maps are added below, since they are stored under the
    // uid of the lens that is current at that moment.
    camera.add_lens(kelvora::kvostd::camera::lens::create("5x", camera.category()));
    camera.select_lens("5x");
    // What the lens/stage and cantilever/stage correlations would have
    // stored.
    auto& coordinates =
        kelvora::my_ozu::application::my_ozu_workflow_manager_test_access::coordinates(fixture_->manager());
    ozu_test::add_overview_maps(coordinates, camera.current_lens().uid(), kelvora::kvostd::core::stage_setup_system_key,
                                6e-3);
    coordinates.position_for(kelvora::kvostd::core::cantilever_element_key,
                             kelvora::kvostd::core::stage_setup_system_key, {0.0, 0.0});

    auto& wizard = make_wizard<workflow_wizard_cantilever_calibration_qt>();
    const auto steps = display_steps(wizard);
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    // Waits for the page and the status together, for up to 30 seconds of real time. On failure it
    // names where the wizard really stands, which matters in a long sequence where each part
    // relies on the one before.
    const auto on_page = [&](std::size_t index, calibration_state status) -> ::testing::AssertionResult {
        if (ozu_test::process_events_until(
                [&] { return wizard.current_step() == steps[index] && calibration().status() == status; },
                std::chrono::seconds(30)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "on " << wizard.current_step()->title() << ", state " << static_cast<int>(calibration().status());
    };
    // The frame has one Next button for all pages, so this pointer holds for the whole pass.
    // Whether it is visible or enabled is decided by the page that is current.
    QPushButton* next = frame_button("qpush_button_next_");

    // Cantilever and medium: Next only.
    ASSERT_TRUE(on_page(0, calibration_state::idle_environment));
    EXPECT_TRUE(next->isVisible());
    EXPECT_FALSE(frame_button("qpush_button_previous_")->isVisible());
    EXPECT_FALSE(frame_button("qpush_button_cancel_")->isVisible());
    ASSERT_NO_FATAL_FAILURE(click(next));

    // Laser alignment, the first time.
    ASSERT_TRUE(on_page(1, calibration_state::idle_laser_align_0));
    EXPECT_TRUE(frame_button("qpush_button_previous_")->isVisible());
    EXPECT_TRUE(frame_button("qpush_button_cancel_")->isVisible());
    {
        const QImage picture = ozu_test::save_picture(wizard, "workflow_wizard_cantilever_calibration_qt_laser");
        EXPECT_TRUE(ozu_test::shows_something(picture, wizard));
    }
    ASSERT_NO_FATAL_FAILURE(click(next));

    // Thermal tune: Next once a run has a result.
    ASSERT_TRUE(on_page(2, calibration_state::idle_thermal_tune));
    // No run has given a result in this session yet, so the page holds Next back. The click after
    // the run waits until the button has become enabled.
    EXPECT_FALSE(next->isEnabled());
    std::atomic<int> spectra{0};
    tolvo::sigslot_scoped_connections watch;
    watch.add(thermal_tune().signals_pi().on_spectrum.connect(
        [&](const std::vector<double>&, const std::vector<double>&) { ++spectra; }));
    QPushButton* control = page_button(*steps[2], "pushButton_control_");
    ASSERT_NO_FATAL_FAILURE(click(control));
    // The running status is part of the condition because the same button starts and stops the
    // run. The second click must find a run under way, or it would start one.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return calibration().status() == calibration_state::running_thermal_tune &&
                   thermal_tune().results().result_quality_.get_value() == thermal_quality::valid && spectra >= 8;
        },
        std::chrono::seconds(30)));
    // Stops the run, and the result measured so far remains. It is accepted within 0.016 of the
    // simulated value, that is from 0.064 to 0.096 N/m.
    ASSERT_NO_FATAL_FAILURE(click(control));
    ASSERT_TRUE(on_page(2, calibration_state::idle_thermal_tune));
    // The simulated cantilever: 0.08 N/m.
    EXPECT_NEAR(thermal_tune().results().spring_constant_sader_.get_value(), 0.08, 0.016);
    ASSERT_NO_FATAL_FAILURE(click(next));

    // The experiment picture from the overview camera.
    ASSERT_TRUE(on_page(3, calibration_state::idle_take_picture));
    area_->show_overview_camera();
    // There must be no picture yet, so that the one found below can only come from the click on
    // this page.
    ASSERT_FALSE(camera_stage().experiment_picture());
    {
        // The picture waits for the camera's frames within a bound of
        // program time.
        const ozu_test::frame_wait_pace pace(*fixture_->instrument()->time);
        ASSERT_NO_FATAL_FAILURE(click(page_button(*steps[3], "qpush_button_take_picture_")));
        ASSERT_TRUE(ozu_test::process_events_until([&] { return camera_stage().experiment_picture() != nullptr; },
                                                   std::chrono::seconds(30)));
    }
    ASSERT_TRUE(on_page(3, calibration_state::idle_take_picture));
    ASSERT_NO_FATAL_FAILURE(click(next));

    // Laser alignment again, then the stage.
    ASSERT_TRUE(on_page(4, calibration_state::idle_laser_align_1));
    ASSERT_NO_FATAL_FAILURE(click(next));
    ASSERT_TRUE(on_page(5, calibration_state::idle_stage_move));
    ASSERT_NO_FATAL_FAILURE(click(next));

    // Cross-talk: Next runs the compensation and stays; then it passes.
    ASSERT_TRUE(on_page(6, calibration_state::idle_comp_dc));
    auto& compensation = calibration().comp_dc();
    // The meaning of Next depends on this. Uncalibrated, the page uses it to start the
    // compensation and stays; the second click finds the compensation calibrated and goes on.
    // Between the two the test waits until Next is enabled again, so that the second click does
    // not fall into the run.
    ASSERT_FALSE(compensation.calibrated());
    ASSERT_NO_FATAL_FAILURE(click(next));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return compensation.idle() && compensation.calibrated() && next->isEnabled(); },
        std::chrono::seconds(30)));
    ASSERT_TRUE(on_page(6, calibration_state::idle_comp_dc));
    ASSERT_NO_FATAL_FAILURE(click(next));

    // Deflection sensitivity: a run, its result used, and Next completes.
    ASSERT_TRUE(on_page(7, calibration_state::idle_deflection_sens_calib));
    auto& deflection = calibration().deflection_sensitivity();
    ASSERT_NO_FATAL_FAILURE(click(page_button(*steps[7], "qpush_button_start_")));
    // An idle workflow alone would also match the moment before the run has begun. The positive
    // average deflection shows that a run has produced a result.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return calibration().status() == calibration_state::idle_deflection_sens_calib && deflection.idle() &&
                   deflection.properties().deflection_sensitivity_result_.average_deflection.get_value() > 0.0;
        },
        std::chrono::seconds(120)));
    // The result is taken over before Next, which then completes the calibration: the workflow
    // returns to the environment step and reports itself calibrated.
    ASSERT_NO_FATAL_FAILURE(click(page_button(*steps[7], "qpush_button_use_results_")));
    ASSERT_NO_FATAL_FAILURE(click(next));
    EXPECT_TRUE(on_page(0, calibration_state::idle_environment));
    EXPECT_TRUE(calibration().calibrated());
}

// --- Teardown ---------------------------------------------------------------------

TEST_F(CantileverWizardTest, EitherWizardDestroyedWhileTheWorkflowReportsIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(start_session());
    auto& environment = calibration().cantilever_environment();
    const auto list = environment.cantilever_type();
    // The reporter alternates between two entries, so each round after the first really changes
    // the cantilever type and sets off the whole handling of a choice.
    ASSERT_GE(list.size(), 2u);
    auto state_signal = calibration().signals_pi().on_state_changed;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // Each round hands work to the GUI thread; a few rounds ahead of it at
    // most, so that its queue cannot grow without end.
    auto taken_in = std::make_shared<std::atomic<int>>(0);
    // Reports states and cantilever types without pause from its own thread while wizards come and
    // go. The counter is captured as a shared pointer of its own, because tasks already queued for
    // the GUI thread use it and may run after this thread has ended.
    std::thread reporter([&, taken_in] {
        for (std::size_t i = 0; !stop.load(); ++i) {
            state_signal.target().emit(page_cases[i % page_cases.size()].state);
            environment.properties().cantilever_type_.set_value(list[i % 2], true);
            ++rounds;
            // Queued behind the round's other work, this task shows that the GUI thread has got
            // that far. The reporter goes on while it is at most three rounds ahead, so no more
            // than four are outstanding. The wait also watches the stop flag, since the GUI thread
            // takes in nothing while it is joining this thread.
            kelvora::kvostd::util::run_in_ui_thread([taken_in] { ++*taken_in; });
            while (!stop.load() && rounds.load() - taken_in->load() > 3) std::this_thread::yield();
        }
    });
    for (int made = 0; made < 8; ++made) {
        SCOPED_TRACE(made);
        // Even passes make the simple wizard and odd ones the expert wizard. The cast gives the
        // conditional expression a common type, as the two pointer types are not related by
        // conversion to each other.
        QWidget* wizard = made % 2 == 0
                              ? static_cast<QWidget*>(&make_wizard<workflow_wizard_cantilever_calibration_qt>())
                              : &make_wizard<workflow_wizard_cantilever_calibration_expert_qt>();
        const int seen = rounds.load();
        // The reporter can be at most four rounds ahead, so a fifth new round proves that the GUI
        // thread has worked through at least one round with this wizard in place.
        EXPECT_TRUE(ozu_test::process_events_until([&] { return rounds.load() > seen + 4; }));
        // As the main window does: the image area back before the wizard
        // goes, since a laser page may hold it.
        main_area_->layout()->addWidget(area_);
        // Cleared before the deletion, because the button helpers search through this pointer.
        // Deleting a widget also takes it out of its parent, so the window does not delete it a
        // second time.
        wizard_ = nullptr;
        delete wizard;
        // Runs what was posted for the wizard before it went, while the reporter keeps adding
        // more.
        ozu_test::process_pending_events();
    }
    // The flag is set before the join, as a reporter waiting for the GUI thread would otherwise
    // not come out of its loop.
    stop = true;
    reporter.join();
    EXPECT_GE(rounds.load(), 8);
}

}  // namespace
