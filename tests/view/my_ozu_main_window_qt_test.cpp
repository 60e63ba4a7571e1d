/*
 * Drives the application's main window against a session with a simulated instrument and checks
 * what it shows, logs and leaves behind. A case starts a session, builds the window on it, calls
 * init() and then acts through tool bar actions, buttons or the workflows themselves. Much of the
 * effect arrives through queued events, so the cases poll with process_events_until before they
 * check. Sessions share a per-user configuration within the process, so cases that need the stored
 * cantilever position store it again first. The window refers to the session and has to be
 * destroyed before it. The picture cases at the end are built only with OZU_TEST_PICTURES_DIR
 * defined.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/stored_picture_coordinates.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvoqt/util/unexpected_exception.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/util/replace_file.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "kvostd/workflow/automated_spec_workflow_sm.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/cameras.h"
#include "support/logged_records.h"
#include "support/overview_stage_maps.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/thrown_text.h"
#include "view/measurement_curves.h"

#include "kvoqt/ui/dyeable_progress_bar_qt.h"
#include "kvoqt/ui/widget_message_box_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvoqt/util/log_widget_qt.h"
#include "support/qt_harness.h"
#include "view/camera_stage_wizard_test_access.h"
#include "view/main_area_qt.h"
#include "view/main_window_test_access.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/panel_setup_qt.h"
#include "view/played_automated_run.h"
#include "view/session_fixture.h"
#include "view/setup_experiment_qt.h"
#include "view/widget_about_dlg_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_spec_control_qt.h"
#include "view/workflow_manager_test_access.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"
#include "view/workflow_wizard_cantilever_calibration_expert_qt.h"
#include "view/workflow_wizard_cantilever_calibration_qt.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace {

namespace fs = std::filesystem;
namespace wf = kelvora::kvostd::workflow;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::view::my_ozu_main_window_qt;
using kelvora::my_ozu::view::my_ozu_main_window_test_access;
using ozu_test::session_fixture;
using top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;

// Records are filtered by this name, so lines logged by the session or by other loggers do not
// disturb the exact counts expected of the window.
constexpr const char* window_logger = "my_ozu_main_window_qt";
// The same 238, 105, 36 that the progress bar's style sheet is searched for as text; the picture
// cases count pixels near it.
const QColor main_window_accent(238, 105, 36);

// The cantilever stored at the stage origin in the per-user configuration,
// which is set up once per process: with the stage referenced, the camera
// and stage count as calibrated. Stored again for every session that needs
// it, since a case may remove it.
void main_window_store_cantilever() {
    // Static, so the folder is made at the first call and stays until the process ends, outliving
    // the sessions started in between.
    static ozu_test::temp_dir folder;
    ozu_test::store_picture_coordinates(
        folder.path(), kelvora::kvostd::core::system_key::from_string("5d0c7a13-9e42-4b8f-a1d6-3c2e8f9b7a40"));
}

// Holds one session and one window at a time for the cases below. A case either calls open(), or
// calls start() and make_window() itself when it has to change the session before the window sees
// it.
class MainWindowTest : public ozu_test::widget_test {
protected:
    // The window works on the fixture's session, so it goes first, then the session, and the Qt
    // harness last.
    void TearDown() override {
        window_.reset();
        fixture_.reset();
        ozu_test::widget_test::TearDown();
    }

    // A session as the fixture starts it, with the settings a case sets
    // before the window is made.
    session_fixture& start(session_fixture::kind kind) {
        // Cases that loop call this repeatedly, so the old window and then the old session are
        // destroyed here. Resetting the fixture explicitly also ensures that the old session is
        // gone before the new one is constructed; the assignment alone would let both exist for a
        // moment.
        window_.reset();
        fixture_.reset();
        // Returned by reference and still owned by the test, so the reference is good until the
        // next start() or the end of the case.
        fixture_ = std::make_unique<session_fixture>(kind);
        return *fixture_;
    }
    // Needs a session from start(). The window is not initialised yet, so a case can still look at
    // or change state before it calls init().
    my_ozu_main_window_test_access make_window() {
        window_ = std::make_unique<my_ozu_main_window_qt>(fixture_->session(), nullptr);
        return my_ozu_main_window_test_access(*window_);
    }
    // The short way for cases that need no settings of their own: session, window and init() in
    // one call.
    my_ozu_main_window_test_access open(session_fixture::kind kind) {
        start(kind);
        auto access = make_window();
        window_->init();
        return access;
    }

    // Found by object name, so the names in these lookups are part of what the tests rely on.
    // Checks compare page pointers, not indexes, so the order of pages in the stack does not
    // matter.
    static QStackedWidget* main_stack(const my_ozu_main_window_test_access& access) {
        return access.form().qwidget_main_area_->findChild<QStackedWidget*>(
            QStringLiteral("active_widget_container_"));
    }
    static QWidget* main_page(const my_ozu_main_window_test_access& access) {
        return main_stack(access)->currentWidget();
    }
    // The page expected wherever a state or a wizard step has nothing to show in the main area.
    static QWidget* empty_page(const my_ozu_main_window_test_access& access) {
        return access.form().qwidget_main_area_->findChild<QWidget*>(QStringLiteral("empty_page_"));
    }
    // Asks isHidden() and not isVisible(): many cases never show the window, and a child of an
    // unshown window is not visible even when it is meant to be seen. isHidden() tells whether the
    // widget itself was hidden.
    static bool welcome_shown(const my_ozu_main_window_test_access& access) {
        auto* welcome = access.form().panel_setup->findChild<QWidget*>(QStringLiteral("qwidget_welcome_page_"));
        return welcome != nullptr && !welcome->isHidden();
    }
    // The widget shown in the side panel's content; null for none.
    static QWidget* side_page(const my_ozu_main_window_test_access& access) {
        // The candidates are the settings panel and the four wizards. The welcome page is not
        // among them, so it gives null here and is asked for with welcome_shown().
        auto* content = access.form().panel_setup->findChild<QWidget*>(QStringLiteral("qwidget_content_"));
        for (QWidget* candidate :
             {static_cast<QWidget*>(access.settings()), static_cast<QWidget*>(access.spectroscopy_wizard()),
              static_cast<QWidget*>(access.camera_stage_wizard()),
              static_cast<QWidget*>(access.simple_cantilever_wizard()),
              static_cast<QWidget*>(access.expert_cantilever_wizard())}) {
            // Both conditions matter: the widgets exist from the start, hidden, and count as shown
            // only once they sit in the content widget and have been unhidden. The first match is
            // returned.
            if (candidate->parentWidget() == content && !candidate->isHidden()) return candidate;
        }
        return nullptr;
    }
    // Belongs to the wizard's current step, so the wizard must have one when this is called.
    static QWidget* measurement_page(const my_ozu_main_window_test_access& access) {
        return access.spectroscopy_wizard()->current_step()->information_widget();
    }
    // Positions on the tool bar: 0 to 3 open the four pages, 4 is the blank spacer, 5 is Open, 6
    // the log, 7 About and 8 Exit. An index out of range is a failed assertion in QList::at.
    static QAction* action(const my_ozu_main_window_test_access& access, int index) {
        return access.tool_bar()->actions().at(index);
    }

    // Declared before the window: members are destroyed in reverse order, so even without TearDown
    // the window would go before its session.
    std::unique_ptr<session_fixture> fixture_;
    std::unique_ptr<my_ozu_main_window_qt> window_;
};

// Checks the fixed appearance right after init(): sizes, names, style sheets, the tool bar's
// entries and which owned widgets start hidden. An offline session is enough, since nothing here
// depends on the instrument.
TEST_F(MainWindowTest, FormToolBarAndOwnedWindowsOfAnInitialisedWindow) {
    const auto access = open(session_fixture::kind::offline);
    auto& form = access.form();
    my_ozu_main_window_qt& window = *window_;

    EXPECT_EQ(window.objectName(), QStringLiteral("my_ozu_main_window_qt"));
    EXPECT_EQ(window.minimumSize(), QSize(10, 10));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Fixture"));
    EXPECT_EQ(form.panel_setup->objectName(), QStringLiteral("panel_setup"));
    EXPECT_EQ(form.panel_setup->minimumWidth(), 360);
    EXPECT_EQ(form.panel_setup->maximumWidth(), 360);
    EXPECT_EQ(form.qwidget_main_area_->minimumSize(), QSize(250, 200));
    EXPECT_EQ(form.widget_parameters_bar_->maximumWidth(), 450);
    EXPECT_EQ(form.widget_parameters_bar_->height_reference(), form.centralwidget_);
    EXPECT_TRUE(form.widget_parameters_bar_->styleSheet().startsWith(
        QStringLiteral("QWidget#sci_line_edit_saved_qt,\nQWidget#sci_line_edit_auto_icon_qt\n{")));
    // With the check of the beginning above, this pins the first and the last rule of the sheet;
    // what lies between is left open.
    EXPECT_TRUE(form.widget_parameters_bar_->styleSheet().endsWith(
        QStringLiteral("QLineEdit:disabled\n{\n  color: #6F7376;\n  background-color: #232629;\n"
                       "  border: 1px solid #404346;\n}\n")));
    EXPECT_EQ(form.progress_bar->minimumHeight(), 1);
    EXPECT_EQ(form.progress_bar->maximumHeight(), 1);
    EXPECT_EQ(form.progress_bar->maximum(), 1000);
    EXPECT_FALSE(form.progress_bar->isTextVisible());
    EXPECT_TRUE(form.progress_bar->styleSheet().contains(QStringLiteral("background-color:rgb(238, 105, 36);")));
    EXPECT_EQ(form.qlabel_status_message_->toolTip(), QStringLiteral("Running Version: 1.3.3.4"));
    EXPECT_TRUE(window.statusBar()->isHidden());

    // The tool bar runs down the left edge.
    QToolBar* tool_bar = access.tool_bar();
    ASSERT_NE(tool_bar, nullptr);
    EXPECT_EQ(form.centralwidget_layout_->indexOf(tool_bar), 0);
    EXPECT_EQ(tool_bar->orientation(), Qt::Vertical);
    EXPECT_EQ(tool_bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    const QList<QAction*> actions = tool_bar->actions();
    // Fatal on a mismatch, because the loop below uses the same index for the actions and for the
    // nine expected rows.
    ASSERT_EQ(actions.size(), 9);
    // In tool bar order. The fifth row is empty: the spacer has neither text nor an icon file. The
    // line breaks belong to the texts, which stand under their icons.
    const std::vector<std::pair<QString, QString>> items = {
        {QStringLiteral("Calibrate\nStage/Camera"), QStringLiteral("lens_correlation")},
        {QStringLiteral("Calibrate\nCantilever"), QStringLiteral("cantilever_calibration")},
        {QStringLiteral("Measurement"), QStringLiteral("measurement_setup")},
        {QStringLiteral("Experiment\nSettings"), QStringLiteral("experiment_settings")},
        {QString(), QString()},
        {QStringLiteral("Open"), QStringLiteral("open_file")},
        {QStringLiteral("Show Log"), QStringLiteral("logs")},
        {QStringLiteral("About"), QStringLiteral("help")},
        {QStringLiteral("Exit"), QStringLiteral("exit")},
    };
    for (int i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->text(), items[i].first);
        // The first four actions stand for pages and can be checked to mark the page shown; the
        // others act at once and hold no check mark.
        EXPECT_EQ(actions[i]->isCheckable(), i < 4);
        // The spacer has no picture, so the file and icon checks do not apply to it.
        if (items[i].second.isEmpty()) continue;
        // Written without the leading slash, the path names the same file.
        const QString file = QStringLiteral(":my_ozu/rc/my_ozu/") + items[i].second + QStringLiteral("_28_orange.png");
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/my_ozu/rc/my_ozu/") + items[i].second +
                                  QStringLiteral("_28_orange.png")));
        EXPECT_FALSE(actions[i]->icon().isNull());
    }
    EXPECT_EQ(tool_bar->widgetForAction(actions[4])->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

    // Owned widgets: hidden until a page shows them; two windows of their own.
    EXPECT_EQ(access.message_box()->parentWidget(), form.panel_setup);
    EXPECT_TRUE(access.message_box()->isHidden());
    EXPECT_TRUE(access.simple_cantilever_wizard()->isHidden());
    EXPECT_TRUE(access.expert_cantilever_wizard()->isHidden());
    EXPECT_TRUE(access.camera_stage_wizard()->isHidden());
    EXPECT_TRUE(access.settings()->isHidden());
    // Without a Qt parent these two are separate windows, and no parent deletes them. The window
    // has to do it, which the destruction case below observes.
    EXPECT_EQ(access.log_view()->parent(), nullptr);
    EXPECT_EQ(access.about()->parent(), nullptr);
}

// --- The pages and actions of each state ------------------------------------

enum class side { welcome, settings, spectroscopy, camera_stage, cantilever, unchanged };
// cantilever_step: the information widget of the cantilever wizard's current
// step, the empty page for a step without one.
enum class main_page_kind { empty, measurement, image_area, cantilever_step, unchanged };

// One step of a case: the operations to run, the state they lead to, and what the window must then
// show. Rows build on each other, because the session is kept from one row to the next.
struct state_row {
    std::vector<std::string> operations;  // from the previous row
    // Waited for before the window is asked to update, so a row whose operations lead elsewhere
    // fails there and not in the page checks.
    top_state state;
    // Calibrate Stage/Camera, Calibrate Cantilever, Measurement, Experiment Settings.
    std::array<bool, 4> enabled;
    int checked;  // index of the checked action, -1 for none
    side side_page;
    main_page_kind main;
};

// The calibrations to set up, and the rows to play on a fresh session that has them. The three
// flags decide which tool bar actions are enabled.
struct calibration_case {
    const char* name;
    bool cantilever_stored;  // with the stage referenced: camera and stage calibrated
    // Makes the simulated stage do its reference search. Without it the camera and stage do not
    // count as calibrated, even with a cantilever stored.
    bool referenced;
    bool cantilever_calibrated;
    std::vector<state_row> rows;
};

// Turns the operation names in the tables into calls on the top-level workflow. They go past the
// tool bar, so a row can also ask for something whose action is disabled, such as the cantilever
// calibration with nothing calibrated.
void main_window_operate(session_fixture& f, const std::string& operation) {
    auto& top = f.main_workflow();
    if (operation == "calibrate_video_stage") return top.calibrate_video_stage();
    if (operation == "calibrate_cantilever") return top.calibrate_cantilever();
    if (operation == "prepare_spectroscopy") return top.prepare_spectroscopy();
    if (operation == "open_experiment_settings") return top.open_experiment_settings();
    // Start and end of a run come from the same helper, told apart by the flag, so a row can look
    // at the window while the run is still on.
    if (operation == "run starts") return ozu_test::play_automated_run(f, true);
    if (operation == "run ends") return ozu_test::play_automated_run(f, false);
    // FAIL() returns without a value, which is why the function is void and its calls above are
    // returned as void expressions.
    FAIL() << "unknown operation " << operation;
}

TEST_F(MainWindowTest, EachStateShowsItsPagesAndEnablesAndChecksItsActions) {
    // For the rows during a run: none of the four pages can be opened until it ends.
    const std::array<bool, 4> none{false, false, false, false};
    // Outside a run the enabled flags follow the calibrations. Stage/Camera is always available,
    // Experiment Settings needs the referenced stage, Calibrate Cantilever needs camera and stage
    // calibrated, and Measurement needs the cantilever calibrated as well. So "stage referenced
    // only" gives true, false, false, true. An action can be checked while disabled: with nothing
    // calibrated, the settings page opened by the workflow checks action 3 although it cannot be
    // clicked.
    const std::vector<calibration_case> cases = {
        {"nothing calibrated",
         false,
         false,
         false,
         {
             {{}, top_state::welcome, {true, false, false, false}, -1, side::welcome, main_page_kind::empty},
             {{"calibrate_video_stage"},
              top_state::idle_calibrating_camera_stage,
              {true, false, false, false},
              0,
              side::camera_stage,
              main_page_kind::image_area},
             {{"run starts"},
              top_state::running_calibrating_camera_stage,
              none,
              0,
              side::camera_stage,
              main_page_kind::image_area},
             {{"run ends", "open_experiment_settings"},
              top_state::idle_experiment_settings,
              {true, false, false, false},
              3,
              side::settings,
              main_page_kind::empty},
             // Refused without the camera and stage calibrated: idle.
             {{"calibrate_cantilever"},
              top_state::idle,
              {true, false, false, false},
              -1,
              side::unchanged,
              main_page_kind::unchanged},
         }},
        {"stage referenced only",
         false,
         true,
         false,
         {
             {{}, top_state::welcome, {true, false, false, true}, -1, side::welcome, main_page_kind::empty},
             {{"open_experiment_settings"},
              top_state::idle_experiment_settings,
              {true, false, false, true},
              3,
              side::settings,
              main_page_kind::empty},
         }},
        {"camera and stage calibrated",
         true,
         true,
         false,
         {
             {{}, top_state::welcome, {true, true, false, true}, -1, side::welcome, main_page_kind::empty},
             {{"calibrate_cantilever"},
              top_state::idle_calibrating_cantilever,
              {true, true, false, true},
              1,
              side::cantilever,
              main_page_kind::cantilever_step},
             {{"run starts"},
              top_state::running_calibrating_cantilever,
              none,
              1,
              side::cantilever,
              main_page_kind::cantilever_step},
         }},
        {"everything calibrated",
         true,
         true,
         true,
         {
             {{}, top_state::welcome, {true, true, true, true}, -1, side::welcome, main_page_kind::empty},
             {{"prepare_spectroscopy"},
              top_state::idle_spectroscopy,
              {true, true, true, true},
              2,
              side::spectroscopy,
              main_page_kind::measurement},
             {{"run starts"},
              top_state::running_spectroscopy,
              none,
              2,
              side::spectroscopy,
              main_page_kind::measurement},
             {{"run ends", "open_experiment_settings"},
              top_state::idle_experiment_settings,
              {true, true, true, true},
              3,
              side::settings,
              main_page_kind::empty},
             {{"calibrate_video_stage"},
              top_state::idle_calibrating_camera_stage,
              {true, true, true, true},
              0,
              side::camera_stage,
              main_page_kind::image_area},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last session stores its coordinates when it goes.
        window_.reset();
        fixture_.reset();
        main_window_store_cantilever();
        auto& f = start(session_fixture::kind::new_session);
        // The window is made and initialised before any calibration is set up, so the calibrations
        // reach it as changes in a running session.
        const auto access = make_window();
        window_->init();
        f.setup().goto_setup_spectroscopy();
        auto& manager = f.manager();
        // The position was stored just above for every case, so a case that wants none takes it
        // out of its own session again.
        if (!c.cantilever_stored) manager.cantilever_stage_correlation().remove_cantilever_position();
        if (c.referenced) {
            // The search is started on the simulated stage directly, with no wizard involved. The
            // workflow learns of it through events, hence the wait.
            f.instrument()->world.stage_reference_search();
            ASSERT_TRUE(ozu_test::process_events_until(
                [&] { return manager.camera_stage_calibration().stage_referenced(); }));
        }
        if (c.cantilever_calibrated) {
            // Results are written into the workflows instead of running the calibrations. This
            // keeps the top-level state at welcome, which the first row of the case expects.
            manager.thermal_tune().results().spring_constant_sader_.set_value(0.2, true);
            manager.cantilever_calibration().comp_dc().result().set_value(1e-3, true);
            manager.deflection_sensitivity().properties().current_deflection_sensitivity_.set_value(5e-8, true);
        }
        // Waits for the expected answer, which may be no. For "stage referenced only" it is false
        // && true, so calibrated() has to be false; for "camera and stage calibrated" it is true
        // && true.
        ASSERT_TRUE(ozu_test::process_events_until([&] {
            return manager.camera_stage_calibration().calibrated() == (c.cantilever_stored && c.referenced);
        }));

        // Played in order on the same session. The last row of the first case, for instance, finds
        // the settings page that the row before it opened.
        for (const auto& row : c.rows) {
            SCOPED_TRACE(static_cast<int>(row.state));
            // A fatal failure inside the helper ends only the helper, so it has to be passed on
            // here to stop the case.
            for (const auto& operation : row.operations) ASSERT_NO_FATAL_FAILURE(main_window_operate(f, operation));
            ASSERT_TRUE(ozu_test::process_events_until([&] { return f.state() == row.state; }))
                << "in state " << static_cast<int>(f.state());
            // Read after the state was reached and before the explicit update, since these are
            // what the unchanged rows compare with.
            QWidget* side_before = side_page(access);
            const bool welcome_before = welcome_shown(access);
            QWidget* main_before = main_page(access);

            // The window may already have followed the state change through its signals. Calling
            // the update directly ties the log lines below to one known call and shows that
            // repeating it for the same state gives the right result.
            const auto records = ozu_test::everything_logged_while([&] { window_->update_ui_controls(f.state()); });

            auto info = ozu_test::messages(records, window_logger, log_level::info);
            // Progress reports still queued for the window may run first.
            std::erase_if(info, [](const std::string& line) { return line.rfind("Progress ", 0) == 0; });
            // Guards front() below, which must not be called on an empty list.
            ASSERT_FALSE(info.empty());
            // Only the first remaining line is fixed; the update may log more after it. The state
            // is logged as its number.
            EXPECT_EQ(info.front(), "update_ui_controls() state: " + std::to_string(static_cast<int>(row.state)));
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(action(access, i)->isEnabled(), row.enabled[i]);
                // An expected index of -1 equals none of 0 to 3, so such a row requires all four
                // to be unchecked.
                EXPECT_EQ(action(access, i)->isChecked(), i == row.checked);
            }
            // Open, the log, About and Exit stay usable in every state, also during a run. Index 4
            // is left out, being the spacer.
            for (int i = 5; i < 9; ++i) EXPECT_TRUE(action(access, i)->isEnabled()) << i;

            switch (row.side_page) {
                case side::welcome:
                    EXPECT_TRUE(welcome_shown(access));
                    // Both halves are needed: the welcome page is up, and no wizard or settings
                    // panel is left in the content beside it.
                    EXPECT_EQ(side_page(access), nullptr);
                    break;
                case side::settings:
                    EXPECT_FALSE(welcome_shown(access));
                    EXPECT_EQ(side_page(access), access.settings());
                    break;
                case side::spectroscopy:
                    EXPECT_FALSE(welcome_shown(access));
                    EXPECT_EQ(side_page(access), access.spectroscopy_wizard());
                    break;
                case side::camera_stage:
                    EXPECT_FALSE(welcome_shown(access));
                    EXPECT_EQ(side_page(access), access.camera_stage_wizard());
                    break;
                case side::cantilever:
                    // The session's user mode is Basic: the simple wizard.
                    EXPECT_FALSE(welcome_shown(access));
                    EXPECT_EQ(side_page(access), access.simple_cantilever_wizard());
                    // The main area check below asks the current step for its information widget,
                    // so a wizard without a step would leave it nothing to ask.
                    EXPECT_TRUE(access.simple_cantilever_wizard()->has_current_step());
                    break;
                case side::unchanged:
                    EXPECT_EQ(welcome_shown(access), welcome_before);
                    EXPECT_EQ(side_page(access), side_before);
                    break;
            }
            switch (row.main) {
                case main_page_kind::empty:
                    EXPECT_EQ(main_page(access), empty_page(access));
                    break;
                case main_page_kind::measurement:
                    EXPECT_EQ(main_page(access), measurement_page(access));
                    break;
                case main_page_kind::image_area:
                    EXPECT_EQ(main_page(access), access.image_area());
                    break;
                case main_page_kind::cantilever_step: {
                    QWidget* information = access.simple_cantilever_wizard()->current_step()->information_widget();
                    EXPECT_EQ(main_page(access), information != nullptr ? information : empty_page(access));
                    break;
                }
                case main_page_kind::unchanged:
                    EXPECT_EQ(main_page(access), main_before);
                    break;
            }
            // Looks at the window's own logger only; errors that other parts log meanwhile do not
            // count here.
            EXPECT_TRUE(ozu_test::messages(records, window_logger, log_level::error).empty());
        }
    }
    // The last session is ended first, because it stores its coordinates when it goes and would
    // overwrite what is stored next. Later cases in this process then find the cantilever again.
    window_.reset();
    fixture_.reset();
    main_window_store_cantilever();
}

// --- init ------------------------------------------------------------------

TEST_F(MainWindowTest, InitOnANewSessionFollowsTheSetUpUserModeAndFlags) {
    // Each case sets up a session before the window exists and names what init() must derive from
    // it.
    struct init_case {
        const char* name;
        kelvora::my_ozu::application::session_properties::hardware_setup::type hardware_setup;
        kelvora::my_ozu::application::session_properties::user_mode::type user_mode;
        // Whether the log and About flags are on before the window is made.
        bool flags_set;
        kelvora::kvostd::core::system_key stage_system;
        // The number of the camera category the live picture must end up on, compared with
        // category() cast to int.
        int camera_kind;
    };
    using sp = kelvora::my_ozu::application::session_properties;
    // The two cases differ in every setting at once, so both values of the hardware set-up, the
    // user mode and the flags are covered with two windows.
    const std::vector<init_case> cases = {
        {"motor stage, basic, nothing open", sp::hardware_setup::motor_stage, sp::user_mode::basic, false,
         kelvora::kvostd::core::stage_setup_system_key, 5},
        {"inverted microscope, expert, log and about open", sp::hardware_setup::inverted_microscope,
         sp::user_mode::expert, true, kelvora::kvostd::core::inverted_microscope_system_key, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& f = start(session_fixture::kind::new_session);
        auto& properties = f.session().setup_properties_;
        // Set before the window is made, so that init() finds the values in place and has to act
        // on them itself.
        properties.hardware_setup_type_.set_value(c.hardware_setup, true);
        properties.user_mode_type_.set_value(c.user_mode, true);
        if (c.flags_set) {
            // No window exists yet to react to these calls. If the log and About are open later,
            // init() has read the flags.
            f.main_workflow().show_log();
            f.main_workflow().show_about();
        }
        const auto access = make_window();
        window_->init();

        // The calibrations follow the session's set-up.
        auto& lens = f.manager().lens_stage_correlation();
        EXPECT_EQ(lens.properties().stage_system_key.get_value(), c.stage_system);
        // The set-up also chooses how the lens correlation begins: mode 0 for the motor stage, 1
        // for the inverted microscope.
        EXPECT_EQ(lens.init_mode(), c.hardware_setup == sp::hardware_setup::motor_stage ? 0 : 1);

        // A new experiment opens on the live picture of the set-up's camera.
        auto* pages = access.image_area()->findChild<QStackedWidget*>(QStringLiteral("stacked_widgets"));
        ASSERT_NE(pages, nullptr);
        EXPECT_EQ(pages->currentIndex(), kelvora::my_ozu::view::widget_image_area_qt::live_video_page);
        // The camera is connected through events. Until then current_camera() gives an empty
        // handle, which is tested before its category is read.
        EXPECT_TRUE(ozu_test::process_events_until([&] {
            const auto camera = access.image_area()->current_camera();
            return camera && static_cast<int>(camera.category()) == c.camera_kind;
        }));

        // Only the user mode's cantilever wizard is initialised and shown,
        // on its current step: the simple one starts the calibration at the
        // environment, whose page has no information widget.
        const bool expert = c.user_mode == sp::user_mode::expert;
        // Held as the common base type, so the two different wizards can be swapped and the checks
        // below written once: wanted is the user mode's wizard, other the one left alone.
        kelvora::my_ozu::view::workflow_wizard_qt* wanted = access.simple_cantilever_wizard();
        kelvora::my_ozu::view::workflow_wizard_qt* other = access.expert_cantilever_wizard();
        if (expert) std::swap(wanted, other);
        // Seven steps for the expert wizard and eight for the simple one. The count of zero on the
        // other shows that init() did not fill it.
        EXPECT_EQ(wanted->step_count(), expert ? 7u : 8u);
        EXPECT_EQ(other->step_count(), 0u);
        EXPECT_EQ(f.manager().cantilever_calibration().status(),
                  expert ? wf::cantilever_calibration_workflow_common::state::idle
                         : wf::cantilever_calibration_workflow_common::state::idle_environment);
        // Called by name, since the tool bar action would be disabled here: the stage has not been
        // referenced. The window lives in the calling thread, so the slot runs before invokeMethod
        // returns and the pages can be checked at once.
        QMetaObject::invokeMethod(window_.get(), "slot_cantilever_calibration");
        EXPECT_EQ(side_page(access), wanted);
        EXPECT_TRUE(other->isHidden());
        ASSERT_TRUE(wanted->has_current_step());
        EXPECT_EQ(wanted->current_step()->title(), "Cantilever Environment");
        EXPECT_EQ(main_page(access), empty_page(access));
        EXPECT_TRUE(action(access, 1)->isChecked());

        // The two windows of their own open as their flags say.
        EXPECT_EQ(access.log_view()->isVisible(), c.flags_set);
        // The text names what the next click does, so it reads "Hide Log" while the log is open.
        EXPECT_EQ(action(access, 6)->text(), c.flags_set ? QStringLiteral("Hide Log") : QStringLiteral("Show Log"));
        EXPECT_EQ(access.about()->isVisible(), c.flags_set);
        EXPECT_TRUE(access.log_view()->windowTitle().endsWith(QStringLiteral(" 1.3.3.4")));
        window_.reset();
    }
}

TEST_F(MainWindowTest, InitOnAnImportedExperimentOpensTheMeasurementAtItsSetUpStep) {
    auto& f = start(session_fixture::kind::offline);
    // The set-up workflow must still be elsewhere, or the matching check after init() would say
    // nothing about what init() did.
    ASSERT_NE(f.setup().state(), wf::automated_spectroscopy_setup_workflow_common::state::spectroscopy_setup);
    const auto access = make_window();
    window_->init();

    auto* pages = access.image_area()->findChild<QStackedWidget*>(QStringLiteral("stacked_widgets"));
    ASSERT_NE(pages, nullptr);
    // An imported experiment has no live picture, so the image area opens on its file list and has
    // no camera.
    EXPECT_EQ(pages->currentIndex(), kelvora::my_ozu::view::widget_image_area_qt::file_list_page);
    EXPECT_FALSE(access.image_area()->current_camera());

    EXPECT_EQ(f.setup().state(), wf::automated_spectroscopy_setup_workflow_common::state::spectroscopy_setup);
    // All four page actions are disabled, yet Measurement (index 2) is checked, because its page
    // is the one shown.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(action(access, i)->isEnabled()) << i;
        EXPECT_EQ(action(access, i)->isChecked(), i == 2) << i;
    }
    EXPECT_EQ(side_page(access), access.spectroscopy_wizard());
    EXPECT_EQ(main_page(access), measurement_page(access));
    // Two null pointers would satisfy the comparison above, so the page is also required to exist.
    EXPECT_NE(measurement_page(access), nullptr);
    // The side page is the wizard on its set-up step: the read-only form of
    // the imported measurement with the control bar below it.
    auto* wizard = access.spectroscopy_wizard();
    EXPECT_EQ(wizard->step_count(), 2u);
    // isVisible() below is true only when the widget and all its ancestors are shown, so the
    // window has to be on screen first.
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    auto* step = wizard->current_step();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->title(), "Setup");
    QWidget* form = step->widget();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(wizard->isAncestorOf(form));
    auto* import = form->findChild<QPushButton*>(QStringLiteral("pushButton_import_parameters"));
    ASSERT_NE(import, nullptr);
    EXPECT_FALSE(import->isEnabled());
    auto* control_bar = form->findChild<kelvora::my_ozu::view::widget_spec_control_qt*>();
    ASSERT_NE(control_bar, nullptr);
    EXPECT_TRUE(control_bar->isVisible());
    EXPECT_FALSE(access.log_view()->isVisible());
    EXPECT_FALSE(access.about()->isVisible());
}

// --- Slots ------------------------------------------------------------------

TEST_F(MainWindowTest, LogAndAboutActionsToggleTheirFlags) {
    const auto access = open(session_fixture::kind::offline);
    // A reference into the running session: the flags are read through it after each click.
    auto& flags = fixture_->main_workflow().properties();
    struct toggle_case {
        const char* name;
        int action;
        kelvora::my_ozu::application::my_ozu_workflow_properties::flag* flag;
        std::string logged;
    };
    // The logged texts are compared whole, and the two differ in form: the log's ends in
    // parentheses, the one for About does not.
    const std::vector<toggle_case> cases = {
        {"log", 6, &flags.log_visible_, "slot_toggle_log()"},
        {"about", 7, &flags.about_visible_, "slot_toggle_about"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both flags start off. Three clicks cover switching on, switching off, and switching on
        // again after the window has been closed once.
        for (bool expected : {true, false, true}) {
            auto logged = ozu_test::records_logged_while(window_logger, log_level::info,
                                                         [&] { action(access, c.action)->trigger(); });
            // Progress reports still queued for the window may run meanwhile.
            std::erase_if(logged, [](const auto& r) { return r.message.rfind("Progress ", 0) == 0; });
            // The click is expected to have changed the flag by the time it returns; there is no
            // wait here.
            EXPECT_EQ(c.flag->get_value(), expected);
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].message, c.logged);
        }
    }
}

TEST_F(MainWindowTest, ExitAndClosingStopTheSessionOnce) {
    // The two ways to end the program, played with the same checks. Both functions receive the
    // window and its access, and each uses the one it needs.
    struct stop_case {
        const char* name;
        std::function<void(my_ozu_main_window_qt&, const my_ozu_main_window_test_access&)> act;
    };
    const std::vector<stop_case> cases = {
        {"Exit", [](my_ozu_main_window_qt&, const my_ozu_main_window_test_access& a) { action(a, 8)->trigger(); }},
        {"close", [](my_ozu_main_window_qt& w, const my_ozu_main_window_test_access&) {
             w.show();
             // close() gives true when the window accepts being closed, so stopping the session
             // must not hold the window open.
             EXPECT_TRUE(w.close());
         }},
    };
    // The message band ends with the window: what the session could not
    // save is shown in the exit message, once, and the program still ends.
    std::vector<std::string> shown;
    // The handler is shared by all windows, so it is replaced for this case and put back at the
    // end. It captures local variables by reference and must not stay installed beyond them.
    const auto previous = my_ozu_main_window_qt::set_exit_message([&](const std::string& text) {
        // The order is the point: the text has to reach the user while the program still runs, so
        // no quit may have been asked for yet.
        EXPECT_EQ(fixture_->app().quit_calls.load(), 0) << "shown before the program ends";
        shown.push_back(text);
    });
    // Four runs in all: both ways of ending, first with working saves and then with failing ones.
    for (const bool full_disk : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (full_disk ? ", every save fails" : ""));
            const auto access = open(session_fixture::kind::offline);
            ASSERT_EQ(fixture_->app().quit_calls.load(), 0);
            shown.clear();
            {
                // The failure lasts as long as this object. The optional lets it exist only for
                // the full disk runs, and the block ends it right after the act, before the next
                // session writes its own files.
                std::optional<kelvora::kvostd::util::scoped_file_write_failure> failure;
                if (full_disk) failure.emplace(0);
                c.act(*window_, access);
            }
            // Exactly one: closing and ending the session must not each ask the program to quit.
            EXPECT_EQ(fixture_->app().quit_calls.load(), 1);
            // No text when everything could be saved, and a single one otherwise, however many
            // saves failed.
            ASSERT_EQ(shown.size(), full_disk ? 1u : 0u);
            if (full_disk) {
                // The text has to carry the system's reason, so the user learns why the save
                // failed and not only that it did.
                EXPECT_NE(shown[0].find(": No space left on device"), std::string::npos) << shown[0];
            }
        }
    // Put back before the handler's captured list goes out of scope.
    my_ozu_main_window_qt::set_exit_message(previous);
}

TEST_F(MainWindowTest, OpenStartsTheProgramAgainAndLogsTheResult) {
    ozu_test::temp_dir root;
    // Blanks in two folder names and in the program's own name: a path split at blanks, as in an
    // unquoted command line, would not start anything.
    const fs::path folder = root.path() / "with blanks" / "in its path";
    fs::create_directories(folder);
    const fs::path program = folder / "start marker helper";
    // A copy in the temporary folder, so its marker file is looked for beside it and cannot be
    // left over from an earlier run.
    fs::copy_file(START_MARKER_HELPER, program);
    struct open_case {
        const char* name;
        fs::path program;
        bool started;
    };
    const std::vector<open_case> cases = {
        {"a program with blanks in its path", program, true},
        {"a program that is not there", folder / "missing program", false},
    };
    const auto access = open(session_fixture::kind::offline);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString(c.program.string());
        // The path the window starts is replaced for one click and restored right after it. The
        // function holds its own copy of the path.
        const auto previous = my_ozu_main_window_qt::set_program_path([path] { return path; });
        const auto records = ozu_test::everything_logged_while([&] { action(access, 5)->trigger(); });
        my_ozu_main_window_qt::set_program_path(previous);

        auto info = ozu_test::messages(records, window_logger, log_level::info);
        std::erase_if(info, [](const std::string& line) { return line.rfind("Progress ", 0) == 0; });
        ASSERT_EQ(info.size(), 1u);
        // The path is logged in quotation marks, which makes the blanks in it readable.
        EXPECT_EQ(info[0], "slot_open_application() path: \"" + c.program.string() + "\"");
        const auto debug = ozu_test::messages(records, window_logger, log_level::debug);
        // The line is searched for among all debug lines, as others may be logged too. For the
        // missing program the same text must end in false.
        EXPECT_NE(std::find(debug.begin(), debug.end(),
                            std::string("slot_open_application() open successful: ") + (c.started ? "true" : "false")),
                  debug.end());
        if (c.started) {
            // Started without arguments, detached from this program.
            EXPECT_TRUE(ozu_test::process_events_until([&] { return fs::exists(folder / "started.marker"); },
                                                       std::chrono::seconds(20)));
            // The file can exist before its content has been written, so the content is waited for
            // separately. "0" is the number of arguments the helper received.
            EXPECT_TRUE(ozu_test::process_events_until(
                [&] { return ozu_test::read_file(folder / "started.marker") == "0\n"; }));
        }
    }
}

// --- The experiment settings panel ------------------------------------------

class MainWindowSettingsTest : public MainWindowTest {
protected:
    // The click returns while the dialog is still open, so the caller can fill it in and accept
    // it. file_dialog() gives the dialog opened last; an earlier one is reached only through a
    // pointer kept from its own call.
    QFileDialog* open_dialog(const my_ozu_main_window_test_access& access) {
        auto* button = access.settings()->findChild<QPushButton*>(QStringLiteral("pushButton_hed_file_"));
        QTest::mouseClick(button, Qt::LeftButton);
        return access.settings()->file_dialog();
    }
    // As the operator types the names into the dialog's file name field.
    static void type_names(QFileDialog& dialog, const fs::path& folder, const QString& names) {
        // The folder comes first, because the plain names typed below are looked up in the
        // dialog's current directory.
        dialog.setDirectory(QString::fromStdString(folder.string()));
        // The name Qt gives the field in its own file dialog. A native system dialog would have no
        // such child, so this also requires the Qt one.
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(names);
    }
    QString field(const my_ozu_main_window_test_access& access) {
        return access.settings()->findChild<QLineEdit*>(QStringLiteral("lineEdit_hed_file_"))->text();
    }
    // Counts all recorded calls since recording was enabled. Without enabling it first, a result
    // of 0 would prove nothing.
    int calibration_loads() {
        int count = 0;
        for (const auto& entry : fixture_->instrument()->server->calls().entries())
            if (entry.member == QStringLiteral("LoadCalibration")) ++count;
        return count;
    }
};

TEST_F(MainWindowSettingsTest, ShowsTheExperimentAndLoadsOneChosenCalibrationFile) {
    const auto access = open(session_fixture::kind::new_session);
    auto* settings = access.settings();
    auto label = [&](const char* name) { return settings->findChild<QLabel*>(QString::fromLatin1(name))->text(); };
    EXPECT_EQ(label("label_name_value_"), QStringLiteral("Fixture"));
    EXPECT_EQ(label("label_save_folder_value_"),
              QString::fromStdString(kelvora::kvostd::util::path_to_utf8(fixture_->experiment_folder())));
    EXPECT_EQ(field(access), QStringLiteral("Please choose a *.hed file ..."));
    // The labels do not follow the session.
    fixture_->session().setup_properties_.experiment_name_.set_value("Renamed", true);
    EXPECT_EQ(label("label_name_value_"), QStringLiteral("Fixture"));

    ozu_test::temp_dir files;
    for (const char* name : {"one.hed", "two.hed"}) std::ofstream(files.path() / name) << "calibration\n";
    const QString one = QString::fromStdString((files.path() / "one.hed").string());
    // Switched on before the first dialog, so the 0 expected after choosing two files is a real
    // count.
    fixture_->instrument()->server->calls().enable(true);

    // Two files: nothing happens.
    QPointer<QFileDialog> dialog = open_dialog(access);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    // Several names are typed as Qt's dialog expects them, each in quotation marks and separated
    // by blanks. The next check makes sure that it really took them as two files.
    ASSERT_NO_FATAL_FAILURE(type_names(*dialog, files.path(), QStringLiteral("\"one.hed\" \"two.hed\"")));
    ASSERT_EQ(dialog->selectedFiles().size(), 2);
    // accept() is protected in QFileDialog but public in QDialog, so it is called through the base
    // class. It is virtual, and QFileDialog's own version still runs.
    static_cast<QDialog*>(dialog.data())->accept();
    EXPECT_TRUE(ozu_test::process_events_until([&] { return dialog.isNull(); }));
    // Refusing two files must leave all three places alone: the field keeps its prompt, the
    // controller is not called, and no last file is stored.
    EXPECT_EQ(field(access), QStringLiteral("Please choose a *.hed file ..."));
    EXPECT_EQ(calibration_loads(), 0);
    EXPECT_TRUE(fixture_->app().last_hed_file().empty());

    // One file: shown, loaded, stored, and the default files reloaded.
    dialog = open_dialog(access);
    ASSERT_FALSE(dialog.isNull());
    ASSERT_NO_FATAL_FAILURE(type_names(*dialog, files.path(), QStringLiteral("one.hed")));
    ASSERT_EQ(dialog->selectedFiles(), QStringList{one});
    // Waiting events are handled while the log is still being recorded, so that messages from
    // queued work are caught too.
    const auto records = ozu_test::everything_logged_while([&] {
        static_cast<QDialog*>(dialog.data())->accept();
        ozu_test::process_pending_events();
    });
    EXPECT_TRUE(ozu_test::process_events_until([&] { return dialog.isNull(); }));
    EXPECT_EQ(field(access), one);
    EXPECT_EQ(calibration_loads(), 1);
    EXPECT_EQ(fixture_->app().last_hed_file(), one.toStdWString());
    const auto session_errors = ozu_test::messages(records, "my_ozu_session", log_level::error);
    // The test session has neither default file, so reloading them ends in two errors. Exactly
    // these two, in this order, show that the reload took place once after the calibration was
    // loaded.
    const std::vector<std::string> default_files = {"Could not load parameter file: my_ozu_default_ovo.par",
                                                    "load_default_chart_file() no file: my_ozu_default.chart"};
    EXPECT_EQ(session_errors, default_files);
}

TEST_F(MainWindowSettingsTest, EveryClickOpensItsOwnDialogAndARefusalIsReportedOnce) {
    const auto access = open(session_fixture::kind::new_session);
    // Exceptions are kept as pointers, so they can be thrown again and read after the dialog has
    // been dealt with.
    std::vector<std::exception_ptr> reported;
    // The sink is shared by the whole process and writes to a local list, so the former one has to
    // be put back before the case ends.
    const auto previous = kelvora::kvoqt::util::set_unexpected_exception_sink(
        [&](std::exception_ptr error) { reported.push_back(error); });

    QPointer<QFileDialog> first = open_dialog(access);
    QPointer<QFileDialog> second = open_dialog(access);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    // The second click must open a new dialog, not raise or replace the first. Both remain
    // children of the panel.
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(access.settings()->findChildren<QFileDialog*>().size(), 2);
    // The first dialog, though not the one opened last, answers for itself.
    ozu_test::temp_dir files;
    std::ofstream(files.path() / "first.hed") << "calibration\n";
    ASSERT_NO_FATAL_FAILURE(type_names(*first, files.path(), QStringLiteral("first.hed")));
    static_cast<QDialog*>(first.data())->accept();
    EXPECT_TRUE(ozu_test::process_events_until([&] { return first.isNull(); }));
    EXPECT_FALSE(second.isNull());
    const QString first_file = QString::fromStdString((files.path() / "first.hed").string());
    // The result must come from the dialog that was accepted. Had the panel asked the dialog
    // opened last, the field would not show this file, as no name had been typed there.
    EXPECT_EQ(field(access), first_file);
    EXPECT_EQ(fixture_->app().last_hed_file(), first_file.toStdWString());
    EXPECT_TRUE(reported.empty());

    // A file the controller refuses: the session throws, the panel reports
    // it, and the file is not stored as the last one.
    const fs::path refused = files.path() / "refused.hed";
    std::ofstream(refused) << "calibration\n";
    // Set only after the first file has been loaded, so the refusal meets the second one.
    fixture_->instrument()->server->faults().script_answers(QStringLiteral("Application"),
                                                            QStringLiteral("LoadCalibration"), {QVariant(false)});
    ASSERT_NO_FATAL_FAILURE(type_names(*second, files.path(), QStringLiteral("refused.hed")));
    ASSERT_EQ(second->selectedFiles().size(), 1);
    static_cast<QDialog*>(second.data())->accept();
    EXPECT_TRUE(ozu_test::process_events_until([&] { return second.isNull(); }));
    kelvora::kvoqt::util::set_unexpected_exception_sink(previous);

    ASSERT_EQ(reported.size(), 1u);
    // The pointer is thrown again to get at its text, which has to name the refused file.
    EXPECT_NE(ozu_test::thrown_text([&] { std::rethrow_exception(reported[0]); }).find("refused.hed"),
              std::string::npos);
    // The field follows the choice, the stored file follows success: after a refusal the field
    // shows refused.hed while the session keeps first.hed.
    EXPECT_EQ(field(access), QString::fromStdString(refused.string()));
    EXPECT_EQ(fixture_->app().last_hed_file(), first_file.toStdWString());
}

// --- Destruction and pictures --------------------------------------------

// --- The camera/stage calibration through the window -------------------------

TEST_F(MainWindowTest, CalibrateStageCameraRunsEveryCalibrationOnTheSimulatedInstrument) {
    using camera_stage_state = wf::camera_stage_calibration_workflow_common::state;
    using cantilever_state = wf::cantilever_stage_correlation_workflow_common::state;
    using kelvora::my_ozu::view::workflow_wizard_camera_stage_calibration_test_access;
    // Goes through the wizard's five pages as an operator would: start, stage referencing, lens
    // correction, lens/stage correlation and the cantilever position. At each change both the page
    // and the workflow's state are checked, since the two have to move together.
    auto& f = start(session_fixture::kind::new_session);
    const auto access = make_window();
    window_->init();
    window_->resize(1400, 900);
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    auto& manager = f.manager();
    auto& camera_stage = manager.camera_stage_calibration();
    auto& cantilever = manager.cantilever_stage_correlation();
    auto& world = f.instrument()->world;
    // The per-user configuration of an earlier session may hold one.
    cantilever.remove_cantilever_position();
    // The start page offers the reference search only while it is still needed, so the stage must
    // begin without one.
    ASSERT_FALSE(world.stage_referenced());
    auto* wizard = access.camera_stage_wizard();
    // In the order in which the pages are passed; the indexes 0 to 4 below refer to this list.
    const auto pages = workflow_wizard_camera_stage_calibration_test_access::steps(*wizard);
    // Atomic, so the count stays correct whichever thread the signal is raised on.
    std::atomic<int> finished{0};
    auto counting = wizard->wizard_finished_signal().connect([&finished] { ++finished; });
    // A disabled button ignores click() silently, so its visibility and state are checked first to
    // fail at the right place. The assertions leave only this lambda, which is why its callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    const auto click = [](QWidget& widget, const char* name) {
        auto* button = widget.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible()) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        button->click();
    };
    // False for a part that does not exist as well as for one that is hidden, also when it is
    // hidden only through its page.
    const auto visible = [](QWidget& widget, const char* name) {
        auto* part = widget.findChild<QWidget*>(QString::fromLatin1(name));
        return part != nullptr && part->isVisible();
    };
    // Waits until the wizard and the workflow agree. Either one alone could already have changed
    // while the other still lags behind.
    const auto on_page = [&](int index, camera_stage_state status) {
        return ozu_test::process_events_until(
            [&] {
                return wizard->has_current_step() && wizard->current_step() == pages[static_cast<std::size_t>(index)] &&
                       camera_stage.status() == status;
            },
            std::chrono::seconds(20));
    };

    access.calibrate_stage_camera()->trigger();
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return f.state() == top_state::idle_calibrating_camera_stage && side_page(access) == wizard &&
               wizard->has_current_step();
    }));
    EXPECT_EQ(wizard->current_step(), pages[0]);
    EXPECT_EQ(main_page(access), access.image_area());
    QWidget& start_page = *pages[0]->widget();
    // With no reference yet, the page shows the reference button and keeps the lens calibration
    // back.
    EXPECT_TRUE(visible(start_page, "qpush_button_stage_reference_"));
    EXPECT_FALSE(visible(start_page, "qpush_button_lens_calibration_"));

    // The reference search runs on the simulated stage and completes.
    world.set_stage_reference_duration(0.6);
    ASSERT_NO_FATAL_FAILURE(click(start_page, "qpush_button_stage_reference_"));
    ASSERT_TRUE(on_page(1, camera_stage_state::idle_stage_referencing));
    EXPECT_EQ(main_page(access), access.image_area());
    // The first Next on this page does not leave it: the page stays while the search runs. Once
    // the success text appears, a second Next goes on to the lens correction.
    ASSERT_NO_FATAL_FAILURE(click(*wizard, "qpush_button_next_"));
    EXPECT_EQ(wizard->current_step(), pages[1]);
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return visible(*pages[1]->widget(), "qlabel_text_success_") && pages[1]->next_button_enabled() &&
                   f.state() == top_state::idle_calibrating_camera_stage;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(world.stage_referenced());

    ASSERT_NO_FATAL_FAILURE(click(*wizard, "qpush_button_next_"));
    ASSERT_TRUE(on_page(2, camera_stage_state::idle_lens_correction));

    // The current lens of the overview camera correlated, as a lens/stage
    // correlation leaves it, before its page shows.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            // The lens of this camera is used just below, so the wait is for the overview camera
            // in particular, and for a first frame as proof that it delivers pictures.
            const auto camera = access.image_area()->current_camera();
            return camera && camera.category() == kelvora::kvostd::camera::camera_device_category::overview &&
                   !camera.last_frame().empty();
        },
        std::chrono::seconds(20)));
    const auto camera = access.image_area()->current_camera();
    namespace wc = kelvora::simulator::cameras;
    // The maps are stored for the very lens the camera has on, in the motor stage's coordinate
    // system, and with the field width of the simulator's overview view, so that they fit the
    // pictures it produces.
    ozu_test::add_overview_maps(kelvora::my_ozu::application::my_ozu_workflow_manager_test_access::coordinates(manager),
                                camera.current_lens().uid(), kelvora::kvostd::core::stage_setup_system_key,
                                wc::default_optics(wc::camera_view::overview).field_width);
    ASSERT_NO_FATAL_FAILURE(click(*wizard, "qpush_button_next_"));
    ASSERT_TRUE(on_page(3, camera_stage_state::idle_lens_stage_correlation));
    ASSERT_NO_FATAL_FAILURE(click(*wizard, "qpush_button_next_"));
    ASSERT_TRUE(on_page(4, camera_stage_state::idle_lens_cantilever_correlation));

    // The cantilever found by the motor stage's procedure on its page; the
    // feature is marked as a click on the live picture marks it.
    QWidget& cantilever_page = *pages[4]->widget();
    ASSERT_NO_FATAL_FAILURE(click(cantilever_page, "qbutton_start_"));
    ASSERT_TRUE(ozu_test::process_events_until([&] { return cantilever.state() == cantilever_state::select_marker; },
                                               std::chrono::seconds(20)));
    // A position in the picture together with the lens it was seen through; both are given to the
    // workflow directly.
    cantilever.set_reference_marker_position({800, 600}, camera.current_lens().uid());
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            // The state was select_marker before the position was set, so it does not prove
            // anything alone. The marker and the enabled confirm button show that the position has
            // been taken up.
            return cantilever.state() == cantilever_state::select_marker && cantilever.has_cantilever_marker() &&
                   visible(cantilever_page, "qbutton_confirm_feature_position_") &&
                   cantilever_page.findChild<QPushButton*>(QStringLiteral("qbutton_confirm_feature_position_"))
                       ->isEnabled();
        },
        std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(click(cantilever_page, "qbutton_confirm_feature_position_"));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return cantilever.state() == cantilever_state::move_to_marker &&
                   visible(cantilever_page, "qbutton_confirm_cantilever_position");
        },
        std::chrono::seconds(20)));
    ASSERT_NO_FATAL_FAILURE(click(cantilever_page, "qbutton_confirm_cantilever_position"));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            // Idle alone would also be true had the procedure been given up. The stored position,
            // the calibration's state and the enabled Next button together mean that it succeeded.
            return cantilever.idle() && cantilever.has_cantilever_position() &&
                   camera_stage.status() == camera_stage_state::idle_lens_cantilever_correlation &&
                   pages[4]->next_button_enabled();
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(wizard->current_step(), pages[4]);
    // The workflow reports its calibration complete as soon as the position
    // is stored; the wizard stays on the page.
    EXPECT_EQ(finished.load(), 1);

    // Next on the last page completes the calibration.
    ASSERT_NO_FATAL_FAILURE(click(*wizard, "qpush_button_next_"));
    // Having finished, the wizard returns to its first page and the workflow to its start, ready
    // for another calibration, while the results stay in place.
    EXPECT_TRUE(on_page(0, camera_stage_state::idle_start));
    EXPECT_EQ(finished.load(), 2);
    EXPECT_TRUE(world.stage_referenced());
    EXPECT_TRUE(camera_stage.calibrated());
    // The window goes on to the cantilever calibration.
    EXPECT_TRUE(ozu_test::process_events_until([&] { return f.state() == top_state::idle_calibrating_cantilever; },
                                               std::chrono::seconds(20)));
}

TEST_F(MainWindowTest, CalibrateCantileverShowsTheSimpleWizardOnItsStepAndEachStepBeside) {
    main_window_store_cantilever();
    // A new session and not an offline one, because the camera and stage calibration needs the
    // simulated stage.
    auto& f = start(session_fixture::kind::new_session);
    const auto access = make_window();
    window_->init();
    window_->resize(1280, 800);
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    auto& manager = f.manager();
    // References the stage directly; with the cantilever stored above, this completes the camera
    // and stage calibration without its wizard.
    f.instrument()->world.stage_reference_search();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return manager.camera_stage_calibration().calibrated(); }));
    // The actions follow the top-level workflow's state, which the search
    // did not change.
    window_->update_ui_controls(f.state());
    // A disabled action ignores trigger(), so this is checked before it is used.
    ASSERT_TRUE(action(access, 1)->isEnabled());
    auto* wizard = access.simple_cantilever_wizard();

    action(access, 1)->trigger();
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return f.state() == top_state::idle_calibrating_cantilever && side_page(access) == wizard; }));
    EXPECT_TRUE(action(access, 1)->isChecked());
    ASSERT_TRUE(wizard->has_current_step());
    EXPECT_EQ(wizard->current_step()->title(), "Cantilever Environment");
    // The environment page has no information widget.
    EXPECT_EQ(main_page(access), empty_page(access));

    // Each step change is logged, and its information widget shown.
    auto* next = wizard->findChild<QPushButton*>(QStringLiteral("qpush_button_next_"));
    ASSERT_NE(next, nullptr);
    // The two steps that follow the environment, in the order in which Next reaches them.
    for (const char* title : {"Laser Alignment", "Spring Constant by Thermal Tune"}) {
        SCOPED_TRACE(title);
        // Next may be disabled for a moment after a step change, and a click would then be lost.
        ASSERT_TRUE(ozu_test::process_events_until([&] { return next->isVisible() && next->isEnabled(); }));
        // The step is waited for inside the recording, since the change may be logged only when
        // later events run.
        const auto records = ozu_test::records_logged_while(window_logger, log_level::info, [&] {
            QTest::mouseClick(next, Qt::LeftButton);
            ASSERT_TRUE(ozu_test::process_events_until([&] { return wizard->current_step()->title() == title; }));
        });
        const auto lines = ozu_test::messages(records);
        // Compared whole, including the two blanks before the title.
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("Cantilever step changed  ") + title), lines.end())
            << testing::PrintToString(lines);
        EXPECT_EQ(side_page(access), wizard);
        QWidget* information = wizard->current_step()->information_widget();
        // Both steps must have a widget of their own. Without it the main area would show the
        // empty page, as it did for the environment.
        ASSERT_NE(information, nullptr);
        EXPECT_TRUE(ozu_test::process_events_until([&] { return main_page(access) == information; }));
        EXPECT_TRUE(f.state() == top_state::idle_calibrating_cantilever);
    }
    // The image area goes back to the window before the wizards go.
    window_.reset();
    fixture_.reset();
    main_window_store_cantilever();
}

TEST_F(MainWindowTest, DestructionDeletesTheOwnedWidgetsInOrderAndTheImageAreaLast) {
    // Needs only the widgets, not the instrument. init() matters, though, since it puts the image
    // area on the measurement page.
    const auto access = open(session_fixture::kind::offline);
    // The measurement page holds the image area now.
    ASSERT_NE(access.image_area()->parentWidget(), window_.get());
    // Filled by the connections below while the window is being destroyed, and read after it has
    // gone.
    std::vector<std::string> destroyed;
    const std::vector<std::pair<QObject*, std::string>> watched = {
        {access.about(), "about"},
        {access.log_view(), "log"},
        {access.message_box(), "message box"},
        {access.settings(), "settings"},
        {access.spectroscopy_wizard(), "spectroscopy"},
        {access.expert_cantilever_wizard(), "expert cantilever"},
        {access.simple_cantilever_wizard(), "simple cantilever"},
        {access.camera_stage_wizard(), "camera/stage"},
        {access.image_area(), "image area"},
    };
    // destroyed comes from the QObject destructor, so the list follows the actual order of
    // deletion. Each connection keeps its own copy of the name and ends with its sender.
    for (const auto& [object, name] : watched)
        QObject::connect(object, &QObject::destroyed, [&destroyed, name = name] { destroyed.push_back(name); });

    window_.reset();

    // Qt deletes children together with their parent, so an image area still on a page would go
    // when that page goes. Its last place shows that the window had taken it back before the
    // wizards were deleted. Each name appears once, so nothing was left over.
    const std::vector<std::string> expected = {"about",        "log",           "message box",
                                               "settings",     "spectroscopy",  "expert cantilever",
                                               "simple cantilever", "camera/stage", "image area"};
    EXPECT_EQ(destroyed, expected);
}

#ifdef OZU_TEST_PICTURES_DIR
// Pixels of the picture inside the widget's rectangle (in window
// coordinates) near the colour.
int main_window_pixels_near(const QImage& picture, const QRect& area, const QColor& color) {
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
    // A rectangle 28 high starting at 0 runs from 0 to 27.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (ozu_test::colors_near(picture.pixelColor(x, y), color, 40.0)) ++count;
    return count;
}

// Counts the distinct colours as a measure of how much is drawn: a plain area gives very few, maps
// and plots give many.
int main_window_colors(const QImage& picture, const QRect& area) {
    QSet<QRgb> colors;
    // Looks at every second pixel in both directions, which is enough for an estimate. A 250 by
    // 200 area at the origin takes 125 * 100 = 12500 samples.
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) colors.insert(picture.pixel(x, y));
    return colors.size();
}

QRect main_window_rect(QWidget& window, QWidget& widget) {
    // mapTo needs the window to be an ancestor of the widget. The result is used directly as pixel
    // positions in the grabbed picture, so one picture pixel must be one window unit; the picture
    // size checks confirm that.
    return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

// Saves pictures of the window in two situations and checks them roughly by colour, not pixel by
// pixel, so small drawing differences do not matter.
TEST_F(MainWindowTest, PicturesOfTheWelcomeAndTheOfflineAnalysis) {
    struct picture_case {
        const char* name;
        session_fixture::kind kind;
    };
    for (const picture_case& c : {picture_case{"my_ozu_main_window_qt_welcome", session_fixture::kind::new_session},
                                  picture_case{"my_ozu_main_window_qt_offline", session_fixture::kind::offline}}) {
        SCOPED_TRACE(c.name);
        const auto access = open(c.kind);
        auto& f = *fixture_;
        const bool offline = c.kind == session_fixture::kind::offline;
        // The offline picture is meant to show data, so curves are written where the session looks
        // for the grid's file, and the grid is loaded only after that.
        if (offline) {
            const auto grid = f.automated().spec_maps()->at(0);
            grid->deflection_sensitivity = 3.5e-8;
            ozu_test::write_grid_curves(f.experiment_folder() / f.session().current_measurement_name() /
                                        grid->kvd_file);
            // Chosen first, then loaded: the session loads the data of the grid with this index.
            f.automated().select_grid(0);
            f.session().post_load_selected_grid(0);
        }
        window_->resize(1280, 800);
        window_->show();
        ozu_test::process_pending_events();
        QWidget& main = *access.form().qwidget_main_area_;
        // Declared outside the wait, because each poll below stores its latest picture here.
        QImage picture;
        // The loaded grid fills the maps and plots as its curves arrive.
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] {
                // A new picture for each poll. More than 200 colours in the main area means that
                // the maps and plots have been drawn; the welcome page has nothing to wait for and
                // passes at the first look.
                picture = window_->grab().toImage();
                return !offline || main_window_colors(picture, main_window_rect(*window_, main)) > 200;
            },
            std::chrono::seconds(60)));
        // Taken again now that the content is complete; the checks below read this saved picture.
        picture = ozu_test::save_picture(*window_, c.name);
        EXPECT_EQ(picture.size(), QSize(1280, 800));

        // The tool bar's icons are drawn in the accent colour.
        EXPECT_GT(main_window_pixels_near(picture, main_window_rect(*window_, *access.tool_bar()), main_window_accent),
                  7 * 30);
        if (!offline) {
            // The welcome page: its title and rule in the accent colour, the
            // main area empty.
            EXPECT_TRUE(welcome_shown(access));
            EXPECT_GT(main_window_pixels_near(picture, main_window_rect(*window_, *access.form().panel_setup),
                                              main_window_accent),
                      300);
            // At most three sampled colours, so nothing but a plain background is left in the main
            // area.
            EXPECT_LT(main_window_colors(picture, main_window_rect(*window_, main)), 4);
        }
    }
}

TEST_F(MainWindowTest, PictureOfTheExperimentSettingsPanel) {
    // Opened for its session alone. The panel below is a second one, separate from the window's
    // own, and being local it is destroyed before TearDown ends the session.
    open(session_fixture::kind::offline);
    kelvora::my_ozu::view::setup_experiment_qt panel;
    panel.init(fixture_->session());
    // As wide as the window's side panel, which is fixed at 360, so the picture shows the layout
    // users see.
    panel.resize(360, 400);
    panel.show();
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(panel, "setup_experiment_qt");
    EXPECT_EQ(picture.size(), QSize(360, 400));
    auto* title = panel.findChild<QLabel*>(QStringLiteral("label_title_"));
    auto* field = panel.findChild<QLineEdit*>(QStringLiteral("lineEdit_hed_file_"));
    auto* button = panel.findChild<QPushButton*>(QStringLiteral("pushButton_hed_file_"));
    // The title and its rule in the accent colour; the file button beside
    // the field with its orange icon.
    EXPECT_GT(main_window_pixels_near(picture, main_window_rect(panel, *title), main_window_accent), 50);
    EXPECT_GT(main_window_pixels_near(picture, main_window_rect(panel, *button), main_window_accent), 20);
    EXPECT_EQ(button->size(), QSize(28, 28));
    // The button begins above the lower edge of the field, so it cannot have slipped to a row
    // beneath it.
    EXPECT_EQ(button->geometry().top() < field->geometry().bottom(), true);
    // At least three colours in the field, more than a background and a plain border would give.
    EXPECT_GT(main_window_colors(picture, main_window_rect(panel, *field)), 2);
}
#endif

}  // namespace
