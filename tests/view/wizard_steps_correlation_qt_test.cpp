// The two correlation pages of the camera-stage calibration wizard, each
// beside the image area as the main window shows them, over a new session on
// the simulated instrument: the lens/stage page and the cantilever position
// page. The workflows are the session's own; reports that the workflows send
// from their worker threads are sent from a thread of the test's where a
// state must be chosen.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/lens/factories.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "simulator/cameras.h"
#include "simulator/controller.h"
#include "support/log_watch.h"
#include "support/logged_records.h"
#include "support/overview_stage_maps.h"
#include "support/qt_harness.h"
#include "support/recorded_texts.h"
#include "view/session_fixture.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_video_stream_qt.h"
#include "view/wizard_step_buttons.h"
#include "view/wizard_step_cantilever_stage_correlation_qt.h"
#include "view/wizard_step_lens_stage_correlation_qt.h"
#include "view/workflow_manager_test_access.h"

namespace kelvora::my_ozu::view {

// The wizard enters and leaves its steps; these tests do it for it.
struct wizard_step_lens_stage_correlation_test_access {
    // do_on_entry() is reached through this struct instead of through a running wizard. The tests
    // call it after init(), and again whenever the page should read the camera, the lenses or the
    // mode afresh.
    static void enter(wizard_step_lens_stage_correlation_qt& page) { page.do_on_entry(); }
};

// This page needs the exit hook as well, because leaving it in the middle of the procedure has an
// effect on the workflow that one of the tests checks.
struct wizard_step_cantilever_stage_correlation_test_access {
    static void enter(wizard_step_cantilever_stage_correlation_qt& page) { page.do_on_entry(); }
    static void leave(wizard_step_cantilever_stage_correlation_qt& page) { page.do_on_exit(); }
};

}  // namespace kelvora::my_ozu::view

namespace {

namespace wf = kelvora::kvostd::workflow;
namespace cam = kelvora::kvostd::camera;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::wizard_step_cantilever_stage_correlation_qt;
using kelvora::my_ozu::view::wizard_step_cantilever_stage_correlation_test_access;
using kelvora::my_ozu::view::wizard_step_lens_stage_correlation_qt;
using kelvora::my_ozu::view::wizard_step_lens_stage_correlation_test_access;
using lens_state = wf::lens_stage_correlation_workflow_common::state;
using cantilever_state = wf::cantilever_stage_correlation_workflow_common::state;

// Both logger names serve as exact filters on the recorded log, so they have to match the names
// the pages log under. With a wrong name the waits below would run out and the message lists would
// come back empty.
constexpr const char* lens_page_logger = "wizard_step_lens_stage_correlation_qt";
constexpr const char* cantilever_page_logger = "wizard_step_cantilever_stage_correlation_qt";
// Compared as a whole with the message sent to the error channel, including the line break after
// the first sentence.
constexpr const char* lens_failure_text =
    "Correlating lens with Stage failed.\nMake sure that the sample is in focus and well illuminated. Please restart "
    "the process.";
// The default overview camera's field, as its frames draw the sample.
const double correlation_overview_field =
    kelvora::simulator::cameras::default_optics(kelvora::simulator::cameras::camera_view::overview).field_width;

// The lens/stage page has logged the text from a task of the GUI thread.
bool logged_on_gui_thread(const ozu_test::log_watch& log, const std::string& text) {
    // The text may be just the beginning of the message: one test waits for "Next Position for
    // position id " and then finds the full message ending in 1. The log_watch has to exist before
    // the action that logs, or the message is missed and the wait lasts the full twenty seconds.
    return ozu_test::process_events_until([&] { return log.count(lens_page_logger, log_level::debug, text) > 0; },
                                          std::chrono::seconds(20));
}

// As the workflows report: from a thread of their own.
void report_from_worker(const std::function<void()>& report) {
    // The join means that the report has been sent completely when this returns, so lambdas may
    // capture locals by reference. What the page does with it may still be queued for the GUI
    // thread. The GUI thread is blocked during the join, so a report that waited for it would hang
    // the test.
    std::thread worker(report);
    worker.join();
}

// The error messages the pages send, in order.
class correlation_error_messages {
public:
    // Listens from construction on, so an object made after an action still catches messages that
    // the GUI thread sends later, when its events are processed.
    correlation_error_messages() {
        connection_.add(kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
            [this](kelvora::kvostd::app_framework::message_base<0> message) { texts_.add(message.text_); }));
    }
    std::vector<std::string> texts() const { return texts_.texts(); }

private:
    ozu_test::recorded_texts texts_;
    // Declared after texts_ and so destroyed before it: the slot writes to texts_, which must
    // still exist while the connection does.
    tolvo::sigslot_scoped_connections connection_;
};

// The stage's jogs the controller received while `body` ran: axis and
// direction of each move, and the number of stops.
struct correlation_jogs {
    // One entry per recorded move, the axis index first and the signed direction second, in the
    // order the buttons were pressed.
    std::vector<std::pair<int, double>> moves;
    int stops = 0;
};

// Shared set-up of all tests here: a new session, a window with a page column on the left and the
// image area on the right, and helpers that make a page, bring the camera to a known state and
// read what the page shows. Each test makes its own page, since some need the workflow set up or
// the camera absent beforehand.
class CorrelationStepTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        // The session comes before the widgets, because the image area is bound to it further down
        // and the workflows are taken from its manager.
        fixture_ = std::make_unique<ozu_test::session_fixture>(ozu_test::session_fixture::kind::new_session);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window_.get());
        pages_ = new QWidget(window_.get());
        // The fixed column leaves the rest of the 1200 pixels to the image area, which has the
        // stretch factor, so the live picture is large enough to be clicked at chosen points.
        pages_->setFixedWidth(420);
        new QVBoxLayout(pages_);
        layout->addWidget(pages_);
        area_ = new widget_image_area_qt(window_.get());
        layout->addWidget(area_, 1);
        // As the main window binds the area at the start of a session.
        area_->still_image()->init(fixture_->session());
        area_->video_stream()->init(fixture_->session());
        area_->file_list()->init(&fixture_->session());
        // As the main window hands the session's hardware set-up (the motor
        // stage) to the workflows.
        fixture_->main_workflow().set_hardware_setup(
            kelvora::kvostd::util::utf8_to_wide(fixture_->data_home().string()), 0);
        window_->resize(1200, 720);
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which then resets pointers that may be empty.
        ASSERT_TRUE(ozu_test::show_and_activate(*window_));
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] {
                // The cameras come up asynchronously. The tests show a camera as their first step
                // and expect it to be there, so the wait belongs here and not in each test.
                return area_->video_stream()->is_camera_view_ready() && area_->video_stream()->is_camera_available(5) &&
                       area_->video_stream()->is_camera_available(6);
            },
            std::chrono::seconds(20)));
    }
    void TearDown() override {
        // The order matters. The pages are children of pages_ and are also held by unique_ptr, so
        // they must go before the window, whose destructor would delete them a second time. The
        // window goes before the session that its image area is bound to.
        lens_page_.reset();
        cantilever_page_.reset();
        window_.reset();
        fixture_.reset();
        widget_test::TearDown();
    }

    // A reference to the manager's own workflow object, the same one on every call, so a state or
    // mode set through it is what the page sees.
    wf::lens_stage_correlation_workflow& lens_workflow() { return fixture_->manager().lens_stage_correlation(); }
    wf::cantilever_stage_correlation_workflow& cantilever_workflow() {
        return fixture_->manager().cantilever_stage_correlation();
    }
    kelvora::kvostd::core::coordinates_core& coordinates() {
        return kelvora::my_ozu::application::my_ozu_workflow_manager_test_access::coordinates(fixture_->manager());
    }

    // The overview camera shown, its frames on the screen, with lenses of
    // these names; the first is current.
    cam::camera_device show_overview(const std::vector<std::string>& lenses = {"5x"}) {
        // Showing the camera comes first, since current_camera() is the camera that the image area
        // shows at that moment.
        area_->show_overview_camera();
        const cam::camera_device camera = area_->current_camera();
        // The function returns a value, so only the non-fatal checks can be used in it; the ASSERT
        // macros need a void function.
        EXPECT_EQ(camera.category(), cam::camera_device_category::overview);
        // The lenses are added to what the camera already has, so its list may be longer than the
        // names given here. The list of names must not be empty, as its first entry is selected
        // next.
        for (const auto& name : lenses) camera.add_lens(cam::lens::create(name, camera.category()));
        camera.select_lens(lenses.front());
        // A frame in the camera is not yet a picture on the screen. Both are awaited because later
        // steps take the frame size and the click positions from the shown pixmap, which has no
        // size until then.
        EXPECT_TRUE(ozu_test::process_events_until(
            [&] { return !camera.last_frame().empty() && !area_->video_stream()->pixmap().isNull(); },
            std::chrono::seconds(20)));
        return camera;
    }
    // What a lens/stage correlation of that lens would have stored.
    void correlate(const cam::camera_device& camera) {
        // The maps are stored under the uid of the lens that is current now, so a caller who wants
        // a certain lens correlated has to select it first. Other lenses of the camera stay
        // uncorrelated.
        ozu_test::add_overview_maps(coordinates(), camera.current_lens().uid(),
                                    kelvora::kvostd::core::stage_setup_system_key, correlation_overview_field);
    }

    // Mode 0 is the automatic procedure and mode 1 the manual one, in which the user clicks a
    // feature and confirms each position. Can be called again at any time while the workflow is
    // idle, as the state table does for each row.
    void set_lens_mode(int mode) {
        lens_workflow().init(
            {kelvora::kvostd::util::utf8_to_wide(fixture_->data_home().string()), mode, /*invert_x=*/false});
    }
    // 1 the inverted microscope's absolute procedure, 0 the motor stage's
    // relative one.
    void set_reference_marker(int value) {
        cantilever_workflow().init({kelvora::kvostd::core::stage_setup_system_key,
                                    kelvora::kvostd::core::cantilever_element_key,
                                    kelvora::kvostd::core::experiment_image_element_key, value});
    }

    wizard_step_lens_stage_correlation_qt& make_lens_page() {
        lens_page_ = std::make_unique<wizard_step_lens_stage_correlation_qt>(pages_);
        pages_->layout()->addWidget(lens_page_.get());
        // Connected before init(), so that changes the page signals during init() are counted too.
        count_changes(*lens_page_);
        // From here on the page follows the workflow's signals. A mode that the test wants has to
        // be set on the workflow before the page is entered.
        lens_page_->init(lens_workflow(), area_);
        lens_page_->show();
        return *lens_page_;
    }
    wizard_step_cantilever_stage_correlation_qt& make_cantilever_page() {
        cantilever_page_ = std::make_unique<wizard_step_cantilever_stage_correlation_qt>(pages_);
        pages_->layout()->addWidget(cantilever_page_.get());
        // Counted from before init(), as with the lens page. A second call replaces the page, and
        // references to the earlier one are then dead.
        count_changes(*cantilever_page_);
        cantilever_page_->init(cantilever_workflow(), area_);
        cantilever_page_->show();
        return *cantilever_page_;
    }

    template <class T = QWidget>
    static T* part(QWidget& page, const char* name) {
        // findChild searches the whole tree below the page, so nested panels and the stage
        // control's buttons are found by name as well. Callers use the pointer at once and
        // therefore need a name that exists.
        T* found = page.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isHidden() tells whether the part itself was hidden, not whether it can be seen: a part that
    // is not hidden inside a hidden panel counts as shown. This makes the result independent of
    // the window being on top.
    static bool shown(QWidget& page, const char* name) { return !part(page, name)->isHidden(); }

    int changes() const { return changes_.load(); }
    // The report has reached the page on the GUI thread.
    bool page_changed_since(int before) {
        // The caller must read changes() before it triggers the report. If it read the number
        // afterwards, a change that had already arrived would not count and the wait would run
        // out. One change is enough to end the wait, even if more follow.
        return ozu_test::process_events_until([&] { return changes() > before; });
    }

    // Presses and releases each of the stage control's move buttons.
    correlation_jogs jog_each_button(QWidget& page) {
        // The simulated instrument's server records the calls it receives, so the jogs are checked
        // at the controller's end and not at the page's signals.
        auto& calls = fixture_->instrument()->server->calls();
        calls.enable(true);
        correlation_jogs jogs;
        // The order has to match correlation_expected_jogs, which the tests compare as a list.
        for (const char* name : {"stage_left", "stage_right", "stage_forth", "stage_back", "stage_up", "stage_down"}) {
            // Cleared for each button, or the calls of earlier buttons would be read again and
            // added to the result once more.
            calls.clear();
            auto* button = part<QPushButton>(page, name);
            QTest::mousePress(button, Qt::LeftButton);
            QTest::mouseRelease(button, Qt::LeftButton);
            // Read straight after the release with no wait in between, so the move and the stop
            // must have been received by the time the two mouse events return.
            for (const auto& call : calls.entries()) {
                if (call.object != QStringLiteral("Stage")) continue;
                if (call.member == QStringLiteral("AppendToMoveTransaction"))
                    jogs.moves.emplace_back(call.arguments.at(0).toInt(), call.arguments.at(1).toDouble());
                // The comparison counts as 0 or 1, so the sum is the number of Stop calls. Six
                // buttons pressed and released give 6.
                jogs.stops += call.member == QStringLiteral("Stop");
            }
        }
        calls.enable(false);
        return jogs;
    }

    // Clicks the live picture at a point of the camera frame.
    void click_live_picture(const QPointF& frame_point) {
        // The scene of the view uses the pixels of the camera frame as its coordinates, so a frame
        // point maps to a viewport point whatever the zoom. The click goes to the viewport, which
        // is the widget that gets the mouse events of a graphics view.
        auto* view = area_->video_stream();
        const QPoint at = view->mapFromScene(frame_point);
        // A point outside the viewport would click nothing. The fatal check ends only this helper,
        // and the calling test goes on to its next wait.
        ASSERT_TRUE(view->viewport()->rect().contains(at)) << at.x() << ", " << at.y();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    }
    // In frame pixels, and empty until a frame has been shown, which show_overview() waits for.
    QSizeF frame_size() const { return area_->video_stream()->pixmap().size(); }

    // The first of these members and so the last to be destroyed, should the widgets still exist
    // when the fixture goes.
    std::unique_ptr<ozu_test::session_fixture> fixture_;
    std::unique_ptr<QWidget> window_;
    // pages_ and area_ are owned by the window as its child widgets. They dangle once window_ has
    // been reset.
    QWidget* pages_ = nullptr;
    widget_image_area_qt* area_ = nullptr;
    std::unique_ptr<wizard_step_lens_stage_correlation_qt> lens_page_;
    std::unique_ptr<wizard_step_cantilever_stage_correlation_qt> cantilever_page_;

private:
    void count_changes(kelvora::kvoqt::ui::workflow_wizard_step_qt& step) {
        // The connections stay in the fixture after their page is gone. This is what lets a test
        // compare the count before and after a page was destroyed.
        page_connections_.add(step.changed_signal().connect([this] { ++changes_; }));
    }

    // Atomic because the slot runs on whichever thread emits the signal, and a page that signalled
    // from a worker thread is just what the tests want to notice.
    std::atomic<int> changes_{0};
    tolvo::sigslot_scoped_connections page_connections_;
};

// The controller's jogs of the six move buttons, in the order left, right,
// forth, back, up, down, each released again: the direction codes 0 to 5.
const std::vector<std::pair<int, double>> correlation_expected_jogs{{0, 1.0},  {0, -1.0}, {1, 1.0},
                                                                    {1, -1.0}, {2, 1.0},  {2, -1.0}};

// ---------------------------------------------------------------- lens/stage

TEST_F(CorrelationStepTest, LensStagePageShowsEachStateOfBothModes) {
    const auto camera = show_overview();
    auto& workflow = lens_workflow();
    auto& page = make_lens_page();
    wizard_step_lens_stage_correlation_test_access::enter(page);
    EXPECT_EQ(page.title(), "Lens and Stage Correlation");
    EXPECT_EQ(page.widget(), &page);
    EXPECT_EQ(page.information_widget(), area_);

    // Of these five texts one is shown at a time. The loop below checks all five for each row, so
    // a text left over from the state before is noticed.
    const char* const texts[] = {"qlabel_text_running_auto_", "qlabel_text_running_manual_",
                                 "qlabel_text_prepare_auto_", "qlabel_text_prepare_manual_", "qlabel_text_success_"};
    struct lens_row {
        int mode;
        lens_state state;
        const char* text;
        bool start_shown;
        bool start_enabled;
        const char* start_text;
        bool confirm_shown;
        bool distance_shown;
        ozu_test::wizard_step_buttons buttons;
    };
    // The first number belongs to Next: 1 as long as no lens is correlated, 2 once it lets the
    // user go on. The second drops to 1 while a run is going, and the third stays at 2.
    const ozu_test::wizard_step_buttons idle_buttons{1, 2, 2}, running_buttons{1, 1, 2};
    // While correlating, both modes show the automatic running text, and while waiting for a
    // position both show the manual one, so the mode tells only in the idle states. The columns
    // for the start button are checked even where it is hidden: during correlating it is hidden,
    // yet enabled and labelled Cancel.
    const std::vector<lens_row> rows{
        {0, lens_state::idle, "qlabel_text_prepare_auto_", true, true, "Start", false, false, idle_buttons},
        {0, lens_state::idle_without_lens, "qlabel_text_prepare_auto_", true, false, "Start", false, false,
         idle_buttons},
        {0, lens_state::correlating, "qlabel_text_running_auto_", false, true, "Cancel", false, false, running_buttons},
        {0, lens_state::waiting_for_position, "qlabel_text_running_manual_", true, true, "Cancel", true, false,
         running_buttons},
        {1, lens_state::idle, "qlabel_text_prepare_manual_", true, true, "Start", false, true, idle_buttons},
        {1, lens_state::idle_without_lens, "qlabel_text_prepare_manual_", true, false, "Start", false, true,
         idle_buttons},
        {1, lens_state::correlating, "qlabel_text_running_auto_", false, true, "Cancel", false, false, running_buttons},
        {1, lens_state::waiting_for_position, "qlabel_text_running_manual_", true, true, "Cancel", true, false,
         running_buttons},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode) + ", state " + std::to_string(static_cast<int>(row.state)));
        // Set before the count is read, so that a change which init() itself causes at once does
        // not end the wait for the report.
        set_lens_mode(row.mode);
        const int before = changes();
        // The signal is sent without running the workflow, which never leaves idle here. The page
        // therefore has to draw the state carried by the report, and states that would pass
        // quickly in a real run can be held and looked at.
        report_from_worker([&] { workflow.signals_pi().on_state_changed.target().emit(row.state); });
        ASSERT_TRUE(page_changed_since(before));
        for (const char* text : texts) EXPECT_EQ(shown(page, text), text == std::string(row.text)) << text;
        auto* start = part<QPushButton>(page, "qbutton_start_cancel_");
        EXPECT_EQ(!start->isHidden(), row.start_shown);
        EXPECT_EQ(start->isEnabled(), row.start_enabled);
        EXPECT_EQ(start->text().toStdString(), row.start_text);
        auto* confirm = part<QPushButton>(page, "qbutton_manual_confirm_");
        EXPECT_EQ(!confirm->isHidden(), row.confirm_shown);
        // Enabled exactly when shown, so that a hidden button cannot be triggered either. The
        // distance field follows the same rule.
        EXPECT_EQ(confirm->isEnabled(), row.confirm_shown);
        EXPECT_EQ(shown(page, "qlabel_manual_stage_move_distance_"), row.distance_shown);
        auto* distance = part<kelvora::kvoqt::ui::sci_line_edit_qt>(page, "qedit_manual_stage_move_distance_");
        EXPECT_EQ(!distance->isHidden(), row.distance_shown);
        EXPECT_EQ(distance->isEnabled(), row.distance_shown);
        // The lens choice and the stage buttons are open in both idle states, even without a lens,
        // and locked during a run, when a change of lens or a jog would spoil the positions being
        // taken.
        const bool idle = row.state == lens_state::idle || row.state == lens_state::idle_without_lens;
        EXPECT_EQ(part<QComboBox>(page, "qcombo_box_lenses_")->isEnabled(), idle);
        EXPECT_EQ(part<QPushButton>(page, "stage_left")->isEnabled(), idle);
        // The overview supports lens correction; its lens has no map yet.
        EXPECT_TRUE(shown(page, "qwidget_not_correlated_"));
        EXPECT_FALSE(shown(page, "qwidget_correlated_"));
        EXPECT_EQ(ozu_test::buttons_of(page), row.buttons);
    }

    // The manual move distance as the workflow starts with it.
    auto* distance = part<kelvora::kvoqt::ui::sci_line_edit_qt>(page, "qedit_manual_stage_move_distance_");
    // A tenth of a millimetre, in metres.
    EXPECT_DOUBLE_EQ(distance->value(), 0.0001);
    EXPECT_EQ(distance->sci().precision(), 2);
    EXPECT_EQ(distance->sci().unit(), "m");

    // Once a lens of the camera is correlated, Next leaves the idle page.
    correlate(camera);
    // correlate() only writes to the coordinates, so another state report is needed to make the
    // page look at them again.
    int before = changes();
    report_from_worker([&] { workflow.signals_pi().on_state_changed.target().emit(lens_state::idle); });
    ASSERT_TRUE(page_changed_since(before));
    EXPECT_EQ(ozu_test::buttons_of(page), (ozu_test::wizard_step_buttons{2, 2, 2}));
    EXPECT_TRUE(shown(page, "qwidget_correlated_"));
    EXPECT_FALSE(shown(page, "qwidget_not_correlated_"));

    // The idle manual page, with its stage control, for a look by eye.
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(page, "wizard_step_lens_stage_correlation_manual");
    QSet<QRgb> colours;
    // Every third pixel in both directions is enough: a width of 300 gives 100 samples per sampled
    // row. More than eight different colours show that the page was really drawn and is not one
    // blank area.
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3) colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 8);
    // isVisible(), unlike the check by shown(), also needs all parents of the stage control to be
    // visible.
    EXPECT_TRUE(part<QWidget>(page, "qwidget_stage_control")->isVisible());
}

// Covers the object detection that the workflow runs beside the live view: who switches it on, who
// switches it off, and what the return value of back(), next() and cancel() tells the wizard. True
// lets it leave the page, false keeps it there.
TEST_F(CorrelationStepTest, LensStagePageSwitchesDetectionAndLetsCancelEndOnlyARun) {
    show_overview();
    auto& workflow = lens_workflow();
    set_lens_mode(0);
    auto& page = make_lens_page();
    // The detected objects appear and vanish some time after the switch, so both conditions are
    // polled and not checked once.
    const auto detecting = [&] { return !workflow.detected_objects().empty(); };
    const auto not_detecting = [&] { return workflow.detected_objects().empty(); };

    // Automatic mode: entering switches the detection on, Back and a Cancel
    // of the idle page switch it off again.
    struct leave_case {
        const char* name;
        std::function<bool()> leave;
    };
    // next() is among the ways out although no lens is correlated yet. The method itself lets the
    // wizard pass; it is the state of the button that holds the user back.
    for (const auto& c :
         {leave_case{"back", [&] { return page.back(); }}, leave_case{"cancel", [&] { return page.cancel(); }},
          leave_case{"next", [&] { return page.next(); }}}) {
        SCOPED_TRACE(c.name);
        // Entered again for each case, since each way out has switched the detection off.
        wizard_step_lens_stage_correlation_test_access::enter(page);
        // Objects must have been found first, or the wait for an empty list below would succeed
        // without anything having been switched off.
        ASSERT_TRUE(ozu_test::process_events_until(detecting, std::chrono::seconds(20)));
        EXPECT_TRUE(c.leave());
        EXPECT_TRUE(ozu_test::process_events_until(not_detecting, std::chrono::seconds(20)));
    }

    // Manual mode: the detection goes off just before the run starts, and
    // Cancel during the run aborts it and keeps the page.
    set_lens_mode(1);
    wizard_step_lens_stage_correlation_test_access::enter(page);
    // Switched on by the test itself, so that there is a running detection for the start of the
    // manual run to switch off.
    workflow.enable_object_detection(true);
    ASSERT_TRUE(ozu_test::process_events_until(detecting, std::chrono::seconds(20)));
    {
        ozu_test::log_watch log;
        QTest::mouseClick(part<QPushButton>(page, "qbutton_start_cancel_"), Qt::LeftButton);
        ASSERT_TRUE(ozu_test::process_events_until([&] { return shown(page, "qbutton_manual_confirm_"); }));
        EXPECT_EQ(workflow.state(), lens_state::waiting_for_position);
        const auto calls = ozu_test::messages(log.drain(), "lens_stage_correlation_workflow", log_level::debug);
        // The texts are compared as the workflow logs them, so the spelling has to stay as it is.
        const std::vector<std::string> start{"enable_object_detection()", "start_maual()"};
        // std::search looks for the two messages next to each other and in this order. Other
        // messages before or after them do no harm, but one in between makes the check fail.
        EXPECT_NE(std::search(calls.begin(), calls.end(), start.begin(), start.end()), calls.end());
    }
    EXPECT_TRUE(ozu_test::process_events_until(not_detecting, std::chrono::seconds(20)));

    const auto logged =
        ozu_test::records_logged_while(lens_page_logger, log_level::debug, [&] { EXPECT_FALSE(page.cancel()); });
    // The full list is compared, so cancel() may log just this one message; the blank at its end
    // is part of it.
    EXPECT_EQ(ozu_test::messages(logged), std::vector<std::string>{"do_on_cancel() "});
    ASSERT_TRUE(ozu_test::process_events_until([&] { return workflow.state() == lens_state::idle; }));
    // Waited for separately, because the workflow is idle before its report has reached the page
    // through the GUI thread's events.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return shown(page, "qlabel_text_prepare_manual_"); }));
    EXPECT_EQ(part<QPushButton>(page, "qbutton_start_cancel_")->text(), QStringLiteral("Start"));
}

// Checks that signals sent on a worker thread do not touch the widgets there: first nothing may
// have happened, then, once events are processed, each report must have had its effect exactly
// once.
TEST_F(CorrelationStepTest, LensStagePagePassesWorkerReportsToTheGuiThread) {
    show_overview();
    auto& workflow = lens_workflow();
    auto& page = make_lens_page();
    wizard_step_lens_stage_correlation_test_access::enter(page);
    correlation_error_messages errors;
    // Started after the page was entered, so the list compared at the end holds only what the two
    // reports caused.
    ozu_test::log_watch log;

    const int before = changes();
    report_from_worker([&] {
        workflow.signals_pi().on_failed.target().emit();
        // The workflow counts positions from 0 and the page logs them from 1, so id 0 is expected
        // as "position id 1".
        workflow.signals_pi().on_next_position.target().emit(0);
    });
    // Nothing reaches the page before the GUI thread runs its events.
    EXPECT_EQ(changes(), before);
    EXPECT_TRUE(errors.texts().empty());
    ASSERT_TRUE(page_changed_since(before));
    ASSERT_TRUE(logged_on_gui_thread(log, "Next Position for position id "));
    // Runs whatever is still queued, so that a second error message or log line would show up in
    // the exact comparisons that follow.
    ozu_test::process_pending_events();
    EXPECT_EQ(errors.texts(), std::vector<std::string>{lens_failure_text});
    EXPECT_EQ(ozu_test::messages(log.drain(), lens_page_logger, log_level::debug),
              std::vector<std::string>{"Next Position for position id 1"});
    // The page shows the workflow's state as it is.
    EXPECT_TRUE(shown(page, "qlabel_text_prepare_auto_") || shown(page, "qlabel_text_prepare_manual_"));
}

// Runs the real workflow from Start to stored maps. Each of the three rounds waits for the
// position request, clicks the live picture and confirms, and the last confirmation has to lead to
// a correlated lens and an open Next.
TEST_F(CorrelationStepTest, LensStagePageRunsAManualCorrelationWithClicksOnTheLiveView) {
    show_overview();
    auto& workflow = lens_workflow();
    set_lens_mode(1);
    auto& page = make_lens_page();
    wizard_step_lens_stage_correlation_test_access::enter(page);
    ASSERT_FALSE(workflow.correlated());
    EXPECT_EQ(ozu_test::buttons_of(page), (ozu_test::wizard_step_buttons{1, 2, 2}));
    // Made before Start is clicked, or the request for the first position could be missed.
    ozu_test::log_watch log;

    QTest::mouseClick(part<QPushButton>(page, "qbutton_start_cancel_"), Qt::LeftButton);
    // Three points of a feature the stage moved: any three that are not in a
    // line give the maps.
    const QSizeF size = frame_size();
    // For a frame of 1000 by 800 pixels the points are (500, 400), (500, 320) and (600, 320), a
    // right angle. Three such points fix a linear map with an offset, which points on one line
    // would not.
    const std::vector<QPointF> clicks{{size.width() / 2, size.height() / 2},
                                      {size.width() / 2, size.height() / 2 - size.height() / 10},
                                      {size.width() / 2 + size.width() / 10, size.height() / 2 - size.height() / 10}};
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        SCOPED_TRACE(i);
        // The log is not drained between rounds, so the number in the text is what tells this
        // round's request from those before it.
        ASSERT_TRUE(logged_on_gui_thread(log, "Next Position for position id " + std::to_string(i + 1)));
        // The workflow's state and the page are both awaited, since the confirm button appears
        // only after the report has been handled on the GUI thread.
        ASSERT_TRUE(ozu_test::process_events_until([&] {
            return workflow.state() == lens_state::waiting_for_position && shown(page, "qbutton_manual_confirm_");
        }));
        EXPECT_EQ(ozu_test::buttons_of(page), (ozu_test::wizard_step_buttons{1, 1, 2}));
        // The click has to come before the confirmation, which takes the position marked last.
        click_live_picture(clicks[i]);
        QTest::mouseClick(part<QPushButton>(page, "qbutton_manual_confirm_"), Qt::LeftButton);
    }
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return workflow.state() == lens_state::idle && shown(page, "qwidget_correlated_") &&
                   page.next_button_enabled();
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(workflow.correlated());
    EXPECT_FALSE(shown(page, "qwidget_not_correlated_"));
    EXPECT_EQ(ozu_test::buttons_of(page), (ozu_test::wizard_step_buttons{2, 2, 2}));
    EXPECT_EQ(part<QPushButton>(page, "qbutton_start_cancel_")->text(), QStringLiteral("Start"));
}

// The page is made here before any camera is shown, to check the empty list first and then how it
// fills once the image area shows the overview.
TEST_F(CorrelationStepTest, LensStagePageListsTheLensesOfTheShownCamera) {
    auto& workflow = lens_workflow();
    auto& page = make_lens_page();
    auto* lenses = part<QComboBox>(page, "qcombo_box_lenses_");
    auto* start = part<QPushButton>(page, "qbutton_start_cancel_");

    // No camera shown: nothing to choose or start, no status; Next passes,
    // since the workflow has no ready camera.
    ASSERT_FALSE(static_cast<bool>(area_->current_camera()));
    wizard_step_lens_stage_correlation_test_access::enter(page);
    EXPECT_EQ(lenses->count(), 0);
    EXPECT_FALSE(lenses->isEnabled());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(shown(page, "qwidget_correlated_"));
    EXPECT_FALSE(shown(page, "qwidget_not_correlated_"));
    // Without a camera the workflow has no lens to work on, which is a state of its own and not an
    // error.
    EXPECT_EQ(workflow.state(), lens_state::idle_without_lens);
    EXPECT_EQ(ozu_test::buttons_of(page), (ozu_test::wizard_step_buttons{2, 2, 2}));

    // The image area shows the overview: its lenses, the current one chosen.
    const int before = changes();
    const auto camera = show_overview({"5x", "10x"});
    ASSERT_TRUE(page_changed_since(before));
    // Adding the lenses came after the change that the page followed.
    wizard_step_lens_stage_correlation_test_access::enter(page);
    std::vector<std::string> names;
    for (const auto& lens : camera.lenses()) names.push_back(lens.name());
    // At least two and not exactly two, because the camera may have brought lenses of its own. The
    // combo box is then compared with the camera's full list, in its order.
    ASSERT_GE(names.size(), 2u);
    ASSERT_EQ(lenses->count(), static_cast<int>(names.size()));
    for (int i = 0; i < lenses->count(); ++i) {
        EXPECT_EQ(lenses->itemText(i).toStdString(), names[static_cast<std::size_t>(i)]);
        // The entries carry no user data, so an entry is tied to its lens by its position and text
        // alone. The order of the list therefore matters.
        EXPECT_FALSE(lenses->itemData(i).isValid());
    }
    EXPECT_EQ(lenses->currentText(), QStringLiteral("5x"));
    EXPECT_EQ(workflow.state(), lens_state::idle);
    EXPECT_TRUE(lenses->isEnabled());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(shown(page, "qwidget_not_correlated_"));

    // Choosing a lens makes it the camera's; a correlated one shows so.
    const auto choose = [&](const char* name) { lenses->setCurrentIndex(lenses->findText(QString::fromLatin1(name))); };
    choose("10x");
    EXPECT_EQ(camera.current_lens().name(), "10x");
    // Choosing a lens must not fill the list a second time on top of the old entries.
    EXPECT_EQ(lenses->count(), static_cast<int>(names.size()));
    EXPECT_EQ(lenses->currentText(), QStringLiteral("10x"));
    EXPECT_FALSE(workflow.correlated());
    // Stores maps for the 10x lens, the current one at this point. Going to 5x and back then makes
    // the page read the status of each lens afresh.
    correlate(camera);
    choose("5x");
    EXPECT_EQ(camera.current_lens().name(), "5x");
    EXPECT_TRUE(shown(page, "qwidget_not_correlated_"));
    EXPECT_FALSE(shown(page, "qwidget_correlated_"));
    // The status panel is about the chosen lens, but Next asks whether some lens of the camera is
    // correlated. With 5x chosen and only 10x correlated, the panel says no and Next is open.
    EXPECT_EQ(ozu_test::buttons_of(page).next, 2) << "the 10x lens is correlated";
    choose("10x");
    EXPECT_TRUE(workflow.correlated());
    EXPECT_TRUE(shown(page, "qwidget_correlated_"));
    EXPECT_FALSE(shown(page, "qwidget_not_correlated_"));
}

// ---------------------------------------------------------------- cantilever

TEST_F(CorrelationStepTest, CantileverPageShowsThePanelOfEachState) {
    auto& workflow = cantilever_workflow();
    auto& page = make_cantilever_page();
    EXPECT_EQ(page.title(), "Cantilever Position");
    EXPECT_EQ(page.objectName(), QStringLiteral("wizard_step_cantilever_stage_correlation_qt"));
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(page.information_widget(), area_);
    // Named for the application's style sheet once the page has been set up.
    EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("WidgetCantileverPositionSuccess")), nullptr);
    EXPECT_NE(page.findChild<QLabel*>(QStringLiteral("LabelCantileverPositionSuccess")), nullptr);
    // The panel can no longer be found by this name, so the rest of the test looks it up as
    // WidgetCantileverPositionSuccess.
    EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("qwidget_success_")), nullptr);

    const char* const panels[] = {"qwidget_start_correlation_", "qwidget_select_cantilever_in_image_",
                                  "qwidget_select_feature_", "qwidget_move_feature_to_cantilever_",
                                  "qwidget_stage_control"};
    struct cantilever_row {
        // Kept as a plain number because the page logs it that way and update_ui() takes it that
        // way.
        int state;
        std::vector<std::string> shown;
        int next;
    };
    // States 1 and 5 show none of the panels. Next stays at 1 in every row because no cantilever
    // position has been stored yet, not because of the state.
    const std::vector<cantilever_row> rows{
        {0, {"qwidget_start_correlation_"}, 1},
        {1, {}, 1},
        {2, {"qwidget_select_feature_", "qwidget_stage_control"}, 1},
        {3, {"qwidget_select_cantilever_in_image_", "qwidget_stage_control"}, 1},
        {4, {"qwidget_move_feature_to_cantilever_", "qwidget_stage_control"}, 1},
        {5, {}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("state " + std::to_string(row.state));
        // A new watch for each row, so that the comparison below also proves that one report leads
        // to one update and not to several.
        ozu_test::log_watch log;
        const int before = changes();
        report_from_worker(
            [&] { workflow.signals_pi().on_state_changed.target().emit(static_cast<cantilever_state>(row.state)); });
        ASSERT_TRUE(page_changed_since(before));
        for (const char* panel : panels)
            EXPECT_EQ(shown(page, panel), std::find(row.shown.begin(), row.shown.end(), panel) != row.shown.end())
                << panel;
        EXPECT_EQ(shown(page, "qbutton_start_"), row.state == 0);
        EXPECT_EQ(ozu_test::buttons_of(page), (ozu_test::wizard_step_buttons{row.next, 2, 2}));
        EXPECT_EQ(ozu_test::messages(log.drain(), cantilever_page_logger, log_level::debug),
                  std::vector<std::string>{"update_ui() " + std::to_string(row.state)});
    }
    // No marker recorded: the feature cannot be confirmed.
    EXPECT_FALSE(part<QPushButton>(page, "qbutton_confirm_feature_position_")->isEnabled());

    // With a cantilever position stored, the idle page lets Next pass.
    coordinates().position_for(kelvora::kvostd::core::cantilever_element_key,
                               kelvora::kvostd::core::stage_setup_system_key, {1e-3, 1e-3});
    // Makes sure that the stored position is the one the workflow looks for. Otherwise a closed
    // Next below would say nothing about the page.
    ASSERT_TRUE(workflow.has_cantilever_position());
    // Called directly on the GUI thread, so the result can be checked without waiting for events.
    page.update_ui(0);
    EXPECT_EQ(ozu_test::buttons_of(page), (ozu_test::wizard_step_buttons{2, 2, 2}));
    // update_ui leaves the success panel alone; entering hides it.
    auto* success = part<QWidget>(page, "WidgetCantileverPositionSuccess");
    // Shown by hand to tell the two paths apart: an update during the procedure has to leave the
    // panel as it is, while a new entry clears the success of an earlier run.
    success->show();
    page.update_ui(2);
    EXPECT_FALSE(success->isHidden());
    wizard_step_cantilever_stage_correlation_test_access::enter(page);
    EXPECT_TRUE(success->isHidden());
    EXPECT_TRUE(shown(page, "qwidget_start_correlation_"));
}

// Runs the real procedure over the simulated instrument: mark a feature in the overview, let the
// stage centre it, confirm it, then confirm that it is at the cantilever. The centring is checked
// twice, by the stage's travel and by the cross drawn in the picture.
TEST_F(CorrelationStepTest, CantileverPageFindsTheCantileverByTheRelativeProcedure) {
    // The lens gets its maps first, because the click on the picture further down has to become a
    // move of the stage.
    correlate(show_overview());
    auto& workflow = cantilever_workflow();
    ASSERT_EQ(workflow.reference_marker_value(), 0);
    auto& page = make_cantilever_page();
    wizard_step_cantilever_stage_correlation_test_access::enter(page);
    // Switched off so that the active cross after Start can only come from Start.
    area_->set_crosshair_enabled(false);
    // The microscope is shown first: Start brings the overview back.
    area_->show_microscope_camera();

    QTest::mouseClick(part<QPushButton>(page, "qbutton_start_"), Qt::LeftButton);
    EXPECT_EQ(area_->current_camera().category(), cam::camera_device_category::overview);
    EXPECT_TRUE(area_->video_stream()->microscope_view_active());
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return workflow.state() == cantilever_state::select_marker && shown(page, "qwidget_select_feature_"); }));
    auto* confirm_feature = part<QPushButton>(page, "qbutton_confirm_feature_position_");
    // Disabled until a feature has been marked, so the procedure cannot go on without one.
    EXPECT_FALSE(confirm_feature->isEnabled());
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !area_->video_stream()->pixmap().isNull(); }));

    // The picture of the feature selection, for a look by eye.
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(page, "wizard_step_cantilever_stage_correlation_feature");
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3) colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 8);

    // A click on the live picture marks the feature; the stage centres it.
    auto& world = fixture_->instrument()->world;
    const QSizeF size = frame_size();
    // Off the centre on purpose, so that the stage has to move: in a frame of 1000 by 800 pixels
    // this is (600, 360), while the centre is (500, 400).
    const QPointF clicked(size.width() * 0.6, size.height() * 0.45);
    // Must be read before the click, which starts the move.
    const auto stage_before = world.stage_position();
    click_live_picture(clicked);
    // The state is select_marker both before and after the marking, so the enabled button is what
    // shows that the marker has arrived.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return workflow.state() == cantilever_state::select_marker && confirm_feature->isEnabled(); },
        std::chrono::seconds(20)));
    EXPECT_TRUE(workflow.has_cantilever_marker());
    // A position read while the stage still moves would give a target somewhere on the way.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !world.stage_moving(); }, std::chrono::seconds(20)));

    // The feature now shows where the page's text says, at the crossing of
    // the blue lines: the stage moved it across the picture by its move (the
    // camera draws stage +x to the right, +y upwards).
    const auto stage_after = world.stage_position();
    // An example with a field of 2 mm over 1000 pixels, which is 500000 pixels per metre: a stage
    // move of -0.2 mm in x takes the feature from 600 to 500. In y a move of -0.08 mm takes it
    // from 360 to 400, with the sign turned because pixel rows count downwards.
    const double pixels_per_metre = size.width() / correlation_overview_field;
    const QPointF target(clicked.x() + (stage_after.x - stage_before.x) * pixels_per_metre,
                         clicked.y() - (stage_after.y - stage_before.y) * pixels_per_metre);
    // If the feature had left the picture there would be no place to look for the cross.
    ASSERT_TRUE(QRectF(QPointF(0, 0), size).contains(target)) << target.x() << ", " << target.y();
    auto* view = area_->video_stream();
    const QPoint cross = view->mapFromScene(target);
    // Clearly blue on the dark picture, even where a line falls between two
    // rows of screen pixels.
    const auto blue = [](const QColor& c) { return c.blue() > 120 && c.blue() - std::max(c.red(), c.green()) > 80; };
    // Blue within two pixels of each point.
    const auto blue_near = [&](const QImage& picture, const QPoint& at) {
        // Looks at up to 25 pixels; those outside the image are skipped, as they have no colour to
        // read. A colour of red 20, green 40, blue 200 passes with a lead of 160, while a light
        // grey-blue of 150, 150, 200 fails with a lead of 50.
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (picture.rect().contains(at + QPoint(dx, dy)) && blue(picture.pixelColor(at + QPoint(dx, dy))))
                    return true;
        return false;
    };
    // Grabbed anew on each try, because the cross is drawn only when the view repaints.
    const bool crossed = ozu_test::process_events_until([&] {
        const QImage picture = view->viewport()->grab().toImage();
        // The visible part of the picture, cut back by four pixels at the edge of the viewport so
        // that its frame is not sampled.
        const QRect seen = view->mapFromScene(QRectF(QPointF(0, 0), size)).boundingRect().intersected(
            view->viewport()->rect().adjusted(4, 4, -4, -4));
        // With a left edge of 10 and a width of 400 the columns are 50, 130, 290 and 370. Each
        // share tests one point on the horizontal line and one on the vertical, so a blue spot at
        // the crossing alone is not enough.
        for (const double share : {0.1, 0.3, 0.7, 0.9}) {
            const int x = seen.left() + static_cast<int>(seen.width() * share);
            const int y = seen.top() + static_cast<int>(seen.height() * share);
            if (!blue_near(picture, {x, cross.y()}) || !blue_near(picture, {cross.x(), y})) return false;
        }
        return blue_near(picture, cross);
    });
    // Saved before the check, so that the picture is also there when the check fails.
    ozu_test::save_picture(*view->viewport(), "wizard_step_cantilever_stage_correlation_centred");
    ASSERT_TRUE(crossed) << "no blue cross through " << cross.x() << ", " << cross.y() << " of the live picture";

    QTest::mouseClick(confirm_feature, Qt::LeftButton);
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return workflow.state() == cantilever_state::move_to_marker &&
               shown(page, "qwidget_move_feature_to_cantilever_");
    }));
    EXPECT_TRUE(area_->video_stream()->microscope_view_active());

    QTest::mouseClick(part<QPushButton>(page, "qbutton_confirm_cantilever_position"), Qt::LeftButton);
    // Checked without waiting: the cross goes off with the click itself, before the workflow has
    // finished.
    EXPECT_FALSE(area_->video_stream()->microscope_view_active());
    // The success panel, the idle state and the open Next arrive by different ways, so they are
    // awaited together.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return workflow.state() == cantilever_state::idle && shown(page, "WidgetCantileverPositionSuccess") &&
                   page.next_button_enabled();
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(workflow.has_cantilever_position());
    EXPECT_TRUE(shown(page, "qwidget_start_correlation_"));

    // The application's style sheet shows the success in green.
    QFile sheet(QStringLiteral(":qdarkstyle/style.qss"));
    // The style sheet is looked up as a resource. If the test program does not contain it, this
    // part is left out and the test still passes.
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text)) {
        page.setStyleSheet(QString::fromUtf8(sheet.readAll()));
        ozu_test::process_pending_events();
        auto* success = part<QWidget>(page, "WidgetCantileverPositionSuccess");
        const QImage look = page.grab().toImage();
        // The grabbed image is in device pixels, so the point is scaled: at a ratio of 2, the
        // point (12, 32) of the page is pixel (24, 64). Two pixels inside the corner is past the
        // edge of the panel but before its contents.
        const QColor inside = look.pixelColor(success->mapTo(&page, QPoint(2, 2)) * look.devicePixelRatio());
        EXPECT_GT(inside.green(), 120) << inside.name().toStdString();
        EXPECT_LT(inside.red(), 60) << inside.name().toStdString();
        EXPECT_LT(inside.blue(), 60) << inside.name().toStdString();
    }
    EXPECT_TRUE(page.next());
}

TEST_F(CorrelationStepTest, CantileverPageBackAndCancelActInsideTheProcedureFirst) {
    correlate(show_overview());
    auto& workflow = cantilever_workflow();
    auto& page = make_cantilever_page();
    wizard_step_cantilever_stage_correlation_test_access::enter(page);
    const auto camera = area_->current_camera();
    // Takes the workflow from idle to the wanted state by its own calls, not through the page's
    // buttons. It relies on being idle at the start, which the end of each row sees to.
    const auto reach = [&](cantilever_state wanted) {
        if (wanted == cantilever_state::idle) return;
        workflow.start(camera, true);
        ASSERT_TRUE(
            ozu_test::process_events_until([&] { return workflow.state() == cantilever_state::select_marker; }));
        if (wanted == cantilever_state::select_marker) return;
        workflow.set_reference_marker_position({800, 600}, camera.current_lens().uid());
        // The state alone would be true at once, as it is select_marker before the marker is set
        // too. The marker's presence ends the wait.
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] { return workflow.state() == cantilever_state::select_marker && workflow.has_cantilever_marker(); },
            std::chrono::seconds(20)));
        workflow.cantilever_marker_selected();
        ASSERT_EQ(workflow.state(), cantilever_state::move_to_marker);
    };

    struct leave_row {
        const char* how;
        cantilever_state from;
        bool passes;
        cantilever_state after;
    };
    // Back and Cancel both go one step back from move_to_marker and keep the page. From
    // select_marker both return to idle, but only Back also leaves the page. Leaving by the exit
    // hook takes one step back and does not go to idle.
    const std::vector<leave_row> rows{
        {"back", cantilever_state::move_to_marker, false, cantilever_state::select_marker},
        {"cancel", cantilever_state::move_to_marker, false, cantilever_state::select_marker},
        {"back", cantilever_state::select_marker, true, cantilever_state::idle},
        {"cancel", cantilever_state::select_marker, false, cantilever_state::idle},
        {"back", cantilever_state::idle, true, cantilever_state::idle},
        {"cancel", cantilever_state::idle, true, cantilever_state::idle},
        {"exit", cantilever_state::move_to_marker, true, cantilever_state::select_marker},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.how) + " from " + std::to_string(static_cast<int>(row.from)));
        reach(row.from);
        // A fatal failure inside the lambda ends only the lambda, so the test has to stop here
        // itself.
        if (HasFatalFailure()) return;
        // Switched on so that there is something for Back and Cancel to switch off.
        area_->set_crosshair_enabled(true);
        const std::string how = row.how;
        // The exit hook returns nothing, so its row keeps this value and lists true.
        bool passed = true;
        if (how == "back")
            passed = page.back();
        else if (how == "cancel")
            passed = page.cancel();
        else
            wizard_step_cantilever_stage_correlation_test_access::leave(page);
        EXPECT_EQ(passed, row.passes);
        // No events are processed before this, so the step back has to be complete when the page's
        // method returns.
        EXPECT_EQ(workflow.state(), row.after);
        if (how != "exit") {
            EXPECT_FALSE(area_->video_stream()->microscope_view_active());
        }
        // Back to idle for the next row.
        workflow.abort();
        // Needed above all after the exit row, which leaves the workflow at select_marker.
        ASSERT_TRUE(ozu_test::process_events_until([&] { return workflow.state() == cantilever_state::idle; }));
    }
    EXPECT_TRUE(page.next());
}

// The same Start button leads to two procedures, depending on the reference marker value the
// workflow was set up with. Each row checks the camera, the cross, the first state and the panels
// that go with it.
TEST_F(CorrelationStepTest, CantileverPageFollowsTheHardwareSetUp) {
    correlate(show_overview());
    auto& workflow = cantilever_workflow();
    struct setup_row {
        int reference_marker;
        bool z_axis;
        cam::camera_device_category camera;
        bool crosshair;
        cantilever_state state;
        const char* panel;
    };
    // Exactly one of the Z axis and scanner panels is shown in each set-up, so a single flag
    // covers both.
    const std::vector<setup_row> rows{
        {1, false, cam::camera_device_category::umv, false, cantilever_state::select_absolute_marker,
         "qwidget_select_cantilever_in_image_"},
        {0, true, cam::camera_device_category::overview, true, cantilever_state::select_marker,
         "qwidget_select_feature_"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("reference marker " + std::to_string(row.reference_marker));
        // Set before the page is made and entered, since the choice between the two panels is
        // checked right after the entry.
        set_reference_marker(row.reference_marker);
        auto& page = make_cantilever_page();
        wizard_step_cantilever_stage_correlation_test_access::enter(page);
        EXPECT_EQ(shown(page, "qwidget_z_axis_"), row.z_axis);
        EXPECT_EQ(shown(page, "qwidget_scanner_actions_"), !row.z_axis);
        // Starts from a known state: the first row expects Start to leave the cross off and the
        // second expects it to switch it on.
        area_->set_crosshair_enabled(false);

        QTest::mouseClick(part<QPushButton>(page, "qbutton_start_"), Qt::LeftButton);
        EXPECT_EQ(area_->current_camera().category(), row.camera);
        EXPECT_EQ(area_->video_stream()->microscope_view_active(), row.crosshair);
        ASSERT_TRUE(
            ozu_test::process_events_until([&] { return workflow.state() == row.state && shown(page, row.panel); }));

        if (row.reference_marker == 1) {
            // No tip marked yet: the confirmation does nothing.
            QTest::mouseClick(part<QPushButton>(page, "qbutton_confirm_umv_cantilever_position_"), Qt::LeftButton);
            ozu_test::process_pending_events();
            // Events have been processed, so a confirmation that was accepted would have changed
            // the state by now.
            EXPECT_EQ(workflow.state(), cantilever_state::select_absolute_marker);
            EXPECT_FALSE(workflow.has_cantilever_position());
        } else {
            const correlation_jogs jogs = jog_each_button(page);
            EXPECT_EQ(jogs.moves, correlation_expected_jogs);
            EXPECT_EQ(jogs.stops, 6);
        }
        workflow.abort();
        ASSERT_TRUE(ozu_test::process_events_until([&] { return workflow.state() == cantilever_state::idle; }));
        // Drops the old page before the next set-up, so that it does not react to the workflow's
        // new values. The reference `page` must not be used after this.
        cantilever_page_.reset();
    }
}

// ---------------------------------------------------------------- both pages

TEST_F(CorrelationStepTest, BothPagesKeepTheSpeedSliderAndTheStageSpeedTogether) {
    show_overview();
    auto& speed = lens_workflow().properties().stage_speed;
    // Both workflows hand out the stage core's one speed.
    ASSERT_EQ(&speed, &cantilever_workflow().properties().stage_speed);
    // Counts writes to the speed from any thread. Declared before the connection that uses it, so
    // it outlives that connection.
    std::atomic<int> writes{0};
    tolvo::sigslot_scoped_connections watch;
    watch.add(speed.value_changed().connect([&](unsigned int) { ++writes; }));

    struct page_case {
        const char* name;
        std::function<QWidget&()> make;
    };
    // The return type is written out because the two functions return different page types;
    // without it a lambda would try to return a copy, which widgets do not allow.
    const std::vector<page_case> pages{{"lens", [&]() -> QWidget& { return make_lens_page(); }},
                                       {"cantilever", [&]() -> QWidget& { return make_cantilever_page(); }}};
    // Each part uses a new value, so every step is a real change: 20, 37 and 42 for the lens page,
    // then 42, 59 and 64 for the cantilever page. All of them must lie in the slider's range, as
    // it would clamp others.
    unsigned int value = 20;
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        // Set before the page is made, so the slider can have it only from init(). The lens page
        // still exists during the second case, so the counts then cover two sliders on one speed.
        speed.set_value(value, true);
        QWidget& page = p.make();
        auto* slider = part<QSlider>(page, "stage_speed_slider");
        EXPECT_EQ(slider->value(), static_cast<int>(value)) << "read at init";

        writes = 0;
        value += 17;
        report_from_worker([&] { speed.set_value(value, true); });
        ASSERT_TRUE(ozu_test::process_events_until([&] { return slider->value() == static_cast<int>(value); }));
        // Gives a slider that wrote the value back the chance to do so before the writes are
        // counted.
        ozu_test::process_pending_events();
        EXPECT_EQ(writes.load(), 1) << "no write back";

        writes = 0;
        // Counts like a move by the user, as the slider signals the change. One write is expected:
        // the answer from the speed must not set off another.
        slider->setValue(static_cast<int>(value) + 5);
        ozu_test::process_pending_events();
        EXPECT_EQ(speed.get_value(), value + 5);
        EXPECT_EQ(writes.load(), 1);
        EXPECT_EQ(slider->value(), static_cast<int>(value) + 5);
        value += 5;
    }
}

// Checks the end of a page's life in two steps: reports already queued for the GUI thread when the
// page is destroyed, and reports sent afterwards. Neither may count as a change or send an error
// message.
TEST_F(CorrelationStepTest, BothPagesDropReportsThatArriveAfterThem) {
    show_overview();
    auto& speed = lens_workflow().properties().stage_speed;
    for (const char* name : {"lens", "cantilever"}) {
        SCOPED_TRACE(name);
        const bool lens = std::string(name) == "lens";
        if (lens)
            make_lens_page();
        else
            make_cantilever_page();
        // Reports on their way to the GUI thread when the page goes.
        report_from_worker([&] {
            // Only queued at this point, since the GUI thread is blocked until the worker has
            // ended and runs no events until the page is gone.
            if (lens) {
                lens_workflow().signals_pi().on_state_changed.target().emit(lens_state::correlating);
                lens_workflow().signals_pi().on_failed.target().emit();
                lens_workflow().signals_pi().on_next_position.target().emit(1);
            } else {
                cantilever_workflow().signals_pi().on_state_changed.target().emit(cantilever_state::move_to_marker);
                cantilever_workflow().signals_pi().on_done.target().emit();
                cantilever_workflow().properties().image_cantilever_position.set_value({5.0, 6.0}, true);
            }
            // Switches between 40 and 41, so the value differs from the current one in both rounds
            // and there is a real change to report.
            speed.set_value(speed.get_value() == 40u ? 41u : 40u, true);
        });
        correlation_error_messages errors;
        // Read before the pages go, so that changes signalled during their destruction would be
        // noticed as well.
        const int before = changes();
        lens_page_.reset();
        // One of the two is empty in each round, and resetting an empty pointer does nothing.
        cantilever_page_.reset();
        ozu_test::process_pending_events();
        EXPECT_EQ(changes(), before);
        EXPECT_TRUE(errors.texts().empty());
        // Nothing of the page listens any more.
        report_from_worker([&] {
            // Both workflows report in each round, whichever page it had, and outlive the pages
            // because the session owns them.
            lens_workflow().signals_pi().on_state_changed.target().emit(lens_state::idle);
            cantilever_workflow().signals_pi().on_state_changed.target().emit(cantilever_state::idle);
        });
        ozu_test::process_pending_events();
        EXPECT_EQ(changes(), before);
    }
}

// The lens page has the same stage control as the cantilever page and has to give the same six
// moves and stops, here without any run having been started.
TEST_F(CorrelationStepTest, LensStagePageJogsTheStageWhileIdle) {
    show_overview();
    auto& page = make_lens_page();
    wizard_step_lens_stage_correlation_test_access::enter(page);
    const correlation_jogs jogs = jog_each_button(page);
    EXPECT_EQ(jogs.moves, correlation_expected_jogs);
    EXPECT_EQ(jogs.stops, 6);
}

}  // namespace
