/*
 * Opens a real main window on a test session and checks that what workflows, the message channels
 * and the progress tracker emit ends up in the right widgets. The usual path is an emit on a
 * worker thread that is joined at once, then event processing on the test's own thread, which is
 * the GUI thread, and only then a look at the widgets. Where a widget cannot tell which handler
 * ran, or in what order, the tests capture the log lines written meanwhile and compare those. The
 * message channels and the tracker are reached through instance(), so they outlive a single
 * window, while session and window belong to the fixture and are rebuilt by open(). The last two
 * tests destroy the window while such work is still queued or still being sent.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <atomic>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/my_ozu_workflow_common.h"
#include "kvoqt/ui/dyeable_progress_bar_qt.h"
#include "kvoqt/ui/widget_message_box_qt.h"
#include "kvoqt/ui/widget_message_text_qt.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvoqt/util/log_widget_qt.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "kvostd/workflow/automated_spec_workflow_sm.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "view/main_area_qt.h"
#include "view/main_window_test_access.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/one_shot_answer.h"
#include "view/panel_setup_qt.h"
#include "view/session_fixture.h"
#include "view/widget_about_dlg_qt.h"
#include "view/widget_image_area_controls_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"
#include "view/workflow_wizard_cantilever_calibration_qt.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace {

namespace app_framework = kelvora::kvostd::app_framework;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::view::my_ozu_main_window_test_access;
using kelvora::my_ozu::view::my_ozu_main_window_qt;
using ozu_test::session_fixture;
using top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;
using automated_state = kelvora::kvostd::workflow::automated_spec_workflow_common::state;

// Log records are picked by this name. Checks that a line is absent mean something only as long as
// the window logs under it, which the tests expecting lines confirm.
constexpr const char* hookups_window_logger = "my_ozu_main_window_qt";

// Runs `body` on a thread of its own and waits for it: what it emits arrives
// as it would from a workflow's worker.
void hookups_on_worker(const std::function<void()>& body) {
    // The join means the body has finished, and its captured references are no longer in use, when
    // this returns. The calling thread processes no events meanwhile, so a body that waited for
    // the GUI thread would never end.
    std::thread(body).join();
}

// Queued handlers log only when events are processed, so the body has to process them itself;
// lines written after it returns are not captured.
std::vector<std::string> hookups_window_lines(const std::function<void()>& body) {
    return ozu_test::messages(ozu_test::records_logged_while(hookups_window_logger, log_level::info, body));
}

// Matches a part anywhere in a line, so "show_error_message(" is found whatever arguments follow
// the bracket.
bool hookups_contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Holds one session and the window built on it. The window must always go first, because it was
// constructed from the session.
class MainWindowHookupsTest : public ozu_test::widget_test {
protected:
    // Window, then session, then the base class: the reverse of the order in which they were set
    // up.
    void TearDown() override {
        window_.reset();
        fixture_.reset();
        ozu_test::widget_test::TearDown();
    }

    // May be called repeatedly in one test: the old window and session are dropped, in that order,
    // before new ones are made. The returned access object is built on the current window, so it
    // must not be used after the next open() or after window_ is reset.
    my_ozu_main_window_test_access open(session_fixture::kind kind) {
        window_.reset();
        fixture_.reset();
        fixture_ = std::make_unique<session_fixture>(kind);
        window_ = std::make_unique<my_ozu_main_window_qt>(fixture_->session(), nullptr);
        window_->init();
        return my_ozu_main_window_test_access(*window_);
    }

    // Declared before window_, so that implicit destruction, which runs in reverse order, also
    // removes the window first.
    std::unique_ptr<session_fixture> fixture_;
    std::unique_ptr<my_ozu_main_window_qt> window_;
};

// Checks the wrapper by itself, without a window: the first call is passed on with its value and
// later calls are dropped.
TEST(OneShotAnswerTest, OnlyTheFirstCallReachesTheAnswer) {
    struct call_case {
        std::vector<bool> calls;
        std::vector<bool> answered;
    };
    // The first value counts even when it is false: calls of false, then true give one answer,
    // false. No calls give no answer.
    const std::vector<call_case> cases = {
        {{}, {}},
        {{true}, {true}},
        {{false, true}, {false}},
        {{true, true, false}, {true}},
    };
    for (const auto& c : cases) {
        // Fresh for each case, since the wrapped lambda appends to it by reference.
        std::vector<bool> answered;
        auto answer = kelvora::my_ozu::view::one_shot_answer([&](bool value) { answered.push_back(value); });
        for (bool value : c.calls) answer(value);
        EXPECT_EQ(answered, c.answered) << c.calls.size() << " calls";
    }
    // An empty answer is never called.
    kelvora::my_ozu::view::one_shot_answer({})(true);
}

// Sends the three kinds of message from a worker and checks handler, place and colour for each,
// then answers the question by clicking its button.
TEST_F(MainWindowHookupsTest, MessagesFromAWorkerReachTheBandOnTheGuiThread) {
    const auto access = open(session_fixture::kind::new_session);
    auto& channels = app_framework::app_messages::instance();
    auto* box = access.message_box();
    auto* stack = box->findChild<QStackedWidget*>(QStringLiteral("qstacked_widget_messages_"));
    ASSERT_NE(stack, nullptr);

    std::vector<bool> answers;
    // A default-constructed id matches no running thread, so the comparison at the end also fails
    // if the answer never came.
    std::thread::id answered_on;
    const std::function<void(bool)> record_answer = [&](bool value) {
        answered_on = std::this_thread::get_id();
        answers.push_back(value);
    };
    struct message_case {
        std::string name;
        std::function<void()> send;
        // Only the start of the colour, cut off before the alpha value, so the check does not
        // depend on the opacity.
        QString background;
        std::string signature;
    };
    // The kind follows from the message type and its callback: message_base<0> is an error,
    // message_base<1> with a callback is a question, and message_base<1> with an empty one is a
    // plain notice. The order matters, because the question is later picked by its page index, 1.
    const std::vector<message_case> cases = {
        {"error",
         [&] {
             app_framework::send_message(channels, app_framework::message_base<0>{"Stage lost", {}});
         },
         QStringLiteral("rgba(170, 0, 0"), "show_error_message("},
        {"question",
         [&] {
             app_framework::send_message(channels, app_framework::message_base<1>{"Retract?", record_answer});
         },
         QStringLiteral("rgba(238, 105, 36"), "show_confirm_message("},
        {"notice",
         [&] {
             app_framework::send_message(channels, app_framework::message_base<1>{"Saved", {}});
         },
         QStringLiteral("rgba(0, 170, 0"), "show_success_message("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pages pile up from case to case, so each case is measured against the count it starts
        // with.
        const int before = stack->count();
        const auto lines = hookups_window_lines([&] {
            hookups_on_worker(c.send);
            // Nothing is shown on the sender's thread.
            EXPECT_EQ(stack->count(), before);
            // Events are processed inside the capture, because the handler logs its signature only
            // when the queued message is delivered.
            ASSERT_TRUE(ozu_test::process_events_until([&] { return stack->count() == before + 1; }));
        });
        EXPECT_TRUE(hookups_contains(lines, c.signature));
        EXPECT_FALSE(box->isHidden());
        EXPECT_EQ(box->parentWidget(), access.form().panel_setup);
        // Looks at the current page only, so the newest message must also have become the visible
        // one.
        auto* area = stack->currentWidget()->findChild<QWidget*>(QStringLiteral("qwidget_info_message_"));
        ASSERT_NE(area, nullptr);
        EXPECT_TRUE(area->styleSheet().contains(c.background)) << area->styleSheet().toStdString();
    }

    // The question is the middle page; confirming it answers once, with
    // true, on the GUI thread.
    stack->setCurrentIndex(1);
    auto* tick = stack->currentWidget()->findChild<QPushButton*>(QStringLiteral("qbutton_info_message_confirmed_"));
    ASSERT_NE(tick, nullptr);
    tick->click();
    // Gives a second or delayed answer the chance to arrive before the count is checked.
    ozu_test::process_pending_events();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(answered_on, std::this_thread::get_id());
}

// Follows two overlapping progress items from start to finish and checks label, bar and the
// reduced set of log lines.
TEST_F(MainWindowHookupsTest, ProgressOfTheTrackerReachesTheStatusRow) {
    // Offline: no camera reports progress of its own meanwhile.
    const auto access = open(session_fixture::kind::offline);
    QLabel* label = access.form().qlabel_status_message_;
    auto* bar = access.form().progress_bar;
    auto& tracker = app_framework::app_progress::instance();

    // Every text the tracker sends, in order, to check the label against.
    std::mutex sent_lock;
    // Guarded by sent_lock, as the callbacks may append on a worker while last_sent reads on the
    // test's thread.
    std::vector<std::string> sent;
    auto recording = tracker.connect_text([&](const std::string& text) {
        std::lock_guard lock(sent_lock);
        sent.push_back(text);
    });
    std::vector<int> statuses;
    auto recording_status = tracker.connect_status([&](app_framework::app_progress::status s) {
        std::lock_guard lock(sent_lock);
        statuses.push_back(static_cast<int>(s));
    });
    const auto last_sent = [&] {
        std::lock_guard lock(sent_lock);
        // Guards against calling back() on an empty vector before the first text was sent.
        return sent.empty() ? std::string() : sent.back();
    };
    // Each change is made on a worker; the label must show its text.
    const auto change = [&](const std::function<void()>& body) {
        hookups_on_worker(body);
        // Read after the worker has been joined, so this is the last text of the whole change.
        // Texts in between, as in the run of 72 steps, are not compared one by one.
        const QString expected = QString::fromStdString(last_sent());
        EXPECT_TRUE(ozu_test::process_events_until([&] { return label->text() == expected; }))
            << "label " << label->text().toStdString() << ", sent " << expected.toStdString();
    };

    // Both handles live outside the capture because they are started, stepped and finished in
    // separate worker calls.
    app_framework::app_progress_handle stage_item;
    app_framework::app_progress_handle tip_item;
    const auto lines = hookups_window_lines([&] {
        change([&] {
            stage_item = tracker.add_item("Moving the stage");
            stage_item.start();
        });
        // Only the percentage at the front moved: shown, not logged.
        change([&] { stage_item.step(); });
        change([&] {
            tip_item = tracker.add_item("Tip");
            tip_item.start();
        });
        // Short texts are logged every time.
        change([&] { tip_item.step(); });
        change([&] { tip_item.finish(); });
        change([&] {
            // The loop runs from 1 to 72. With the single step made earlier that is 73 steps, or
            // 73 %, which the bar shows as 730 of 1000.
            for (int i = 1; i < 73; ++i) stage_item.step();
        });
        ASSERT_TRUE(ozu_test::process_events_until([&] { return bar->value() == 730; }));
        EXPECT_EQ(bar->maximum(), 1000);
        // Does not go through change(), because the end has to reset the bar as well as empty the
        // label, and both are awaited together.
        hookups_on_worker([&] { stage_item.finish(); });
        ASSERT_TRUE(ozu_test::process_events_until([&] { return bar->value() == 0 && label->text().isEmpty(); }));
    });
    // Keeps the lines that begin with "Progress "; rfind with position 0 tests only the start of a
    // line.
    const std::vector<std::string> progress_lines = [&] {
        std::vector<std::string> selected;
        for (const auto& line : lines)
            if (line.rfind("Progress ", 0) == 0) selected.push_back(line);
        return selected;
    }();
    // One change to 1 when the first item starts and one to 0 when the last one finishes; starting
    // or finishing the second item in between changes nothing. No lock is needed, as the workers
    // have been joined.
    EXPECT_EQ(statuses, (std::vector<int>{1, 0}));
    // The stage's own step from 0 % to 1 % is missing, since only the number changed. "[1%] Moving
    // the stage" appears later because the label returns to it from the tip's text. Of the 72
    // further steps only the one to 10 % is logged: 2 to 9 and 11 to 73 keep the length of the
    // text before them.
    EXPECT_EQ(progress_lines, (std::vector<std::string>{
                                  // The tracker sends the text before the status.
                                  "Progress [0%] Moving the stage",
                                  "Progress switch to running",
                                  "Progress [0%] Tip",
                                  "Progress [1%] Tip",
                                  "Progress [1%] Moving the stage",
                                  // From 9 % to 10 % the tail moved one place.
                                  "Progress [10%] Moving the stage",
                                  "Progress ",
                                  "Progress switch to idle",
                              }));
}

// Checks first that queued state updates keep their order, then that this order decides whether
// the calibration action is enabled.
TEST_F(MainWindowHookupsTest, WorkflowStatesReachThePagesInEmitOrder) {
    const auto access = open(session_fixture::kind::new_session);
    auto& top_signal = fixture_->main_workflow().signals_pi().on_state_changed.target();
    auto& automated_signal = fixture_->automated().signals_pi().on_state_changed;

    // Top-level states emitted on a worker reach update_ui_controls in order;
    // what the start left queued runs first.
    ozu_test::process_pending_events();
    // idle occurs twice so that merged or dropped updates would show, and welcome comes last
    // because the cases below build on it.
    const std::vector<top_state> states = {top_state::idle, top_state::idle_experiment_settings, top_state::idle,
                                           top_state::welcome};
    const auto lines = hookups_window_lines([&] {
        hookups_on_worker([&] {
            for (top_state s : states) top_signal.emit(s);
        });
        // Has to stay inside the capture, since the updates are logged when they are delivered and
        // not when they are emitted.
        ozu_test::process_pending_events();
    });
    std::vector<std::string> updates;
    for (const auto& line : lines)
        if (line.rfind("update_ui_controls() state: ", 0) == 0) updates.push_back(line);
    // The numbers are the enumerator values in the order sent: idle is 1, idle_experiment_settings
    // is 8 and welcome is 0.
    EXPECT_EQ(updates, (std::vector<std::string>{"update_ui_controls() state: 1", "update_ui_controls() state: 8",
                                                 "update_ui_controls() state: 1", "update_ui_controls() state: 0"}));

    // The automated workflow's state and the top-level updates compete for
    // Calibrate Stage/Camera; the last one posted wins. On the welcome screen
    // the top-level workflow would enable it.
    struct compete_case {
        std::string name;
        std::vector<std::function<void()>> emits;
        bool enabled;
    };
    const auto top = [&] { top_signal.emit(top_state::welcome); };
    // Returns an emitter for one state. The state is captured by value because the parameter is
    // gone by the time the emitter runs.
    const auto automated = [&](automated_state s) { return [&automated_signal, s] { automated_signal.emit(s); }; };
    // The first emit of each case puts the action into a known condition or is overruled by the
    // second, so no case depends on the one before. For example, running disables the action and a
    // following update enables it again, giving true.
    const std::vector<compete_case> cases = {
        {"update, then running", {top, automated(automated_state::running)}, false},
        {"running, then update", {automated(automated_state::running), top}, true},
        {"running, then idle", {automated(automated_state::running), automated(automated_state::idle)}, true},
        {"running, update, running",
         {automated(automated_state::running), top, automated(automated_state::running)},
         false},
        // Paused and aborting leave the action as it is.
        {"running, then aborting", {automated(automated_state::running), automated(automated_state::aborting)}, false},
        {"idle, then paused", {automated(automated_state::idle), automated(automated_state::paused)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hookups_on_worker([&] {
            // All emits of a case come from one thread, which fixes the order in which they are
            // posted; separate threads could interleave.
            for (const auto& emit : c.emits) emit();
        });
        ozu_test::process_pending_events();
        EXPECT_EQ(access.calibrate_stage_camera()->isEnabled(), c.enabled);
    }
}

// Uses the workflow's real start and end here, where the test above only emits states, and checks
// the action at both points.
TEST_F(MainWindowHookupsTest, ARunningMeasurementDisablesCameraStageCalibrationUntilItEnds) {
    const auto access = open(session_fixture::kind::new_session);
    auto& automated = fixture_->automated();
    // The grid lies in the middle of this area: 640 is half of 1280 and 480 is half of 960.
    automated.measurement_image_area({0, 0, 1280, 960});
    hookups_on_worker([&] { automated.add_grid(640.0, 480.0, {}); });

    // A top-level update enables the action first.
    hookups_on_worker(
        [&] { fixture_->main_workflow().signals_pi().on_state_changed.target().emit(top_state::welcome); });
    // Seeing the action enabled first is what makes the later disabling attributable to the run.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return access.calibrate_stage_camera()->isEnabled(); }));

    // The run's bodies stay quiet, so the workflow stands in its run; they
    // do not announce its state either, so the test does, from a worker, as
    // the run's bodies would.
    auto& impl = (automated.*(&ozu_test::automated_spec_probe::impl))();
    // Has to happen before start(), or the run would begin with its regular bodies.
    ozu_test::bind_quiet_bodies(impl.machine());
    const auto announce = [&] {
        // The state is read at the moment of the call, so the same lambda reports the running
        // state after start() and idle at the end.
        hookups_on_worker([&] { automated.signals_pi().on_state_changed.emit(automated.state()); });
    };
    automated.start();
    ASSERT_TRUE(automated.running());
    announce();
    EXPECT_TRUE(ozu_test::process_events_until([&] { return !access.calibrate_stage_camera()->isEnabled(); }));
    // Delivers what is still queued and looks again, so an update arriving late cannot have
    // enabled the action unnoticed.
    ozu_test::process_pending_events();
    EXPECT_FALSE(access.calibrate_stage_camera()->isEnabled());

    // The quiet bodies report nothing back, so the test feeds the events by hand. The order
    // matters: the abort comes first, and the end of the cleanup then takes the workflow to idle.
    impl.process(kelvora::kvostd::workflow::automated_spec_workflow_sm::abort_e{});
    impl.process(kelvora::kvostd::workflow::automated_spec_workflow_sm::cleanup_done_e{});
    ASSERT_TRUE(automated.idle());
    announce();
    EXPECT_TRUE(ozu_test::process_events_until([&] { return access.calibrate_stage_camera()->isEnabled(); }));
}

// Opens and closes both windows and checks that flag, visibility and the text of the log action
// stay in step.
TEST_F(MainWindowHookupsTest, LogAndAboutFollowTheirFlags) {
    const auto access = open(session_fixture::kind::new_session);
    auto& workflow = fixture_->main_workflow();
    struct window_case {
        std::string name;
        QWidget* view;
        std::function<void()> show;
        // A reference to the workflow's own flag, so each check reads its present value rather
        // than a copy from when the table was built.
        kelvora::my_ozu::application::my_ozu_workflow_properties::flag& flag;
    };
    const std::vector<window_case> cases = {
        {"log", access.log_view(), [&] { workflow.show_log(); }, workflow.properties().log_visible_},
        {"about", access.about(), [&] { workflow.show_about(); }, workflow.properties().about_visible_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.view->isHidden());
        c.show();
        EXPECT_TRUE(c.flag.get_value());
        EXPECT_TRUE(c.view->isVisible());
        if (c.view == access.log_view()) {
            EXPECT_EQ(access.show_log()->text(), QStringLiteral("Hide Log"));
        }

        // The window's own close button clears the flag, which hides it.
        EXPECT_TRUE(c.view->close());
        ozu_test::process_pending_events();
        EXPECT_FALSE(c.flag.get_value());
        EXPECT_TRUE(c.view->isHidden());
        // Checked for both windows: after the log closes the text has to change back, and opening
        // and closing the about window must leave it alone.
        EXPECT_EQ(access.show_log()->text(), QStringLiteral("Show Log"));
    }

    // The tool bar action toggles through the flag.
    access.show_log()->trigger();
    EXPECT_TRUE(access.log_view()->isVisible());
    EXPECT_EQ(access.show_log()->text(), QStringLiteral("Hide Log"));
    access.show_log()->trigger();
    EXPECT_TRUE(access.log_view()->isHidden());
    EXPECT_EQ(access.show_log()->text(), QStringLiteral("Show Log"));
}

// Checks when a wizard's step change may switch the pages, and then how the end of one calibration
// requests the next operation.
TEST_F(MainWindowHookupsTest, WizardStepsAndTheCalibrationChain) {
    const auto access = open(session_fixture::kind::new_session);
    auto& workflow = fixture_->main_workflow();
    auto* camera_stage = access.camera_stage_wizard();
    auto* spectroscopy = access.spectroscopy_wizard();
    ASSERT_EQ(workflow.state(), top_state::welcome);
    // With a current step present, a step change handled by mistake would have a page to show, so
    // the unchanged pages below prove something.
    ASSERT_NE(spectroscopy->current_step(), nullptr);
    QWidget* empty_page = access.form().qwidget_main_area_->findChild<QWidget*>(QStringLiteral("empty_page_"));
    ASSERT_NE(empty_page, nullptr);
    // Puts the main area on its empty page, the known starting point for the comparisons that
    // follow.
    access.form().qwidget_main_area_->active_widget(nullptr);

    // Neither calibrating nor on the measurement: a step change of either
    // wizard leaves the pages alone (the spectroscopy wizard follows its
    // set-up workflow in every state).
    camera_stage->current_step_changed_signal().emit();
    EXPECT_FALSE(access.panel_shows(camera_stage));
    EXPECT_EQ(access.main_area_page(), empty_page);
    spectroscopy->current_step_changed_signal().emit();
    EXPECT_FALSE(access.panel_shows(spectroscopy));
    EXPECT_EQ(access.main_area_page(), empty_page);

    workflow.calibrate_video_stage();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return workflow.is_calibrating_camera_stage(); }));
    // Lets page changes queued by the start of the calibration happen now. Both areas are then
    // reset, so that only the signal emitted below can bring the wizard's pages back.
    ozu_test::process_pending_events();
    access.form().panel_setup->show_welcome();
    access.form().qwidget_main_area_->active_widget(nullptr);
    camera_stage->current_step_changed_signal().emit();
    EXPECT_TRUE(access.panel_shows(camera_stage));
    // A wizard without steps leaves the main area on its empty page.
    kelvora::kvoqt::ui::workflow_wizard_step_qt* step = camera_stage->current_step();
    EXPECT_EQ(access.main_area_page(), step != nullptr ? step->information_widget() : empty_page);
    // The calibration keeps its pages when the spectroscopy wizard moves.
    QWidget* calibration_page = access.main_area_page();
    spectroscopy->current_step_changed_signal().emit();
    EXPECT_TRUE(access.panel_shows(camera_stage));
    EXPECT_EQ(access.main_area_page(), calibration_page);

    // The calibrations chain: each completion signal asks the top-level
    // workflow for the next step, on the emitting thread.
    struct chain_case {
        std::string name;
        std::function<void()> emit;
        std::string operation;
    };
    // Finishing the camera/stage wizard must request the cantilever calibration, and a calibrated
    // cantilever must request the spectroscopy.
    const std::vector<chain_case> cases = {
        {"camera/stage wizard finished", [&] { camera_stage->notify_wizard_finished(); }, "calibrate_cantilever("},
        {"cantilever calibrated", [&] { workflow.signals_pi().on_cantilever_calibrated.target().emit(); },
         "prepare_spectroscopy("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No events are processed inside this capture and the GUI thread waits in the join, so a
        // request that was merely queued would not be recorded. These lines come from the
        // workflow's logger at debug level, not from the window's.
        const auto lines = ozu_test::messages(
            ozu_test::records_logged_while("my_ozu_workflow", log_level::debug, [&] { hookups_on_worker(c.emit); }));
        EXPECT_TRUE(hookups_contains(lines, c.operation));
    }
}

// Loads a second measurement in a new and in an offline session and reads from one button whether
// the live views are shown.
TEST_F(MainWindowHookupsTest, LoadingAMeasurementShowsLiveViewsOnlyForANewExperiment) {
    struct load_case {
        session_fixture::kind kind;
        bool live_views;
    };
    for (const auto& c :
         {load_case{session_fixture::kind::new_session, true}, load_case{session_fixture::kind::offline, false}}) {
        SCOPED_TRACE(c.live_views ? "new experiment" : "imported experiment");
        const auto access = open(c.kind);
        auto* row = access.image_area()->findChild<kelvora::my_ozu::view::widget_image_area_controls_qt*>();
        ASSERT_NE(row, nullptr);
        // The experiment picture's button shows exactly with the live views.
        QPushButton* picture_button =
            row->button(kelvora::my_ozu::view::widget_image_area_controls_qt::experiment_picture);
        ASSERT_NE(picture_button, nullptr);
        // The opposite first, so that only the measurement's loading can
        // set it right.
        access.image_area()->set_live_views_visible(!c.live_views);
        // Confirms the reversed start. For a new session the live views were just switched off, so
        // the button is hidden and isHidden() equals live_views, both true; loading must then make
        // the two differ.
        ASSERT_EQ(picture_button->isHidden(), c.live_views);
        auto& session = fixture_->session();
        hookups_on_worker([&] {
            session.create_measurement("Second");
            session.load_measurement("Second");
        });
        EXPECT_TRUE(ozu_test::process_events_until([&] { return picture_button->isHidden() != c.live_views; }));
    }
}

// Leaves a message, a state change and progress in the queue, destroys the window and checks that
// none of them was handled.
TEST_F(MainWindowHookupsTest, TasksStillQueuedWhenTheWindowGoesDoNothing) {
    // Offline: no camera of the session queues progress of its own.
    open(session_fixture::kind::offline);
    // Clears what opening the window queued, so the absent lines below concern only the late
    // tasks.
    ozu_test::process_pending_events();
    auto& channels = app_framework::app_messages::instance();
    app_framework::app_progress_handle late_item;
    const auto lines = hookups_window_lines([&] {
        hookups_on_worker([&] {
            app_framework::send_message(channels, app_framework::message_base<0>{"Too late", {}});
            fixture_->main_workflow().signals_pi().on_state_changed.target().emit(top_state::idle);
            late_item = app_framework::app_progress::instance().add_item("Late");
            late_item.start();
        });
        // Goes before any event is processed, so the tasks of the worker are still waiting. The
        // session stays alive, as only the window is reset.
        window_.reset();
        ozu_test::process_pending_events();
        // The window is gone: nothing reaches it any more.
        app_framework::send_message(channels, app_framework::message_base<0>{"After", {}});
        ozu_test::process_pending_events();
        // Ends the item so that the shared tracker is not left running for later tests. It is
        // inside the capture, so this last progress change is checked for silence too.
        late_item.finish();
    });
    // These are the same texts the tests above expect to find while a window exists.
    EXPECT_FALSE(hookups_contains(lines, "show_error_message("));
    EXPECT_FALSE(hookups_contains(lines, "update_ui_controls()"));
    EXPECT_FALSE(hookups_contains(lines, "Progress "));
}

// Here the worker keeps sending during the destruction itself, whereas the test before has it
// finished by then.
TEST_F(MainWindowHookupsTest, AWindowDestroyedWhileWorkersStillReportGoesCleanly) {
    const auto access = open(session_fixture::kind::new_session);
    auto* stack = access.message_box()->findChild<QStackedWidget*>(QStringLiteral("qstacked_widget_messages_"));
    ASSERT_NE(stack, nullptr);
    auto& channels = app_framework::app_messages::instance();
    auto& top_signal = fixture_->main_workflow().signals_pi().on_state_changed.target();
    // Each turn sends one message and one state change, so both kinds of connection are busy while
    // the window goes.
    const auto burst = [&](int count) {
        for (int i = 0; i < count; ++i) {
            app_framework::send_message(channels, app_framework::message_base<0>{"Busy", {}});
            top_signal.emit(top_state::idle);
        }
    };
    // A first burst is queued and partly shown; the second is sent while the
    // window goes.
    std::atomic<bool> first_sent{false};
    // Holds the worker back between its two bursts, so that the second one starts just as the
    // window is reset.
    std::atomic<bool> destroying{false};
    std::thread worker([&] {
        burst(10);
        first_sent = true;
        while (!destroying.load()) std::this_thread::yield();
        burst(100);
    });
    // Waits for both conditions: the first burst is completely sent, and at least one message has
    // become a page in the window.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return first_sent.load() && stack->count() > 0; }));
    destroying = true;
    window_.reset();
    // The worker uses this function's locals and the session's signal by reference, so it must end
    // before either goes away.
    worker.join();
    // Delivers what the second burst may have left queued, now without a window. No expectation
    // follows: the test passes by getting through this.
    ozu_test::process_pending_events();
}

}  // namespace
