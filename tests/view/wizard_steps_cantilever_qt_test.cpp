// The steps of the cantilever calibration wizards that drive the environment,
// the laser alignment, the cross-talk compensation and the thermal tune,
// each in an in-test wizard on the wizard frame beside a main area that
// shows the step's information widget, over a new session on the simulated
// instrument (time 50 times faster than the wall clock). The workflows are
// the session's own.
//
// The compensation's calibration ends after two simulated seconds; a case
// that needs it running holds it there by having the controller answer
// "still running" until the case lets go.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvoqt/spm/form_pictures.h"
#include "kvoqt/spm/widget_information_laser_aligement_qt.h"
#include "kvoqt/spm/widget_thermal_tune_graph_qt.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/controller.h"
#include "support/eventually.h"
#include "support/log_watch.h"
#include "support/qt_harness.h"
#include "view/session_fixture.h"
#include "view/wizard_window.h"
#include "view/widget_image_area_controls_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_video_stream_qt.h"
#include "view/widget_wizard_step_button_qt.h"
#include "view/wizard_step_cantilever_environment_qt.h"
#include "view/wizard_step_comp_dc_z_expert_qt.h"
#include "view/wizard_step_comp_dc_z_qt.h"
#include "view/wizard_step_laser_alignment_qt.h"
#include "view/wizard_step_thermal_tune_qt.h"
#include "view/workflow_manager_test_access.h"
#include "view/workflow_wizard_qt.h"

namespace {

namespace wf = kelvora::kvostd::workflow;
namespace sim = kelvora::simulator::instrument;
using kelvora::kvoqt::ui::workflow_wizard_step_qt;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::widget_still_image_qt;
using kelvora::my_ozu::view::widget_wizard_step_button_qt;
using kelvora::my_ozu::view::wizard_step_cantilever_environment_qt;
using kelvora::my_ozu::view::wizard_step_comp_dc_z_expert_qt;
using kelvora::my_ozu::view::wizard_step_comp_dc_z_qt;
using kelvora::my_ozu::view::wizard_step_laser_alignment_qt;
using kelvora::my_ozu::view::wizard_step_thermal_tune_qt;
using kelvora::my_ozu::view::workflow_wizard_qt;
using cantilever_wizard_state = wf::cantilever_calibration_workflow_common::state;
using thermal_step_quality = wf::thermal_tune_workflow_common::result_quality;

constexpr const char* cantilever_steps_icon = ":/my_ozu/rc/my_ozu/laser_align_28_orange.png";

// Next, Back and Cancel as a step reports them (0 hidden, 1 shown and
// disabled, 2 shown and enabled), and its exit lock.
struct cantilever_step_buttons {
    int next;
    int back;
    int cancel;
    bool exit_locked;
    bool operator==(const cantilever_step_buttons& other) const {
        return next == other.next && back == other.back && cancel == other.cancel && exit_locked == other.exit_locked;
    }
};

std::ostream& operator<<(std::ostream& out, const cantilever_step_buttons& b) {
    return out << "next " << b.next << ", back " << b.back << ", cancel " << b.cancel
               << (b.exit_locked ? ", exit-locked" : "");
}

cantilever_step_buttons cantilever_buttons_of(const workflow_wizard_step_qt& step) {
    const auto state = [](bool visible, bool enabled) { return visible ? (enabled ? 2 : 1) : 0; };
    return {state(step.next_button_visible(), step.next_button_enabled()),
            state(step.back_button_visible(), step.back_button_enabled()),
            state(step.cancel_button_visible(), step.cancel_button_enabled()), !step.can_leave()};
}

// A page on either side of the step under test.
class cantilever_filler_step : public workflow_wizard_step_qt {
public:
    explicit cantilever_filler_step(std::string title) : title_(std::move(title)), page_(std::make_unique<QLabel>()) {
        page_->setText(QString::fromStdString("The page of " + title_));
    }

protected:
    QWidget* do_widget() override { return page_.get(); }
    QWidget* do_information_widget() override { return nullptr; }
    const std::string& do_title() const override { return title_; }

private:
    std::string title_;
    std::unique_ptr<QLabel> page_;
};

// The frame's Next, Back and Cancel.
enum class wizard_button { next, back, cancel };

// A wizard of the step under test between "Before" and "After" (or first,
// before "After"), owning its steps as every real wizard does, so that they
// go before the frame. It moves by Next, Back and Cancel, or shows its step
// bar.
class cantilever_test_wizard : public workflow_wizard_qt {
public:
    cantilever_test_wizard(std::unique_ptr<workflow_wizard_step_qt> under_test, bool first, bool step_bar)
        : workflow_wizard_qt("Cantilever Calibration", nullptr), step_bar_(step_bar) {
        if (!first) steps_.push_back(std::make_unique<cantilever_filler_step>("Before"));
        steps_.push_back(std::move(under_test));
        steps_.push_back(std::make_unique<cantilever_filler_step>("After"));
        for (auto& step : steps_) add_step(step.get(), cantilever_steps_icon);
        do_on_initialized();
    }
    ~cantilever_test_wizard() override { steps_.clear(); }

    workflow_wizard_step_qt* step_titled(const std::string& title) const {
        for (const auto& step : steps_)
            if (step->title() == title) return step.get();
        return nullptr;
    }
    std::string current_title() { return current_step() != nullptr ? current_step()->title() : ""; }
    void press(wizard_button button) {
        switch (button) {
            case wizard_button::next:
                go_next();
                break;
            case wizard_button::back:
                go_back();
                break;
            case wizard_button::cancel:
                cancel();
                break;
        }
    }
    int cancels() const { return cancels_; }

protected:
    bool do_hide_step_bar() override { return !step_bar_; }
    void do_on_wizard_cancel() override { ++cancels_; }

private:
    bool step_bar_;
    int cancels_ = 0;
    std::vector<std::unique_ptr<workflow_wizard_step_qt>> steps_;
};

// Counts the step's changed signals (GUI thread).
class cantilever_step_changes {
public:
    explicit cantilever_step_changes(workflow_wizard_step_qt& step) {
        connection_.add(step.changed_signal().connect([this] { ++count_; }));
    }
    int count() const { return count_; }

private:
    std::atomic<int> count_{0};
    tolvo::sigslot_scoped_connections connection_;
};

// The compensation's state reports, and those of them that came on the
// thread that made the recorder (the GUI thread).
class compensation_reports {
public:
    explicit compensation_reports(wf::comp_dc_workflow& workflow) : gui_thread_(std::this_thread::get_id()) {
        connection_.add(workflow.signals_pi().state_changed.connect([this](wf::comp_dc_workflow_common::state) {
            ++all_;
            if (std::this_thread::get_id() == gui_thread_) ++on_gui_thread_;
        }));
    }
    int all() const { return all_; }
    int on_gui_thread() const { return on_gui_thread_; }
    int off_gui_thread() const { return all_ - on_gui_thread_; }

private:
    std::thread::id gui_thread_;
    std::atomic<int> all_{0};
    std::atomic<int> on_gui_thread_{0};
    tolvo::sigslot_scoped_connections connection_;
};

// As the workflows report: from a thread of their own.
void cantilever_report_from_worker(const std::function<void()>& report) {
    std::thread worker(report);
    worker.join();
}

// The instrument's cameras less the microscope camera.
std::vector<kelvora::simulator::cameras::world_camera> cantilever_cameras_without_microscope(
    sim::world& world, std::shared_ptr<sim::controller_server> server) {
    auto cameras = kelvora::simulator::cameras::install_default_world_cameras(world, std::move(server));
    // Overview, microscope, top view, side view.
    kelvora::simulator::cameras::device_table::instance().detach(cameras[1].device->description().device_path);
    cameras.erase(cameras.begin() + 1);
    return cameras;
}

class CantileverStepTest : public ozu_test::widget_test {
protected:
    void TearDown() override {
        release_compensation();
        wizard_.reset();
        window_.reset();
        fixture_.reset();
        widget_test::TearDown();
    }

    // A new session with its image area bound as the main window binds it;
    // unless told otherwise, the session's hardware set-up (the motor stage)
    // goes to the workflows as the main window hands it, which selects the
    // first cantilever of the controller's list.
    void start_session(bool hardware_setup = true, ozu_test::session_fixture::camera_installer cameras = {}) {
        end_session();
        fixture_ = std::make_unique<ozu_test::session_fixture>(ozu_test::session_fixture::kind::new_session,
                                                               std::move(cameras));
        auto laid_out = ozu_test::lay_out_wizard_window(*fixture_);
        window_ = std::move(laid_out.window);
        wizard_place_ = laid_out.wizard_place;
        main_area_ = laid_out.main_area;
        area_ = laid_out.area;
        if (hardware_setup)
            fixture_->main_workflow().set_hardware_setup(
                kelvora::kvostd::util::utf8_to_wide(fixture_->data_home().string()), 0);
        window_->resize(1100, 640);
        ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->video_stream()->is_camera_view_ready(); },
                                                   std::chrono::seconds(20)));
    }

    void end_session() {
        wizard_.reset();
        window_.reset();
        fixture_.reset();
    }

    wf::cantilever_calibration_workflow& calibration() { return fixture_->manager().cantilever_calibration(); }
    wf::comp_dc_workflow& compensation() { return calibration().comp_dc(); }
    wf::thermal_tune_workflow& thermal_tune() { return calibration().thermal_tune(); }
    sim::controller_server& server() { return *fixture_->instrument()->server; }

    // The step, initialised by `init`, in a new wizard placed in the window,
    // not yet current.
    template <class Step>
    Step& make_wizard(std::unique_ptr<Step> step, const std::function<void(Step&)>& init, bool first = false,
                      bool step_bar = false) {
        wizard_.reset();
        Step& s = *step;
        init(s);
        wizard_ = std::make_unique<cantilever_test_wizard>(std::move(step), first, step_bar);
        wizard_place_->layout()->addWidget(wizard_.get());
        return s;
    }

    // Makes the step current and shows its information widget in the main
    // area, as the main window does.
    void enter(workflow_wizard_step_qt& step) {
        wizard_->set_current_step(&step);
        QWidget* information = step.information_widget();
        ozu_test::show_in_main_area(*main_area_, information);
        ASSERT_TRUE(ozu_test::show_and_activate(*window_));
        ozu_test::process_pending_events();
    }

    QPushButton* frame_button(const char* name) const {
        return wizard_->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // The step bar's button of the step, as enabled as the frame made it.
    bool step_bar_button_enabled(const std::string& title) const {
        for (auto* b : wizard_->findChildren<widget_wizard_step_button_qt*>())
            if (b->step()->title() == title)
                return b->findChild<QPushButton*>(QStringLiteral("qpush_button_"))->isEnabled();
        ADD_FAILURE() << "no step button for " << title;
        return false;
    }

    // The controller says its calibration still runs until let go; the
    // workflow asks every 500 simulated ms.
    void hold_compensation() {
        QVariantList running;
        running.reserve(100000);
        for (int i = 0; i < 100000; ++i) running.append(true);
        server().faults().script_answers("ScanHead", "IsDeflectionZCompCalibrationRunning", running);
    }
    void release_compensation() {
        if (fixture_ != nullptr) server().faults().clear();
    }
    bool compensation_idle_again() {
        return ozu_test::eventually([&] { return compensation().idle(); });
    }

    void check_environment_step(const std::vector<sim::cantilever_entry>& list, const char* picture);
    void check_laser_step(bool microscope);

    std::unique_ptr<ozu_test::session_fixture> fixture_;
    std::unique_ptr<QWidget> window_;
    QWidget* wizard_place_ = nullptr;
    QWidget* main_area_ = nullptr;
    widget_image_area_qt* area_ = nullptr;
    std::unique_ptr<cantilever_test_wizard> wizard_;
};

std::vector<std::string> cantilever_box_entries(QWidget& form) {
    std::vector<std::string> texts;
    auto* box = form.findChild<QComboBox*>(QStringLiteral("qcombo_box_cantilever_"));
    if (box == nullptr) return {"no cantilever box"};
    for (int i = 0; i < box->count(); ++i) texts.push_back(box->itemText(i).toStdString());
    return texts;
}

// The environment step over a new session whose controller holds `list`:
// init has the list read, once, and fills the form's box with it; the
// operator always goes on by Next. One session each: the list is read once a
// session.
void CantileverStepTest::check_environment_step(const std::vector<sim::cantilever_entry>& list, const char* picture) {
    // The step's init is the first to need the list.
    ASSERT_NO_FATAL_FAILURE(start_session(false));
    server().calibration().set_cantilevers(list);
    server().calls().clear();
    server().calls().enable(true);
    const auto list_reads = [&] {
        std::size_t n = 0;
        for (const auto& e : server().calls().entries())
            if (e.object == "CantileverList" && e.member == "Count") ++n;
        return n;
    };

    auto& step = make_wizard<wizard_step_cantilever_environment_qt>(
        std::make_unique<wizard_step_cantilever_environment_qt>(), [&](auto& s) { s.init(calibration()); }, true);
    EXPECT_EQ(list_reads(), 1u);
    std::vector<std::string> names;
    for (const auto& entry : list) names.push_back(entry.name.toStdString());
    EXPECT_EQ(cantilever_box_entries(*step.widget()), names);
    EXPECT_EQ(cantilever_buttons_of(step), (cantilever_step_buttons{2, 0, 0, false}));
    EXPECT_EQ(step.information_widget(), nullptr);
    EXPECT_EQ(step.title(), "Cantilever Environment");

    calibration().goto_environment();
    ASSERT_NO_FATAL_FAILURE(enter(step));
    EXPECT_TRUE(frame_button("qpush_button_next_")->isEnabled());
    EXPECT_TRUE(frame_button("qpush_button_previous_")->isHidden());
    EXPECT_TRUE(frame_button("qpush_button_cancel_")->isHidden());
    if (picture != nullptr) ozu_test::save_form_picture(*window_, picture);

    QTest::mouseClick(frame_button("qpush_button_next_"), Qt::LeftButton);
    EXPECT_EQ(calibration().status(), cantilever_wizard_state::idle_laser_align_0);
    EXPECT_EQ(wizard_->current_title(), "After");
    EXPECT_EQ(list_reads(), 1u);
}

TEST_F(CantileverStepTest, EnvironmentStepOffersTheSimulatedCantileversAndGoesOn) {
    check_environment_step(sim::default_cantilever_list(), "wizard_step_cantilever_environment_qt");
}

TEST_F(CantileverStepTest, EnvironmentStepWithAnEmptyCantileverListStillGoesOn) {
    check_environment_step({}, nullptr);
}

TEST_F(CantileverStepTest, SimpleCrossTalkStepRunsTheCompensationUntilItHasAResult) {
    ASSERT_NO_FATAL_FAILURE(start_session());
    // What the compensation holds once it is idle again after the press.
    enum class outcome { none, typed, measured };
    struct simple_case {
        const char* name;
        bool result;
        bool running;
        wizard_button press;
        bool accepted;
        // The compensation reported a state on the GUI thread while the step
        // handled the press: a start, or an abort while idle.
        bool reported;
        const char* current_after;
        outcome after;
    };
    const char* const here = "Deflection Cross-Talk Compensation";
    const auto next = wizard_button::next;
    const auto back = wizard_button::back;
    const auto cancel = wizard_button::cancel;
    const std::vector<simple_case> cases = {
        {"no result, idle: Next starts it", false, false, next, false, true, here, outcome::measured},
        {"result, idle: Next goes on without a run", true, false, next, true, false, "After", outcome::typed},
        {"no result, running: Next leaves the run alone", false, true, next, false, false, here, outcome::measured},
        {"no result, running: Cancel aborts the compensation only", false, true, cancel, false, false, here,
         outcome::none},
        {"no result, idle: Cancel", false, false, cancel, true, false, here, outcome::none},
        {"result, idle: Cancel", true, false, cancel, true, false, here, outcome::typed},
        {"result, idle: Back aborts and goes back", true, false, back, true, true, "Before", outcome::typed},
        {"no result, running: Back aborts and goes back", false, true, back, true, false, "Before", outcome::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compensation().result().set_value(0.0, true);
        area_->still_image()->set_interaction_mode(widget_still_image_qt::pick_position);
        auto& step = make_wizard<wizard_step_comp_dc_z_qt>(std::make_unique<wizard_step_comp_dc_z_qt>(),
                                                           [&](auto& s) { s.init(compensation(), area_); });
        ASSERT_NO_FATAL_FAILURE(enter(step));
        EXPECT_EQ(area_->still_image()->current_interaction_mode(), widget_still_image_qt::none);
        EXPECT_EQ(step.information_widget(), area_);
        if (c.result) {
            // Typed, as after an earlier run; out of the simulated optics'
            // range.
            auto* edit = step.widget()->findChild<kelvora::kvoqt::ui::sci_line_edit_qt*>(
                QStringLiteral("qline_edit_deflection_factor_"));
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("0.0305"));
            QTest::keyClick(edit, Qt::Key_Return);
            ASSERT_TRUE(compensation().calibrated());
        }
        hold_compensation();
        if (c.running) {
            // Past switching the laser on, the controller calibrates: an
            // abort earlier would end at once, without the controller.
            compensation_reports started(compensation());
            compensation().start();
            ASSERT_TRUE(ozu_test::eventually([&] { return started.off_gui_thread() > 0; }));
            ASSERT_TRUE(ozu_test::process_events_until([&] {
                return cantilever_buttons_of(step) == cantilever_step_buttons{1, 1, 2, true};
            }));
        }
        const auto wizard_cancels = wizard_->cancels();
        compensation_reports reports(compensation());

        wizard_->press(c.press);
        EXPECT_EQ(reports.on_gui_thread() > 0, c.reported);
        ozu_test::process_pending_events();
        EXPECT_EQ(wizard_->current_title(), c.current_after);
        if (c.press == cancel) {
            EXPECT_EQ(wizard_->cancels() - wizard_cancels, c.accepted ? 1 : 0);
        }
        const bool busy = c.running || (c.press == next && !c.accepted);
        EXPECT_EQ(compensation().idle(), !busy);
        if (busy) {
            // Until the controller is let go, aborted or not; the frame
            // follows the lock.
            EXPECT_EQ(cantilever_buttons_of(step), (cantilever_step_buttons{1, 1, 2, true}));
            if (wizard_->current_step() == &step) {
                EXPECT_FALSE(frame_button("qpush_button_next_")->isEnabled());
                EXPECT_FALSE(frame_button("qpush_button_previous_")->isEnabled());
                EXPECT_TRUE(frame_button("qpush_button_cancel_")->isEnabled());
            }
        }
        release_compensation();
        ASSERT_TRUE(compensation_idle_again());
        ASSERT_TRUE(ozu_test::process_events_until([&] {
            return cantilever_buttons_of(step) == cantilever_step_buttons{2, 2, 2, false};
        }));
        const double held = compensation().result().get_value();
        switch (c.after) {
            case outcome::none:
                EXPECT_EQ(held, 0.0);
                break;
            case outcome::typed:
                EXPECT_EQ(held, 0.0305);
                break;
            // The simulated optics' cross-talk: 0.012 with a spread of 0.002.
            case outcome::measured:
                EXPECT_GT(held, 0.004);
                EXPECT_LT(held, 0.02);
                break;
        }
    }
}

TEST_F(CantileverStepTest, SimpleCrossTalkStepsRunEndsWithAResultThatNextAccepts) {
    ASSERT_NO_FATAL_FAILURE(start_session());
    auto& step = make_wizard<wizard_step_comp_dc_z_qt>(std::make_unique<wizard_step_comp_dc_z_qt>(),
                                                       [&](auto& s) { s.init(compensation(), area_); });
    ASSERT_NO_FATAL_FAILURE(enter(step));
    ASSERT_EQ(compensation().result().get_value(), 0.0);
    // The simple form offers no Start without a result: Next starts it.
    EXPECT_FALSE(step.widget()->findChild<QWidget*>(QStringLiteral("qpush_button_start_"))->isVisible());
    hold_compensation();
    QTest::mouseClick(frame_button("qpush_button_next_"), Qt::LeftButton);
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return !frame_button("qpush_button_next_")->isEnabled() && !frame_button("qpush_button_previous_")->isEnabled();
    }));
    EXPECT_EQ(cantilever_buttons_of(step), (cantilever_step_buttons{1, 1, 2, true}));
    EXPECT_EQ(wizard_->current_title(), "Deflection Cross-Talk Compensation");
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return step.widget()->findChild<QWidget*>(QStringLiteral("qwidget_running_"))->isVisible(); }));
    ozu_test::save_form_picture(*window_, "wizard_step_comp_dc_z_qt_running");

    release_compensation();
    ASSERT_TRUE(compensation_idle_again());
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return cantilever_buttons_of(step) == cantilever_step_buttons{2, 2, 2, false};
    }));
    EXPECT_TRUE(frame_button("qpush_button_next_")->isEnabled());
    EXPECT_TRUE(frame_button("qpush_button_previous_")->isEnabled());
    // The simulated optics' cross-talk: 0.012 with a spread of 0.002.
    const double factor = compensation().result().get_value();
    EXPECT_GT(factor, 0.004);
    EXPECT_LT(factor, 0.02);
    EXPECT_TRUE(compensation().calibrated());

    compensation_reports reports(compensation());
    QTest::mouseClick(frame_button("qpush_button_next_"), Qt::LeftButton);
    EXPECT_EQ(wizard_->current_title(), "After");
    EXPECT_EQ(reports.all(), 0);
    EXPECT_TRUE(compensation().idle());
    EXPECT_EQ(compensation().result().get_value(), factor);
}

TEST_F(CantileverStepTest, ExpertCrossTalkStepLocksTheStepBarWhileTheCompensationRunsAndAcceptsEveryButton) {
    ASSERT_NO_FATAL_FAILURE(start_session());
    area_->still_image()->set_interaction_mode(widget_still_image_qt::place_grids);
    auto& step = make_wizard<wizard_step_comp_dc_z_expert_qt>(
        std::make_unique<wizard_step_comp_dc_z_expert_qt>(), [&](auto& s) { s.init(calibration(), area_); }, false,
        true);
    ASSERT_NO_FATAL_FAILURE(enter(step));
    EXPECT_EQ(area_->still_image()->current_interaction_mode(), widget_still_image_qt::none);
    EXPECT_EQ(step.information_widget(), area_);
    EXPECT_EQ(step.title(), "Deflection Cross-Talk Compensation");
    // The expert form offers Start without a result.
    auto* start = step.widget()->findChild<QPushButton*>(QStringLiteral("qpush_button_start_"));
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->isVisible());
    EXPECT_EQ(cantilever_buttons_of(step), (cantilever_step_buttons{2, 2, 2, false}));
    EXPECT_TRUE(step_bar_button_enabled("Before"));
    EXPECT_TRUE(step_bar_button_enabled("After"));

    hold_compensation();
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !step_bar_button_enabled("After"); }));
    EXPECT_EQ(cantilever_buttons_of(step), (cantilever_step_buttons{2, 2, 2, true}));
    EXPECT_FALSE(step_bar_button_enabled("Before"));
    EXPECT_TRUE(step_bar_button_enabled("Deflection Cross-Talk Compensation"));
    ozu_test::save_form_picture(*window_, "wizard_step_comp_dc_z_expert_qt_running");

    release_compensation();
    ASSERT_TRUE(compensation_idle_again());
    ASSERT_TRUE(ozu_test::process_events_until([&] { return step_bar_button_enabled("After"); }));
    EXPECT_TRUE(step_bar_button_enabled("Before"));
    EXPECT_EQ(cantilever_buttons_of(step), (cantilever_step_buttons{2, 2, 2, false}));

    // Every button is accepted and touches neither workflow.
    const auto wizard_state = calibration().status();
    compensation_reports reports(compensation());
    wizard_->go_next();
    EXPECT_EQ(wizard_->current_title(), "After");
    wizard_->set_current_step(&step);
    wizard_->go_back();
    EXPECT_EQ(wizard_->current_title(), "Before");
    wizard_->set_current_step(&step);
    wizard_->cancel();
    EXPECT_EQ(wizard_->cancels(), 1);
    EXPECT_EQ(calibration().status(), wizard_state);
    // Not even an abort of the idle compensation, which would report idle.
    EXPECT_EQ(reports.all(), 0);
}

TEST_F(CantileverStepTest, ThermalTuneStepFollowsTheAcquisitionAndAValidSpringConstant) {
    ASSERT_NO_FATAL_FAILURE(start_session());
    auto& results = thermal_tune().results();
    auto& step = make_wizard<wizard_step_thermal_tune_qt>(std::make_unique<wizard_step_thermal_tune_qt>(),
                                                          [&](auto& s) { s.init(thermal_tune()); });
    // No result yet.
    ASSERT_EQ(results.result_quality_.get_value(), thermal_step_quality::none);
    EXPECT_EQ(cantilever_buttons_of(step), (cantilever_step_buttons{1, 2, 2, false}));
    EXPECT_EQ(step.title(), "Spring Constant by Thermal Tune");
    // The graph goes beside the step after the run: at fifty times real time
    // a shown graph would have a spectrum to draw every 5 ms.
    wizard_->set_current_step(&step);
    cantilever_step_changes changes(step);

    // The controller's report that an acquisition has ended comes after an
    // abort; a run is started only once the report of the one before has
    // reached the workflow, which takes it for the end of whatever runs.
    auto stopped = std::make_shared<std::atomic<int>>(0);
    kelvora::my_ozu::application::my_ozu_workflow_manager_test_access::com(fixture_->manager())
        .thermal_tune()
        .connect_stopped([stopped] { ++*stopped; });
    std::atomic<int> spectra_seen{0};
    tolvo::sigslot_scoped_connections watch;
    watch.add(thermal_tune().signals_pi().on_spectrum.connect(
        [&](const std::vector<double>&, const std::vector<double>&) { ++spectra_seen; }));
    const auto stop_run = [&](const std::function<void()>& stop) {
        const int reports = *stopped;
        stop();
        ASSERT_TRUE(ozu_test::eventually([&] { return thermal_tune().idle() && *stopped > reports; }));
        ASSERT_TRUE(ozu_test::process_events_until([&] { return !cantilever_buttons_of(step).exit_locked; }));
    };

    struct thermal_case {
        const char* name;
        bool running;
        bool calibrated;
        cantilever_step_buttons buttons;
    };
    // The running cases share one acquisition.
    const std::vector<thermal_case> cases = {
        {"idle, calibrated", false, true, {2, 2, 2, false}},
        {"idle, not calibrated", false, false, {1, 2, 2, false}},
        {"running, calibrated", true, true, {1, 1, 1, true}},
        {"running, not calibrated", true, false, {1, 1, 1, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.running && thermal_tune().idle()) {
            const int before = changes.count();
            thermal_tune().start();
            // Under way at the controller.
            ASSERT_TRUE(ozu_test::eventually([&] { return spectra_seen > 0; }));
            ASSERT_TRUE(ozu_test::process_events_until([&] { return changes.count() > before; }));
        }
        // While running, the next cycle may change the quality again: the
        // buttons do not depend on it then.
        results.spring_constant_sader_.set_value(0.05, true);
        results.result_quality_.set_value(c.calibrated ? thermal_step_quality::valid : thermal_step_quality::invalid,
                                          true);
        if (!c.running) {
            ASSERT_EQ(thermal_tune().calibrated(), c.calibrated);
        }
        const int before = changes.count();
        // A report carries a state that the step does not read.
        const auto reported = c.running ? wf::thermal_tune_workflow_common::state::idle
                                        : wf::thermal_tune_workflow_common::state::running;
        cantilever_report_from_worker([&] { thermal_tune().signals_pi().on_state_changed.target().emit(reported); });
        ASSERT_TRUE(ozu_test::process_events_until([&] { return changes.count() > before; }));
        ozu_test::process_pending_events();
        EXPECT_EQ(cantilever_buttons_of(step), c.buttons);
        EXPECT_EQ(frame_button("qpush_button_next_")->isEnabled(), c.buttons.next == 2);
        EXPECT_EQ(frame_button("qpush_button_previous_")->isEnabled(), c.buttons.back == 2);
    }
    ASSERT_NO_FATAL_FAILURE(stop_run([&] { thermal_tune().abort(); }));

    // A run through the form's Start and Stop: a result that turns valid
    // while the acquisition goes on leaves Next disabled until it has ended.
    results.result_quality_.set_value(thermal_step_quality::invalid, true);
    const int spectra_before = spectra_seen;
    auto* control = step.widget()->findChild<QPushButton*>(QStringLiteral("pushButton_control_"));
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(control, Qt::LeftButton);
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return results.result_quality_.get_value() == thermal_step_quality::valid &&
                   spectra_seen >= spectra_before + 8;
        },
        std::chrono::seconds(30)));
    ozu_test::process_pending_events();
    EXPECT_EQ(cantilever_buttons_of(step), (cantilever_step_buttons{1, 1, 1, true}));
    EXPECT_FALSE(frame_button("qpush_button_next_")->isEnabled());
    ASSERT_NO_FATAL_FAILURE(stop_run([&] { QTest::mouseClick(control, Qt::LeftButton); }));
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return cantilever_buttons_of(step) == cantilever_step_buttons{2, 2, 2, false};
    }));
    EXPECT_TRUE(frame_button("qpush_button_next_")->isEnabled());
    // The simulated cantilever: 0.08 N/m.
    const double spring_constant = results.spring_constant_sader_.get_value();
    EXPECT_GT(spring_constant, 0.064);
    EXPECT_LT(spring_constant, 0.096);

    // The graph beside the step after the run.
    {
        ozu_test::log_watch log;
        QWidget* graph = step.information_widget();
        EXPECT_NE(qobject_cast<kelvora::kvoqt::spm::widget_thermal_tune_graph_qt*>(graph), nullptr);
        EXPECT_TRUE(log.wait_for("wizard_step_thermal_tune_qt", log_level::debug, "do_information_widget()"));
    }
    ASSERT_NO_FATAL_FAILURE(enter(step));
    ozu_test::save_form_picture(*window_, "wizard_step_thermal_tune_qt_after_run");

    // Next writes nothing to the instrument.
    const QVariant held = server().setting("ScanHead", "CurrentSpringConst");
    QTest::mouseClick(frame_button("qpush_button_next_"), Qt::LeftButton);
    EXPECT_EQ(wizard_->current_title(), "After");
    EXPECT_EQ(server().setting("ScanHead", "CurrentSpringConst"), held);
    EXPECT_EQ(results.result_quality_.get_value(), thermal_step_quality::valid);
}

// The laser alignment step over a new session with or without the
// microscope camera. One session each: the cameras are the session's.
void CantileverStepTest::check_laser_step(bool microscope) {
    ASSERT_NO_FATAL_FAILURE(start_session(
        true, microscope ? ozu_test::session_fixture::camera_installer{} : cantilever_cameras_without_microscope));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return area_->video_stream()->is_camera_available(6) == microscope; }, std::chrono::seconds(20)));
    auto& laser = calibration().laser_align();
    auto& step = make_wizard<wizard_step_laser_alignment_qt>(std::make_unique<wizard_step_laser_alignment_qt>(),
                                                             [&](auto& s) { s.init(calibration(), area_); });
    auto* information =
        qobject_cast<kelvora::kvoqt::spm::widget_information_laser_aligement_qt*>(step.information_widget());
    ASSERT_NE(information, nullptr);
    auto* container = information->findChild<QWidget*>(QStringLiteral("camera_view_"));
    ASSERT_NE(container, nullptr);
    auto* row = area_->findChild<kelvora::my_ozu::view::widget_image_area_controls_qt*>();
    ASSERT_NE(row, nullptr);
    using row_index = kelvora::my_ozu::view::widget_image_area_controls_qt::view_index;
    // The wizard's workflow stands before its steps, so that only the
    // step starts the alignment.
    ASSERT_EQ(calibration().status(), cantilever_wizard_state::idle);
    ASSERT_FALSE(laser.running());

    ASSERT_NO_FATAL_FAILURE(enter(step));
    EXPECT_TRUE(ozu_test::eventually([&] { return laser.running(); }));
    if (microscope) {
        EXPECT_EQ(area_->parentWidget(), container);
        EXPECT_EQ(container->layout()->indexOf(area_), 0);
        EXPECT_TRUE(container->isVisible());
        EXPECT_TRUE(row->button(row_index::top_view)->isHidden());
        EXPECT_TRUE(row->button(row_index::side_view)->isHidden());
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] {
                const auto camera = area_->current_camera();
                return camera.category() == kelvora::kvostd::camera::camera_device_category::umv &&
                       !camera.last_frame().empty();
            },
            std::chrono::seconds(20)));
        // Past the notice of the switch: two more pictures, the second a
        // frame whatever the first was.
        qint64 shown = area_->video_stream()->pixmap().cacheKey();
        for (int picture = 0; picture < 2; ++picture) {
            ASSERT_TRUE(ozu_test::process_events_until(
                [&] { return area_->video_stream()->pixmap().cacheKey() != shown; }, std::chrono::seconds(20)));
            shown = area_->video_stream()->pixmap().cacheKey();
        }
        // The spot on the detector map once a reading has come.
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] { return laser.properties().detector_signal_.get_value() > 0.0; }, std::chrono::seconds(20)));
        ozu_test::process_pending_events();
        ozu_test::save_form_picture(*window_, "wizard_step_laser_alignment_qt");
    } else {
        EXPECT_EQ(container->layout()->count(), 0);
        EXPECT_NE(area_->parentWidget(), container);
    }
    EXPECT_EQ(cantilever_buttons_of(step), (cantilever_step_buttons{2, 2, 2, false}));

    // Leaving aborts the alignment and brings the view buttons back; the
    // image area stays where it is.
    wizard_->set_current_step(wizard_->step_titled("After"));
    EXPECT_TRUE(ozu_test::eventually([&] { return !laser.running(); }));
    EXPECT_FALSE(row->button(row_index::top_view)->isHidden());
    EXPECT_FALSE(row->button(row_index::side_view)->isHidden());
    if (microscope) {
        EXPECT_EQ(area_->parentWidget(), container);
    }

    // Next, Back and Cancel pass to the wizard's workflow and are
    // accepted.
    struct button_case {
        const char* name;
        wizard_button press;
        cantilever_wizard_state before;
        cantilever_wizard_state after;
        const char* current_after;
    };
    const std::vector<button_case> buttons = {
        {"Next", wizard_button::next, cantilever_wizard_state::idle_laser_align_0,
         cantilever_wizard_state::idle_thermal_tune, "After"},
        {"Back", wizard_button::back, cantilever_wizard_state::idle_laser_align_0,
         cantilever_wizard_state::idle_environment, "Before"},
        {"Cancel", wizard_button::cancel, cantilever_wizard_state::idle_laser_align_0,
         cantilever_wizard_state::idle_environment, "Laser Alignment"},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        calibration().goto_laser_align();
        ASSERT_EQ(calibration().status(), b.before);
        wizard_->set_current_step(&step);
        const int cancels = wizard_->cancels();
        wizard_->press(b.press);
        EXPECT_EQ(calibration().status(), b.after);
        EXPECT_EQ(wizard_->current_title(), b.current_after);
        if (b.press == wizard_button::cancel) {
            EXPECT_EQ(wizard_->cancels(), cancels + 1);
        }
        EXPECT_EQ(cantilever_buttons_of(step), (cantilever_step_buttons{2, 2, 2, false}));
    }
    // The image area back where the main area keeps it, before the step
    // and its information widget go.
    main_area_->layout()->addWidget(area_);
}

TEST_F(CantileverStepTest, LaserStepShowsTheMicroscopeCameraBesideTheSpotWhileItAligns) {
    check_laser_step(true);
}

TEST_F(CantileverStepTest, LaserStepWithoutTheMicroscopeCameraStillAligns) {
    check_laser_step(false);
}

// Each step goes while its workflow reports from another thread: reports
// under way finish first, and what they handed to the GUI thread finds the
// step gone.
TEST_F(CantileverStepTest, StepsGoCleanlyWhileTheirWorkflowsReport) {
    ASSERT_NO_FATAL_FAILURE(start_session());
    struct going_case {
        const char* name;
        std::function<std::unique_ptr<workflow_wizard_step_qt>()> make;
        std::function<void()> report;
    };
    const auto compensation_report = [&] {
        compensation().signals_pi().state_changed.target().emit(wf::comp_dc_workflow_common::state::running);
    };
    const std::vector<going_case> cases = {
        {"expert cross-talk",
         [&] {
             auto s = std::make_unique<wizard_step_comp_dc_z_expert_qt>();
             s->init(calibration(), area_);
             return std::unique_ptr<workflow_wizard_step_qt>(std::move(s));
         },
         compensation_report},
        {"simple cross-talk",
         [&] {
             auto s = std::make_unique<wizard_step_comp_dc_z_qt>();
             s->init(compensation(), area_);
             return std::unique_ptr<workflow_wizard_step_qt>(std::move(s));
         },
         compensation_report},
        {"thermal tune",
         [&] {
             auto s = std::make_unique<wizard_step_thermal_tune_qt>();
             s->init(thermal_tune());
             return std::unique_ptr<workflow_wizard_step_qt>(std::move(s));
         },
         [&] {
             thermal_tune().signals_pi().on_state_changed.target().emit(
                 wf::thermal_tune_workflow_common::state::running);
         }},
    };
    // Running, so that every report changes what the step shows.
    hold_compensation();
    compensation().start();
    thermal_tune().start();
    // The reports are bounded, so that the GUI thread's queue stays short.
    constexpr int report_limit = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto step = c.make();
        auto changes = std::make_unique<cantilever_step_changes>(*step);
        std::atomic<int> reports{0};
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            while (!stop && reports < report_limit) {
                c.report();
                ++reports;
            }
        });
        // The step has shown a report before it goes.
        const bool shown = ozu_test::process_events_until([&] { return changes->count() > 0; });
        changes.reset();
        const int at_destruction = reports;
        step.reset();
        const bool reported_after =
            ozu_test::eventually([&] { return reports > at_destruction || reports >= report_limit; });
        stop = true;
        worker.join();
        ozu_test::process_pending_events();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(reported_after);
    }
    thermal_tune().abort();
    release_compensation();
    EXPECT_TRUE(ozu_test::eventually([&] { return thermal_tune().idle(); }));
    EXPECT_TRUE(compensation_idle_again());
}

}  // namespace
