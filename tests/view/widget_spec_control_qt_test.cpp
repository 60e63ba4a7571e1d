/*
 * Drives the bar with the approach, retract, start/stop and skip buttons, first alone and then
 * bound to the workflows of a session on a simulated instrument. A top-level state reaches the bar
 * either directly through update_controls or queued through post_update_controls, and the second
 * takes effect only when the GUI thread processes its events. Tests therefore run pending events
 * before they judge a posted update, and some check first that nothing has changed yet. The bound
 * tests compare the bar with what the workflows answer at that moment, and the last ones prepare
 * and start real runs.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QSizePolicy>
#include <QString>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/my_ozu_workflow_common.h"
#include "application/stored_picture_coordinates.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/application_control_workflow.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "support/eventually.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/temp_dir.h"
#include "view/session_fixture.h"
#include "view/widget_spec_control_qt.h"

namespace {

using kelvora::my_ozu::view::widget_spec_control_qt;
using top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;

// The object names the form gives its buttons. Tests that judge the whole bar loop over this list,
// so a button missing here would go unchecked by them.
const std::vector<const char*> spec_control_buttons = {"pushButton_approach_", "pushButton_retract_",
                                                       "pushButton_spec_start_stop_", "pushButton_skip_grid_"};

// GoogleTest's ASSERT macros cannot be used in a function that returns a value, so a missing
// button is recorded as a failure under its name and null is returned.
QPushButton* spec_control_button(const QWidget& bar, const char* name) {
    auto* found = bar.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// What the bar shows of one button, read against the bar itself so that it
// does not depend on the bar's window being shown.
struct spec_control_look {
    bool visible;
    bool enabled;
};

// isVisibleTo tells whether the button would be visible if the bar were shown. Plain isVisible
// would be false for every button as long as the bar's window is closed.
spec_control_look spec_control_look_of(const QWidget& bar, const char* name) {
    const QPushButton* button = spec_control_button(bar, name);
    return {button->isVisibleTo(&bar), button->isEnabled()};
}

// The bar of these tests is never given any workflows, so what it shows depends on the state
// passed to it alone.
class SpecControlBarTest : public ozu_test::widget_test {
protected:
    widget_spec_control_qt bar_;
};

// Compares the form with fixed values before any update has run, so these are the form's own
// settings and not those of a state.
TEST_F(SpecControlBarTest, TheFormHasItsFourButtons) {
    EXPECT_EQ(bar_.objectName(), QStringLiteral("widget_spec_control_qt"));
    EXPECT_EQ(bar_.size(), QSize(291, 73));
    EXPECT_EQ(bar_.windowTitle(), QStringLiteral("Form"));

    struct motor_case {
        const char* name;
        const char* tool_tip;
        const char* icon;
    };
    // The two motor buttons share every setting but the name, the tool tip and the icon, so one
    // loop covers both.
    for (const motor_case& c : {motor_case{"pushButton_approach_", "Advance", "arrows_together_28_black.png"},
                                motor_case{"pushButton_retract_", "Retract", "arrows_apart_28_black.png"}}) {
        SCOPED_TRACE(c.name);
        const QPushButton* button = spec_control_button(bar_, c.name);
        EXPECT_EQ(button->minimumSize(), QSize(28, 28));
        EXPECT_EQ(button->maximumSize(), QSize(28, 28));
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(c.tool_tip));
        EXPECT_EQ(button->toolTipDuration(), 750);
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->iconSize(), QSize(28, 28));
        EXPECT_EQ(button->styleSheet(), QStringLiteral("QPushButton:focus { background-color: none; }"));
        EXPECT_FALSE(QIcon(QStringLiteral(":/my_ozu/rc/my_ozu/") + QString::fromLatin1(c.icon)).isNull());
        EXPECT_FALSE(button->icon().isNull());
    }

    const QPushButton* start_stop = spec_control_button(bar_, "pushButton_spec_start_stop_");
    EXPECT_EQ(start_stop->text(), QStringLiteral("Start Measurement"));
    EXPECT_EQ(start_stop->iconSize(), QSize(32, 32));
    EXPECT_TRUE(start_stop->icon().isNull());
    EXPECT_TRUE(start_stop->toolTip().isEmpty());

    const QPushButton* skip = spec_control_button(bar_, "pushButton_skip_grid_");
    EXPECT_EQ(skip->text(), QStringLiteral("Skip Grid"));
    EXPECT_EQ(skip->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(skip->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(skip->minimumWidth(), 30);

    // Until the first update the buttons stand as the form leaves them.
    for (const char* name : spec_control_buttons) {
        const auto look = spec_control_look_of(bar_, name);
        EXPECT_TRUE(look.visible && look.enabled) << name;
    }
}

TEST_F(SpecControlBarTest, OutsideSpectroscopyEveryButtonIsHiddenAndDisabled) {
    // The last entry is a number cast to the state type: the bar must hide everything for it as
    // well and not keep the look it had before.
    for (const top_state state : {top_state::welcome, top_state::idle, top_state::idle_calibrating_camera_stage,
                                  top_state::running_calibrating_camera_stage, top_state::idle_calibrating_cantilever,
                                  top_state::running_calibrating_cantilever, top_state::idle_experiment_settings,
                                  top_state::offline_analysis, static_cast<top_state>(42)}) {
        SCOPED_TRACE(static_cast<int>(state));
        // Shown first, so that the update has something to hide.
        bar_.update_controls(top_state::idle_spectroscopy);
        bar_.update_controls(state);
        for (const char* name : spec_control_buttons) {
            const auto look = spec_control_look_of(bar_, name);
            EXPECT_FALSE(look.visible) << name;
            EXPECT_FALSE(look.enabled) << name;
        }
    }
}

// The motor buttons need no permission from a workflow, only the right state. Start and Skip
// depend on a workflow's answer and stay off without one.
TEST_F(SpecControlBarTest, UnboundTheBarOffersOnlyTheMotorInIdleSpectroscopy) {
    // Without workflows nothing can be started, stopped or skipped.
    bar_.update_controls(top_state::idle_spectroscopy);
    EXPECT_EQ(spec_control_button(bar_, "pushButton_spec_start_stop_")->text(), QStringLiteral("Start Measurement"));
    for (const char* name : spec_control_buttons) EXPECT_TRUE(spec_control_look_of(bar_, name).visible) << name;
    EXPECT_FALSE(spec_control_look_of(bar_, "pushButton_spec_start_stop_").enabled);
    EXPECT_FALSE(spec_control_look_of(bar_, "pushButton_skip_grid_").enabled);
    EXPECT_TRUE(spec_control_look_of(bar_, "pushButton_approach_").enabled);

    // While a measurement runs the motor is off too, so an unbound bar shows all four buttons and
    // enables none.
    bar_.update_controls(top_state::running_spectroscopy);
    EXPECT_EQ(spec_control_button(bar_, "pushButton_spec_start_stop_")->text(), QStringLiteral("Stop Measurement"));
    for (const char* name : spec_control_buttons) {
        const auto look = spec_control_look_of(bar_, name);
        EXPECT_TRUE(look.visible) << name;
        EXPECT_FALSE(look.enabled) << name;
    }
}

TEST_F(SpecControlBarTest, UpdatesPostedFromAnotherThreadApplyOnlyOnceEventsRunAndInOrder) {
    // Sets a hidden look to begin with, so that the first posted update to arrive can be seen.
    bar_.update_controls(top_state::welcome);
    std::thread worker([this] {
        bar_.post_update_controls(top_state::running_spectroscopy);
        bar_.post_update_controls(top_state::idle_spectroscopy);
    });
    // Once the thread has been joined both updates are certain to be posted, and as no events have
    // run, the hidden Skip button shows that posting alone changes nothing.
    worker.join();
    EXPECT_FALSE(spec_control_look_of(bar_, "pushButton_skip_grid_").visible);
    // Both posted states show the Skip button, so this may already be true after the first update.
    // The call below works off the rest before the order is judged.
    ASSERT_TRUE(
        ozu_test::process_events_until([this] { return spec_control_look_of(bar_, "pushButton_skip_grid_").visible; }));
    ozu_test::process_pending_events();
    // The later update won.
    EXPECT_EQ(spec_control_button(bar_, "pushButton_spec_start_stop_")->text(), QStringLiteral("Start Measurement"));
    // The motor is enabled in idle but not in running spectroscopy, so this too would fail if the
    // updates had been applied the other way round.
    EXPECT_TRUE(spec_control_look_of(bar_, "pushButton_approach_").enabled);
}

// The sanitizer build reports the fault this guards against: an update run
// on a bar already freed.
TEST_F(SpecControlBarTest, AnUpdateQueuedForADestroyedBarDoesNothing) {
    // Held by pointer so that the test can destroy the bar between the posting and the processing
    // of events.
    auto doomed = std::make_unique<widget_spec_control_qt>();
    std::thread worker([&doomed] { doomed->post_update_controls(top_state::idle_spectroscopy); });
    worker.join();
    // A QPointer turns null when its object is destroyed, which confirms that the bar was gone.
    QPointer<QWidget> watched(doomed.get());
    doomed.reset();
    ozu_test::process_pending_events();
    EXPECT_TRUE(watched.isNull());
}

// Compares the complete list of the bar's messages, so an extra or repeated message fails the test
// as much as a missing one.
TEST_F(SpecControlBarTest, ShowingAndHidingAreLogged) {
    const auto records =
        ozu_test::records_logged_while("widget_spec_control_qt", kelvora::kvostd::util::log_level::debug, [this] {
            bar_.show();
            ozu_test::process_pending_events();
            bar_.hide();
        });
    EXPECT_EQ(ozu_test::messages(records), (std::vector<std::string>{"showEvent()", "hideEvent()"}));
}

// ---- bound to the workflows of a started session

using ozu_test::session_fixture;

// A measurement on the simulated instrument takes seconds of real time.
constexpr std::chrono::seconds spec_control_run_limit{120};

// Every top-level state and what the bar then shows, asked of the workflows
// at the time of the update.
struct spec_control_expected {
    // When this is false the text is null and not compared, since a hidden button's caption does
    // not matter.
    bool shown;
    const char* text;
    bool start_stop;
    bool skip;
    bool motor;
};

// Asks the workflows for their current answers, so it has to be called close to the update it is
// compared with: a permission that changed in between would make the two differ.
spec_control_expected spec_control_expected_in(top_state state, session_fixture& fixture) {
    auto& top = fixture.main_workflow();
    const bool skip = fixture.automated().can_skip_grid();
    switch (state) {
        case top_state::idle_spectroscopy:
            return {true, "Start Measurement", top.can_start_spectroscopy(), skip, true};
        case top_state::running_spectroscopy:
            return {true, "Stop Measurement", top.can_stop_spectroscopy(), skip, false};
        // Every state outside spectroscopy ends up here. The answer on skipping is dropped, so
        // even a workflow that allowed it would not enable the button.
        default:
            return {false, nullptr, false, false, false};
    }
}

// Visibility is the same for all four buttons, whereas enabling is checked in three parts:
// start/stop, skip, and the two motor buttons together.
void spec_control_expect(const QWidget& bar, const spec_control_expected& expected) {
    for (const char* name : spec_control_buttons)
        EXPECT_EQ(spec_control_look_of(bar, name).visible, expected.shown) << name;
    if (expected.text) {
        EXPECT_EQ(spec_control_button(bar, "pushButton_spec_start_stop_")->text(), QString::fromLatin1(expected.text));
    }
    EXPECT_EQ(spec_control_look_of(bar, "pushButton_spec_start_stop_").enabled, expected.start_stop);
    EXPECT_EQ(spec_control_look_of(bar, "pushButton_skip_grid_").enabled, expected.skip);
    EXPECT_EQ(spec_control_look_of(bar, "pushButton_approach_").enabled, expected.motor);
    EXPECT_EQ(spec_control_look_of(bar, "pushButton_retract_").enabled, expected.motor);
}

class SpecControlSessionTest : public ozu_test::widget_test {
protected:
    // Separate from the fixture's set-up, because some tests have to prepare the session before
    // the bar first sees it.
    void bind(session_fixture& fixture) { bar_.set_workflows(&fixture.main_workflow(), &fixture.automated()); }

    widget_spec_control_qt bar_;
};

// Binding has to bring the bar to the session's present state by itself, without waiting for the
// next change of state.
TEST_F(SpecControlSessionTest, BindingShowsTheSessionsStateOnceEventsRan) {
    for (const auto kind : {session_fixture::kind::offline, session_fixture::kind::new_session}) {
        SCOPED_TRACE(kind == session_fixture::kind::offline ? "offline" : "new");
        session_fixture fixture(kind);
        widget_spec_control_qt bar;
        // Gives the bar a visible look first. Both sessions start in a state that hides the
        // buttons, so without this a binding that did nothing would pass.
        bar.update_controls(top_state::idle_spectroscopy);
        bar.set_workflows(&fixture.main_workflow(), &fixture.automated());
        ozu_test::process_pending_events();
        EXPECT_EQ(fixture.state(),
                  kind == session_fixture::kind::offline ? top_state::offline_analysis : top_state::welcome);
        spec_control_expect(bar, spec_control_expected_in(fixture.state(), fixture));
    }
}

TEST_F(SpecControlSessionTest, EachStateShowsWhatTheWorkflowsAllow) {
    session_fixture fixture(session_fixture::kind::new_session);
    bind(fixture);
    // Goes through the states by number. 6 and 7 start from the hidden welcome look, the others
    // from the visible idle spectroscopy look.
    for (int value = 0; value <= 9; ++value) {
        const auto state = static_cast<top_state>(value);
        SCOPED_TRACE(value);
        // From the opposite look, so that every setting is seen to change.
        bar_.update_controls(value == 6 || value == 7 ? top_state::welcome : top_state::idle_spectroscopy);
        bar_.update_controls(state);
        spec_control_expect(bar_, spec_control_expected_in(state, fixture));
    }
}

// Emits the workflow's own signal from another thread, the way a change of state can reach the bar
// while the GUI thread is busy.
TEST_F(SpecControlSessionTest, StateChangesOnAWorkerThreadArriveAsPostedUpdatesInEmitOrder) {
    session_fixture fixture(session_fixture::kind::new_session);
    bind(fixture);
    // Works off the update that came with the binding, so that the hidden look is settled before
    // the first emission.
    ozu_test::process_pending_events();
    // The test emits on the signal directly, passing states of its own choice. The expectations
    // below therefore name the last emitted state and do not ask the fixture for its state.
    auto& changed = fixture.main_workflow().signals_pi().on_state_changed.target();
    // Returns only after the thread has been joined, so all emissions are over when the caller
    // looks at the bar.
    const auto emit_on_worker = [&changed](std::vector<top_state> states) {
        std::thread worker([&changed, states] {
            for (const auto state : states) changed.emit(state);
        });
        worker.join();
    };

    emit_on_worker({top_state::running_spectroscopy, top_state::idle_spectroscopy});
    // Still hidden, although both emissions are over: the handler only posts, and no events have
    // run on this thread yet.
    EXPECT_FALSE(spec_control_look_of(bar_, "pushButton_spec_start_stop_").visible);
    ozu_test::process_pending_events();
    spec_control_expect(bar_, spec_control_expected_in(top_state::idle_spectroscopy, fixture));

    // The same in the opposite direction: the bar stays visible until events run, and then the
    // last state, welcome, hides it.
    emit_on_worker({top_state::running_spectroscopy, top_state::welcome});
    EXPECT_TRUE(spec_control_look_of(bar_, "pushButton_spec_start_stop_").visible);
    ozu_test::process_pending_events();
    spec_control_expect(bar_, spec_control_expected_in(top_state::welcome, fixture));
}

// A click can come from a look that is out of date. The bar has to ask the workflows again and, if
// neither start nor stop is allowed, tell the operator.
TEST_F(SpecControlSessionTest, StartStopWhenNeitherIsAllowedOnlyReportsAnError) {
    session_fixture fixture(session_fixture::kind::new_session);
    bind(fixture);
    // The look of an earlier update: the click comes before the next one.
    bar_.update_controls(top_state::running_spectroscopy);
    auto* start_stop = spec_control_button(bar_, "pushButton_spec_start_stop_");
    // The update has just disabled the button, as the workflow allows no stop, and Qt delivers no
    // click to a disabled button.
    start_stop->setEnabled(true);
    ASSERT_TRUE(ozu_test::show_and_activate(bar_));

    std::vector<std::string> errors;
    // The returned connection is kept in a variable so that the listener stays connected while the
    // click is handled.
    auto listening = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
        [&errors](kelvora::kvostd::app_framework::message_base<0> message) { errors.push_back(message.text_); });
    const auto records = ozu_test::everything_logged_while([&] { QTest::mouseClick(start_stop, Qt::LeftButton); });
    EXPECT_EQ(errors, std::vector<std::string>{"Could not start/stop the measurement"});
    // With no info message from the measurement workflow and the workflow still idle, the click
    // has neither started nor stopped anything.
    EXPECT_TRUE(ozu_test::messages(records, "automated_spec_workflow", kelvora::kvostd::util::log_level::info).empty());
    EXPECT_TRUE(fixture.automated().idle());
}

TEST_F(SpecControlSessionTest, HeldMotorButtonsMoveTheApproachMotorAndSkipGridActsOnRelease) {
    session_fixture fixture(session_fixture::kind::new_session);
    // The simulated instrument can record the calls made to it, which lets the test see what the
    // buttons do at the far end and not just inside the bar.
    auto& calls = fixture.instrument()->server->calls();
    bind(fixture);
    bar_.update_controls(top_state::idle_spectroscopy);
    ASSERT_TRUE(ozu_test::show_and_activate(bar_));
    // Keeps only the three motor calls, because other calls recorded in the meantime would upset
    // the counts.
    const auto motor_calls = [&calls] {
        std::vector<std::string> seen;
        for (const auto& e : calls.entries())
            if (e.object == "Approach" &&
                (e.member == "StartAdvance" || e.member == "StartRetract" || e.member == "Stop"))
                seen.push_back(e.member.toStdString());
        return seen;
    };

    struct motor_case {
        const char* button;
        const char* start;
    };
    for (const motor_case& c :
         {motor_case{"pushButton_approach_", "StartAdvance"}, motor_case{"pushButton_retract_", "StartRetract"}}) {
        SCOPED_TRACE(c.button);
        // Starts each button with an empty record, so the counts of one and two below belong to
        // this button only.
        calls.clear();
        calls.enable(true);
        auto* button = spec_control_button(bar_, c.button);
        QTest::mousePress(button, Qt::LeftButton);
        // The start call has to arrive before the button is released, which proves that pressing
        // alone moves the motor and that the release is what stops it.
        EXPECT_TRUE(ozu_test::eventually([&] { return motor_calls().size() == 1; }));
        QTest::mouseRelease(button, Qt::LeftButton);
        EXPECT_TRUE(ozu_test::eventually([&] { return motor_calls().size() == 2; }));
        calls.enable(false);
        // The exact list also fixes the order and rules out a second start or stop, which the two
        // counts alone would not show.
        EXPECT_EQ(motor_calls(), (std::vector<std::string>{c.start, "Stop"}));
    }

    // Only the release skips; out of a measurement the workflow ignores it.
    auto* skip = spec_control_button(bar_, "pushButton_skip_grid_");
    // Outside a measurement the update leaves this button disabled, so it is enabled by hand to
    // let the mouse events through.
    skip->setEnabled(true);
    // Counts the workflow's info messages that name skip_grid while the body runs, so a call shows
    // up even though it has no other effect here.
    const auto skipped = [&](const std::function<void()>& body) {
        int count = 0;
        for (const auto& message : ozu_test::messages(ozu_test::records_logged_while(
                 "automated_spec_workflow", kelvora::kvostd::util::log_level::info, body)))
            if (message.find("skip_grid") != std::string::npos) ++count;
        return count;
    };
    // This press leaves the button held down for the next line. The release there completes it, so
    // the two lines have to stay in this order.
    EXPECT_EQ(skipped([&] { QTest::mousePress(skip, Qt::LeftButton); }), 0);
    EXPECT_EQ(skipped([&] { QTest::mouseRelease(skip, Qt::LeftButton); }), 1);
}

TEST_F(SpecControlSessionTest, PictureInIdleSpectroscopy) {
    session_fixture fixture(session_fixture::kind::new_session);
    bind(fixture);
    bar_.update_controls(top_state::idle_spectroscopy);
    ASSERT_TRUE(ozu_test::show_and_activate(bar_));
    const QImage picture = ozu_test::save_picture(bar_, "widget_spec_control_qt_idle_spectroscopy");
    ASSERT_FALSE(picture.isNull());
    // The picture counts as blank if every sampled pixel has the colour of the top left one. Both
    // loops stop at the first that differs.
    const QColor first = picture.pixelColor(0, 0);
    bool varied = false;
    for (int y = 0; y < picture.height() && !varied; y += 2)
        for (int x = 0; x < picture.width() && !varied; x += 2) varied = picture.pixelColor(x, y) != first;
    EXPECT_TRUE(varied) << "blank picture";
    // Plain isVisible is right here, because the bar's window is open, unlike in the tests that
    // use the look helper.
    for (const char* name : spec_control_buttons) EXPECT_TRUE(spec_control_button(bar_, name)->isVisible()) << name;
}

// The per-user configuration holds the cantilever's place on the stage; it
// is process-wide and set up once.
void spec_control_store_coordinates_once() {
    // Static, so that the folder lasts as long as the process and every later test finds the
    // stored coordinates still in place.
    static ozu_test::temp_dir folder;
    static std::once_flag once;
    // Several tests need the coordinates and each calls this function. Only the first call stores
    // them, whichever test runs first.
    std::call_once(once, [] {
        ozu_test::store_picture_coordinates(
            folder.path(), kelvora::kvostd::core::system_key::from_string("3b9e2d71-5a4c-4f08-8c61-d2a7e94f0b35"));
    });
}

// As the top-level workflow's whole-run tests prepare it: both calibrations
// complete, one grid, the set-up at its last step, the stage referenced with
// room below and the tip a little above the sample; the top-level workflow
// in idle spectroscopy.
void spec_control_prepare_measurement(session_fixture& fixture) {
    // The steps build on one another: the data folder exists before it is named as the file
    // location, and the calibration results and the grid are set before spectroscopy is prepared.
    auto& manager = fixture.manager();
    auto& world = fixture.instrument()->world;
    const std::filesystem::path data = fixture.experiment_folder() / "data";
    std::filesystem::create_directories(data);
    fixture.main_workflow().set_hardware_setup(data.wstring(), 0);
    manager.application_control().set_file_location(data);
    world.stage_reference_search();
    manager.thermal_tune().results().spring_constant_sader_.set_value(0.2, true);
    manager.cantilever_calibration().comp_dc().result().set_value(1e-3, true);
    manager.deflection_sensitivity().properties().current_deflection_sensitivity_.set_value(5e-8, true);
    // The list holds a single grid, so that one is the grid a started measurement works on and the
    // one whose status is read after an abort.
    auto grids = std::make_shared<kelvora::kvostd::workflow::automated_spec_workflow::grid_list>();
    grids->push_back(ozu_test::bench_grid(-3.4e-3, -1.6e-3, 32));
    fixture.automated().spec_maps(grids);
    fixture.setup().goto_setup_spectroscopy();
    fixture.main_workflow().prepare_spectroscopy();

    // The preparation may have set the stage moving, so the test's own move waits for it to end. A
    // failed ASSERT leaves only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(ozu_test::eventually([&] { return !world.stage_moving(); }, spec_control_run_limit));
    // The move is first appended and then committed. The second wait lets it finish, so that the
    // head is placed above a surface that has come to rest.
    world.stage_append(2, 0.004, false);
    world.stage_commit();
    ASSERT_TRUE(ozu_test::eventually([&] { return !world.stage_moving(); }, spec_control_run_limit));
    world.place_head_above_surface(5e-6);
}

// Clicks the same button twice: once to start a real run, and again, with its caption changed, to
// abort it.
TEST_F(SpecControlSessionTest, AClickStartsTheMeasurementAndTheNextAbortsIt) {
    spec_control_store_coordinates_once();
    session_fixture fixture(session_fixture::kind::new_session);
    ASSERT_NO_FATAL_FAILURE(spec_control_prepare_measurement(fixture));
    auto& top = fixture.main_workflow();
    ASSERT_TRUE(ozu_test::eventually([&] { return top.state() == top_state::idle_spectroscopy; }));
    // Waits before the bar is bound, so that its first update already finds the start allowed.
    ASSERT_TRUE(ozu_test::eventually([&] { return top.can_start_spectroscopy(); }));
    bind(fixture);
    ASSERT_TRUE(ozu_test::show_and_activate(bar_));
    auto* start_stop = spec_control_button(bar_, "pushButton_spec_start_stop_");
    // The update that enables the button is posted, so events have to run before it can be
    // clicked.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return start_stop->isEnabled(); }));
    EXPECT_EQ(start_stop->text(), QStringLiteral("Start Measurement"));

    QTest::mouseClick(start_stop, Qt::LeftButton);
    // Waits for the caption and for the button to be enabled, because a button in the running
    // state can still be disabled if the workflow does not allow a stop yet.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return start_stop->text() == QStringLiteral("Stop Measurement") && start_stop->isEnabled(); },
        spec_control_run_limit));
    EXPECT_TRUE(fixture.automated().running());
    EXPECT_FALSE(spec_control_look_of(bar_, "pushButton_approach_").enabled);

    QTest::mouseClick(start_stop, Qt::LeftButton);
    // All three have to hold: the measurement has ended, the top-level workflow is back in idle
    // spectroscopy, and the bar has heard of it.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return fixture.automated().idle() && top.state() == top_state::idle_spectroscopy &&
                   start_stop->text() == QStringLiteral("Start Measurement");
        },
        spec_control_run_limit));
    // Aborted, not measured to its end: the grid did not finish.
    EXPECT_NE(fixture.automated().spec_maps()->at(0)->status, 2);
}

// A grid placed as the only one is reached by a withdraw and a move of the
// stage, with the workflow idle throughout and the controller idle before,
// between and after them: Start goes off with the placement and comes back
// once the stage stands at the grid, and a click then starts the run.
TEST_F(SpecControlSessionTest, PlacingAGridTakesStartAwayUntilTheStageHasReachedIt) {
    spec_control_store_coordinates_once();
    session_fixture fixture(session_fixture::kind::new_session);
    ASSERT_NO_FATAL_FAILURE(spec_control_prepare_measurement(fixture));
    auto& top = fixture.main_workflow();
    auto& world = fixture.instrument()->world;
    ASSERT_TRUE(ozu_test::eventually([&] { return top.can_start_spectroscopy(); }, spec_control_run_limit));
    // Gone before the workflows: their teardown may still end a move and
    // say so.
    widget_spec_control_qt bar;
    // Bound only after the start has become possible, so the bar begins with an enabled button
    // that the new grid can then take away.
    bar.set_workflows(&top, &fixture.automated());
    ASSERT_TRUE(ozu_test::show_and_activate(bar));
    auto* start_stop = spec_control_button(bar, "pushButton_spec_start_stop_");
    ASSERT_TRUE(ozu_test::process_events_until([&] { return start_stop->isEnabled(); }));

    // Taken before the new grid is placed, so that a later count can tell whether the stage has
    // moved for this grid at all.
    const auto moves_before = world.stage_move_count();
    auto grids = std::make_shared<kelvora::kvostd::workflow::automated_spec_workflow::grid_list>();
    grids->push_back(ozu_test::bench_grid(-1.4e-3, -1.6e-3, 32));
    fixture.automated().spec_maps(grids);
    // No events have run since the grid was set, so the button must go off within the call itself.
    // A posted update would leave a moment in which a click could still start.
    EXPECT_FALSE(start_stop->isEnabled()) << "offered with the placement";

    bool offered_while_moving = false;
    EXPECT_TRUE(ozu_test::process_events_until(
        [&] {
            // The first time the button is enabled again ends the wait, so the stage is judged at
            // just that moment.
            if (!start_stop->isEnabled()) return false;
            // A stage at rest is not enough, because it also rests before its move begins. An
            // unchanged count of moves reveals a button that came back during that pause.
            offered_while_moving =
                offered_while_moving || world.stage_moving() || world.stage_move_count() == moves_before;
            return true;
        },
        spec_control_run_limit))
        << "not offered again";
    EXPECT_FALSE(offered_while_moving) << "offered before the stage reached the grid";
    EXPECT_TRUE(fixture.automated().idle());

    // Connected only now, so messages from placing the grid are not counted and the list tells
    // about the click alone.
    std::vector<std::string> errors;
    auto listening = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
        [&errors](kelvora::kvostd::app_framework::message_base<0> message) { errors.push_back(message.text_); });
    QTest::mouseClick(start_stop, Qt::LeftButton);
    // Disconnected before the abort below, so that nothing reported while the run ends can reach
    // the list.
    listening.disconnect();
    EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
    EXPECT_FALSE(fixture.automated().idle());
    // Ends the run it has just started and waits for idle, so the session is not taken down in the
    // middle of a measurement.
    fixture.automated().abort();
    EXPECT_TRUE(ozu_test::eventually([&] { return fixture.automated().idle(); }, spec_control_run_limit));
}

// The controller turns busy between the bar's check and the workflow's own
// (its first answer idle, the next busy): the workflow refuses the Start, and
// the operator is told instead of the click being lost.
TEST_F(SpecControlSessionTest, AStartTheWorkflowRefusesIsReportedToTheOperator) {
    spec_control_store_coordinates_once();
    session_fixture fixture(session_fixture::kind::new_session);
    ASSERT_NO_FATAL_FAILURE(spec_control_prepare_measurement(fixture));
    auto& top = fixture.main_workflow();
    ASSERT_TRUE(ozu_test::eventually([&] { return top.can_start_spectroscopy(); }, spec_control_run_limit));
    bind(fixture);
    ASSERT_TRUE(ozu_test::show_and_activate(bar_));
    auto* start_stop = spec_control_button(bar_, "pushButton_spec_start_stop_");
    // The button must be enabled while the controller still answers idle, since the refusal is
    // meant to come after the click and not to prevent it.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return start_stop->isEnabled(); }));

    std::vector<std::string> errors;
    auto listening = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
        [&errors](kelvora::kvostd::app_framework::message_base<0> message) { errors.push_back(message.text_); });
    // Set only after the waits above and right before the click, so that the bar's own check gets
    // the first answer, 1, and the workflow's check the 2 that follows.
    fixture.instrument()->server->faults().script_answers("System", "SystemState", {1, 2, 2});
    QTest::mouseClick(start_stop, Qt::LeftButton);
    listening.disconnect();
    EXPECT_TRUE(fixture.automated().idle());
    // Exactly one message is expected. It gives the busy instrument as the reason, unlike the
    // general text shown when neither start nor stop is allowed.
    EXPECT_EQ(errors, std::vector<std::string>{
                          "The measurement did not start: the instrument is busy. Start it again once it is ready"});
}

}  // namespace
