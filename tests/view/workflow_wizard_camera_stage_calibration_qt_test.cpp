// The camera/stage calibration wizard with its pages over a new session on
// the simulated instrument, beside the image area as the main window shows
// them: the start page by what is calibrated, the stage referencing page
// through a reference search of the simulated stage, the wizard following
// the workflow's state and passing the pages' Next, Back and Cancel on, the
// experiment picture and area handed to the measurement, and teardown while
// the workflows report. The whole pass through the main window is in the
// main window's tests.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "kvostd/app_framework/app_messages.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/recorded_texts.h"
#include "view/camera_stage_wizard_test_access.h"
#include "view/session_fixture.h"
#include "view/widget_image_area_qt.h"
#include "view/wizard_step_buttons.h"
#include "view/wizard_step_camera_stage_start_qt.h"
#include "view/wizard_step_stage_referencing_qt.h"
#include "view/workflow_manager_test_access.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"

namespace {

namespace wf = kelvora::kvostd::workflow;
namespace core = kelvora::kvostd::core;
using kelvora::kvoqt::ui::workflow_wizard_step_qt;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::wizard_step_camera_stage_start_qt;
using kelvora::my_ozu::view::wizard_step_camera_stage_start_test_access;
using kelvora::my_ozu::view::wizard_step_stage_referencing_qt;
using kelvora::my_ozu::view::wizard_step_stage_referencing_test_access;
using kelvora::my_ozu::view::workflow_wizard_camera_stage_calibration_qt;
using kelvora::my_ozu::view::workflow_wizard_camera_stage_calibration_test_access;
using camera_stage_state = wf::camera_stage_calibration_workflow_common::state;
using referencing_state = wf::stage_referencing_workflow_common::state;

// The log tests filter captured records by this exact logger name and compare the whole list of
// messages. A logger renamed in the wizard therefore shows up here as an empty list, not as a
// wrong text.
constexpr const char* wizard_logger = "workflow_wizard_camera_stage_calibration_qt";
constexpr const char* start_page_logger = "wizard_step_camera_stage_start_qt";
// A search of the simulated stage that only an abort ends.
constexpr double endless_search_seconds = 1e6;
// A search that ends after a few of the workflow's polls.
constexpr double short_search_seconds = 0.6;
// Reference searches run on the simulated stage's time; a loaded machine
// needs the real time.
constexpr std::chrono::seconds search_limit{60};

// Finds a child at any depth by its Qt object name. The default type QWidget lets visibility
// checks take labels and buttons alike, while click() asks for a QPushButton. A name that is not
// found records a non-fatal failure carrying that name and gives null, so the test runs on after
// it.
template <class T = QWidget>
T* wizard_part(QWidget& widget, const char* name) {
    T* found = widget.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Shown by the page itself, whether or not the page is on the screen.
bool offered(QWidget& page, const char* name) {
    // isVisible() would also need every ancestor to be shown, and the start page test works on a
    // page that is never put on the screen. isHidden() reflects the page's own choice for the
    // part.
    return !wizard_part(page, name)->isHidden();
}

// As the workflows report: from a thread of their own.
void report_from_thread(const std::function<void()>& report) {
    // The join means the report has been delivered on its thread before the test goes on, so
    // lambdas may capture locals by reference. Work that a handler posts to the GUI thread is
    // still waiting then and runs once the test processes events. A handler that waited for the
    // GUI thread would hang, because the join blocks it.
    std::thread reporter(report);
    reporter.join();
}

// Enough colours for a picture that shows something.
bool picture_shows_something(const QImage& picture) {
    // Samples every third pixel in both directions, so a picture 380 pixels wide is read at 127
    // columns. An evenly filled picture gives one colour and a null picture none, and both fail
    // the limit of more than four.
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3) colours.insert(picture.pixel(x, y));
    return colours.size() > 4;
}

// One new session with the wizard and the image area side by side in one window. Tests change the
// workflow, the simulated world or a page's buttons, and then let shows() run the event loop until
// the wizard has caught up. The window owns wizard_ and area_ as Qt children, so both raw pointers
// are valid only until TearDown resets window_.
class CameraStageWizardTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        fixture_ = std::make_unique<ozu_test::session_fixture>(ozu_test::session_fixture::kind::new_session);
        // As the main window hands the session's hardware set-up (the motor
        // stage) to the workflows.
        fixture_->main_workflow().set_hardware_setup(
            kelvora::kvostd::util::utf8_to_wide(fixture_->data_home().string()), 0);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window_.get());
        wizard_ = new workflow_wizard_camera_stage_calibration_qt(window_.get());
        wizard_->setFixedWidth(380);
        layout->addWidget(wizard_);
        area_ = new widget_image_area_qt(window_.get());
        layout->addWidget(area_, 1);
        window_->resize(1100, 640);
        // The area has to exist by now, since init() hands it to the pages, which return it as
        // their information widget.
        wizard_->init(fixture_->session(), area_);
        finished_connection_ = wizard_->wizard_finished_signal().connect([this] { ++finished_; });
        // The tests that use isVisible() or save pictures need a window that is really shown. A
        // fatal failure here makes the test framework skip the test body.
        ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    }
    void TearDown() override {
        // The finished callback captures this fixture, so it goes first. The window follows,
        // taking the wizard with it while the session it was initialised on still exists, and the
        // session goes after that.
        finished_connection_.disconnect();
        window_.reset();
        fixture_.reset();
        widget_test::TearDown();
    }

    wf::camera_stage_calibration_workflow& workflow() { return fixture_->manager().camera_stage_calibration(); }
    wf::stage_referencing_workflow& referencing() { return fixture_->manager().stage_referencing(); }
    wf::cantilever_stage_correlation_workflow& cantilever() {
        return fixture_->manager().cantilever_stage_correlation();
    }
    core::coordinates_core& coordinates() {
        return kelvora::my_ozu::application::my_ozu_workflow_manager_test_access::coordinates(fixture_->manager());
    }
    kelvora::simulator::instrument::world& world() { return fixture_->instrument()->world; }
    std::array<workflow_wizard_step_qt*, 5> steps() const {
        return workflow_wizard_camera_stage_calibration_test_access::steps(*wizard_);
    }
    // The steps come in display order: 0 is the start page, 1 the stage referencing, 2 the lens
    // correction and 3 the correlation of lens and stage. Tests use the same numbers as page
    // indices, so a step inserted in the wizard shifts their tables.
    workflow_wizard_step_qt* start_page() const { return steps()[0]; }
    wizard_step_stage_referencing_qt& referencing_page() const {
        return *dynamic_cast<wizard_step_stage_referencing_qt*>(steps()[1]);
    }
    QWidget& page_widget(int index) const { return *steps()[static_cast<std::size_t>(index)]->widget(); }

    // The stage referenced at once, as a search that takes no time leaves it.
    void reference_stage() {
        // Starts the search on the simulated stage directly, past the workflow, and waits until
        // the workflow itself sees the stage as referenced. The duration of zero stays set
        // afterwards, so a test that wants to observe a running search must set its own duration
        // first.
        world().set_stage_reference_duration(0.0);
        world().stage_reference_search();
        ASSERT_TRUE(ozu_test::process_events_until([&] { return referencing().calibrated(); }, search_limit));
    }
    void store_cantilever(bool stored) {
        if (stored)
            coordinates().position_for(core::cantilever_element_key, core::stage_setup_system_key, {0.0, 0.0});
        else
            cantilever().remove_cantilever_position();
        // Checks that the workflow sees the stored or removed position, whichever branch ran. A
        // fatal assertion leaves only this helper, which is why callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(cantilever().has_cantilever_position(), stored);
    }
    // The page of that step is current once the posted changes have run.
    bool shows(workflow_wizard_step_qt* step) {
        return ozu_test::process_events_until(
            [&] { return wizard_->has_current_step() && wizard_->current_step() == step; }, std::chrono::seconds(20));
    }
    void click(QWidget& page, const char* name) {
        auto* button = wizard_part<QPushButton>(page, name);
        ASSERT_NE(button, nullptr);
        // QAbstractButton::click() also reaches a button that is hidden or on a page off the
        // screen, and does nothing when the button is disabled. That a button is offered must
        // therefore be checked separately, and a refused click shows only in the state that
        // follows.
        button->click();
    }
    void click_frame(const char* name) { click(*wizard_, name); }

    std::unique_ptr<ozu_test::session_fixture> fixture_;
    std::unique_ptr<QWidget> window_;
    workflow_wizard_camera_stage_calibration_qt* wizard_ = nullptr;
    widget_image_area_qt* area_ = nullptr;
    std::atomic<int> finished_{0};
    tolvo::sigslot_connection finished_connection_;
};

// ---------------------------------------------------------------- start page

TEST_F(CameraStageWizardTest, StartPageOffersWhatTheCalibrationStatusAllowsAndNoNavigation) {
    // A page of the test's own, outside the wizard, so that entering it repeatedly does not
    // disturb the wizard's current step. It works on the same workflow and therefore sees the same
    // calibration status.
    wizard_step_camera_stage_start_qt page;
    page.init(workflow(), area_);
    int changes = 0;
    auto counting = page.changed_signal().connect([&changes] { ++changes; });
    struct start_row {
        bool referenced;
        bool cantilever_stored;
        bool reference, lens, correlation, cantilever_position, success;
    };
    // The stage stays referenced once it is: the rows without it come first.
    const std::vector<start_row> rows{
        {false, false, true, false, false, false, false},
        {false, true, true, false, false, false, false},
        {true, false, true, true, true, true, false},
        {true, true, true, true, true, true, true},
    };
    // The second row stores a cantilever position but still expects the reference button alone,
    // because everything else depends on the referenced stage. The third takes the position away
    // again after referencing, so the success message in the fourth depends on both.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("referenced ") + (row.referenced ? "yes" : "no") + ", cantilever " +
                     (row.cantilever_stored ? "stored" : "unknown"));
        if (row.referenced) {
            ASSERT_NO_FATAL_FAILURE(reference_stage());
        }
        ASSERT_NO_FATAL_FAILURE(store_cantilever(row.cantilever_stored));
        // All three buttons are enabled beforehand, so that the zeros found after entry must come
        // from the entry itself and not from a default.
        page.set_next_button_state(workflow_wizard_step_qt::enabled);
        page.set_back_button_state(workflow_wizard_step_qt::enabled);
        page.set_cancel_button_state(workflow_wizard_step_qt::enabled);

        const auto records =
            ozu_test::everything_logged_while([&] { wizard_step_camera_stage_start_test_access::enter(page); });

        EXPECT_EQ(ozu_test::messages(records, start_page_logger, log_level::debug),
                  std::vector<std::string>{"do_on_entry()"});
        EXPECT_EQ(ozu_test::buttons_of(page), (ozu_test::wizard_step_buttons{0, 0, 0}));
        // The counter runs over all rows without a reset, so zero means that neither the three
        // setters nor the entry has emitted the changed signal so far.
        EXPECT_EQ(changes, 0);
        EXPECT_TRUE(offered(page, "qlabel_text_"));
        EXPECT_EQ(offered(page, "qpush_button_stage_reference_"), row.reference);
        EXPECT_EQ(offered(page, "qpush_button_lens_calibration_"), row.lens);
        EXPECT_EQ(offered(page, "qpush_button_recalibrate_camera_stage_"), row.correlation);
        EXPECT_EQ(offered(page, "qpush_button_calibrate_cantilever_"), row.cantilever_position);
        EXPECT_EQ(offered(page, "qlabel_success_message_"), row.success);
    }
    EXPECT_EQ(page.information_widget(), area_);
    EXPECT_EQ(page.title(), "");
    EXPECT_EQ(wizard_part<QLabel>(page, "qlabel_success_message_")->text(),
              "Camera, Stage, Cantilever and Sample are successfully calibrated.");
}

// ---------------------------------------------------------- stage referencing

TEST_F(CameraStageWizardTest, ReferencingPageRunsTheStagesSearchAndShowsEachPhase) {
    auto& page = referencing_page();
    // Searches as the controller received them.
    auto& calls = fixture_->instrument()->server->calls();
    // Emptied before recording is switched on, so the search counts in the rows below start at
    // zero. They are running totals: 2 in a row means two searches since this point, not two in
    // that row.
    calls.clear();
    calls.enable(true);
    const auto searches = [&calls] {
        const auto entries = calls.entries();
        return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const auto& call) {
            return call.object == QStringLiteral("Stage") && call.member == QStringLiteral("ReferenceSearch");
        }));
    };
    int changes = 0;
    tolvo::sigslot_scoped_connections counting;
    counting.add(page.changed_signal().connect([&changes] { ++changes; }));
    std::atomic<int> aborted_reports{0};
    counting.add(referencing().signals_pi().on_aborted.connect([&aborted_reports] { ++aborted_reports; }));

    struct phase {
        ozu_test::wizard_step_buttons buttons;
        bool needed, explained, search_button, in_progress, success;
    };
    // In the button triples 1 stands for a disabled button and 2 for an enabled one, with Cancel
    // last: while a search runs, only Cancel can be used. The phases referenced and completed
    // differ in the success message alone.
    const phase needed{{2, 2, 2}, true, false, false, false, false};
    const phase running{{1, 1, 2}, false, true, false, true, false};
    const phase referenced{{2, 2, 2}, false, true, true, false, false};
    const phase completed{{2, 2, 2}, false, true, true, false, true};
    const auto shown = [&](const phase& p) {
        return ozu_test::buttons_of(page) == p.buttons &&
               offered(page, "qlabel_text_referencing_needed_") == p.needed &&
               offered(page, "qlabel_text_referencing_explained_") == p.explained &&
               offered(page, "qbutton_start_") == p.search_button &&
               offered(page, "qlabel_text_referencing_") == p.in_progress &&
               offered(page, "qlabel_text_success_") == p.success;
    };
    const auto reaches = [&](const phase& p) {
        return ozu_test::process_events_until([&] { return shown(p); }, search_limit);
    };

    // One action and what must hold after it. The rows form a single sequence, each starting from
    // the state the previous one left, so they cannot be reordered or run alone. The refreshed
    // flag tells whether the page must have emitted its changed signal during the row.
    struct step_row {
        const char* what;
        std::function<void()> act;
        const phase* then;
        int searches;
        bool referenced;
        bool refreshed = true;
    };
    bool answer = true;
    const std::vector<step_row> rows{
        {"entry, not referenced", [&] { wizard_step_stage_referencing_test_access::enter(page); }, &needed, 0, false},
        {"next starts a search and stays",
         [&] {
             // With this duration the search cannot end by itself during the test, so the running
             // phase is stable until the next row cancels it. The page answers false to keep the
             // wizard from moving on.
             world().set_stage_reference_duration(endless_search_seconds);
             answer = page.next();
             EXPECT_FALSE(answer);
         },
         &running, 1, false},
        {"cancel stops the search and stays",
         [&] {
             // Cancel has two meanings, told apart by its answer. While a search runs it aborts
             // the search and answers false, so the page stays. In the next row nothing runs and
             // it answers true, so the wizard may leave.
             answer = page.cancel();
             EXPECT_FALSE(answer);
             EXPECT_TRUE(referencing().idle());
             // The stopped search's task has ended once the abort is
             // reported; its own late abort could end a search started
             // before that.
             EXPECT_TRUE(ozu_test::process_events_until([&] { return aborted_reports.load() == 1; }, search_limit));
         },
         &needed, 1, false},
        {"cancel while idle leaves",
         [&] {
             answer = page.cancel();
             EXPECT_TRUE(answer);
         },
         &needed, 1, false},
        {"next searches again until the stage is referenced",
         [&] {
             // Short enough to end by itself, so this row passes through the running phase and
             // waits for completed. The page still answers false, as the stage was not referenced
             // when Next was pressed.
             world().set_stage_reference_duration(short_search_seconds);
             answer = page.next();
             EXPECT_FALSE(answer);
         },
         &completed, 2, true},
        {"the next state change hides the success", [&] { page.update_ui(referencing_state::idle); }, &referenced, 2,
         true},
        {"search reference runs once more", [&] { click(page, "qbutton_start_"); }, &completed, 3, true},
        {"entry, referenced", [&] { wizard_step_stage_referencing_test_access::enter(page); }, &referenced, 3, true},
        {"next goes on without a search",
         [&] {
             answer = page.next();
             EXPECT_TRUE(answer);
         },
         &referenced, 3, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Taken anew for each row, so the comparison below covers the changes of this action
        // alone. In the last row Next finds the stage referenced, answers true and leaves the page
        // as it was, hence no change.
        const int changes_before = changes;
        row.act();
        ASSERT_TRUE(reaches(*row.then)) << ozu_test::buttons_of(page);
        EXPECT_EQ(changes > changes_before, row.refreshed);
        // The worker reports the search running before it asks the stage.
        EXPECT_TRUE(ozu_test::process_events_until([&] { return searches() == row.searches; }))
            << searches() << " searches";
        // Asks the simulated stage itself, so that a page showing the right labels over a stage in
        // another condition does not pass.
        EXPECT_EQ(world().stage_referenced(), row.referenced);
    }
    EXPECT_EQ(page.title(), "Referencing Stage");
    EXPECT_EQ(page.information_widget(), area_);
    EXPECT_EQ(wizard_part<QLabel>(page, "qlabel_text_referencing_")->text(),
              "Stage Reference Search is in progress. \nPlease wait.");
}

// ------------------------------------------------------------------- wizard

TEST_F(CameraStageWizardTest, TheWorkflowsStateChoosesThePageFromAnyThread) {
    const auto pages = steps();
    ASSERT_EQ(wizard_->current_step(), start_page());
    // The running value of a step keeps its page.
    const std::array<workflow_wizard_step_qt*, 9> page_of_state{pages[0], pages[1], pages[1], pages[2], pages[2],
                                                                pages[3], pages[3], pages[4], pages[4]};
    // Values 1 and 2 share page 1, 3 and 4 page 2, and so on up to 7 and 8 on page 4; value 0
    // alone has the start page. The log record is compared as soon as the reporting thread has
    // ended, while the change of page is waited for on the GUI thread.
    for (int value = 0; value <= 8; ++value) {
        SCOPED_TRACE(value);
        const auto records = ozu_test::everything_logged_while(
            [&] { report_from_thread([&] { wizard_->update_ui(static_cast<camera_stage_state>(value)); }); });
        EXPECT_EQ(ozu_test::messages(records, wizard_logger, log_level::debug),
                  std::vector<std::string>{"update_ui() state: " + std::to_string(value)});
        EXPECT_TRUE(shows(page_of_state[static_cast<std::size_t>(value)]));
    }
    wizard_->update_ui(camera_stage_state::idle_start);
    ASSERT_TRUE(shows(start_page()));
    // The states above were handed to update_ui() directly, which changes what the wizard shows
    // and leaves the workflow where it was.
    EXPECT_EQ(workflow().status(), camera_stage_state::idle_start);

    // The step bar, hidden here, would send the workflow itself.
    workflow_wizard_camera_stage_calibration_test_access::click_step_button(*wizard_, pages[3]);
    // Here control runs the other way. The click moves the workflow before it returns, so the
    // status is compared without waiting, and the page then follows the workflow's state.
    EXPECT_EQ(workflow().status(), camera_stage_state::idle_lens_stage_correlation);
    EXPECT_TRUE(shows(pages[3]));
    workflow_wizard_camera_stage_calibration_test_access::click_step_button(*wizard_, pages[0]);
    EXPECT_EQ(workflow().status(), camera_stage_state::idle_start);
    EXPECT_TRUE(shows(start_page()));
    EXPECT_EQ(finished_.load(), 0);
}

TEST_F(CameraStageWizardTest, PagesNavigateThroughTheWorkflow) {
    const auto pages = steps();
    ASSERT_EQ(wizard_->current_step(), start_page());
    QWidget& start = page_widget(0);
    // Not referenced: the start page offers the stage reference only.
    EXPECT_TRUE(offered(start, "qpush_button_stage_reference_"));
    EXPECT_FALSE(offered(start, "qpush_button_lens_calibration_"));
    EXPECT_FALSE(wizard_part(*wizard_, "qpush_button_next_")->isVisible());
    EXPECT_FALSE(wizard_part(*wizard_, "qpush_button_cancel_")->isVisible());

    // An action with the workflow state and the page index it must lead to. The rows are one walk
    // through the wizard, each starting where the last one ended. Page and state usually agree,
    // but Back on the referencing page shows the start page while the workflow stays at stage
    // referencing.
    struct navigation_row {
        const char* what;
        std::function<void()> act;
        camera_stage_state status;
        int page;
    };
    const std::vector<navigation_row> rows{
        {"stage reference", [&] { click(start, "qpush_button_stage_reference_"); },
         camera_stage_state::idle_stage_referencing, 1},
        // The workflow has no way back from the stage referencing.
        {"back on the referencing page", [&] { click_frame("qpush_button_previous_"); },
         camera_stage_state::idle_stage_referencing, 0},
        {"stage reference again", [&] { click(start, "qpush_button_stage_reference_"); },
         camera_stage_state::idle_stage_referencing, 1},
        {"cancel on the referencing page", [&] { click_frame("qpush_button_cancel_"); }, camera_stage_state::idle_start,
         0},
        {"camera lens setup, once referenced",
         [&] {
             // The stage is referenced behind the start page's back, and the page reads the
             // calibration status when it is entered. Switching to another page and back makes it
             // read the status again and offer the lens setup.
             reference_stage();
             wizard_->set_current_step(pages[1]);
             wizard_->set_current_step(start_page());
             click(start, "qpush_button_lens_calibration_");
         },
         camera_stage_state::idle_lens_correction, 2},
        {"back on the lens page", [&] { click_frame("qpush_button_previous_"); },
         camera_stage_state::idle_stage_referencing, 1},
        {"next once referenced", [&] { click_frame("qpush_button_next_"); }, camera_stage_state::idle_lens_correction,
         2},
        {"next on the lens page", [&] { click_frame("qpush_button_next_"); },
         camera_stage_state::idle_lens_stage_correlation, 3},
        {"cancel on the lens/stage page", [&] { click_frame("qpush_button_cancel_"); }, camera_stage_state::idle_start,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(row.act());
        EXPECT_TRUE(shows(pages[static_cast<std::size_t>(row.page)]));
        EXPECT_EQ(workflow().status(), row.status);
        // shows() returns as soon as the page is right once. Running the remaining events and
        // comparing again catches a change still in the queue that would move the wizard on from
        // there.
        ozu_test::process_pending_events();
        EXPECT_EQ(wizard_->current_step(), pages[static_cast<std::size_t>(row.page)]);
    }
    EXPECT_EQ(finished_.load(), 0);
}

TEST_F(CameraStageWizardTest, TheCantileverPositionsPictureAndAreaReachTheMeasurement) {
    auto& automated = fixture_->automated();
    const auto picture = kelvora::kvostd::util::experiment_image::create(
        cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 80, 120)),
        core::system_key::from_string("5d0c7a13-9e42-4b8f-a1d6-3c2e8f9b7a41"), {-1e-3, -1e-3}, {1e-3, 1e-3});
    // The property is filled before the signal is sent, since the signal carries no picture
    // itself. The result is compared without running the event loop, so the picture has to be
    // handed on within the emit on the reporting thread.
    cantilever().properties().experiment_picture = picture;
    report_from_thread([&] { cantilever().signals_pi().on_experiment_picture.target().emit(); });
    EXPECT_EQ(automated.experiment_image(), picture);

    ozu_test::recorded_texts errors;
    tolvo::sigslot_scoped_connections listening;
    listening.add(kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
        [&errors](kelvora::kvostd::app_framework::message_base<0> message) { errors.add(message.text_); }));
    // A missing list counts as no maps. The count taken before the loop is the base, so the rows
    // check what each call adds and not an absolute number.
    const auto grids = [&] {
        const auto list = automated.spec_maps_copy();
        return list ? list->size() : std::size_t{0};
    };
    report_from_thread([&] {
        cantilever().properties().possible_experiment_area.set_value(cv::Rect_<double>(10.9, 20.6, 50.7, 30.9), true);
    });
    // Whole pixels, cut off: x 10 to 60, y 20 to 50.
    struct grid_row {
        double x, y;
        bool placed;
    };
    // The corner at 60, 50 is still inside, so the far borders are included. Uncut, the area would
    // reach to 61.6 and 51.5, and the points at 60.5 and 50.5 would be accepted. The last point
    // lies on the left border and is refused for its y alone.
    const std::vector<grid_row> rows{
        {35, 35, true}, {60, 50, true}, {60.5, 35, false}, {35, 50.5, false}, {10, 19.5, false}};
    std::size_t expected = grids();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
        automated.add_grid(row.x, row.y, picture->system_key());
        if (row.placed) ++expected;
        EXPECT_EQ(grids(), expected);
    }
    // One message for each of the three refused points and none for the two placed ones.
    EXPECT_EQ(errors.texts(), std::vector<std::string>(3, "Grid position is out of reach."));
}

// A second thread keeps sending referencing reports while twenty wizards are made and destroyed on
// the GUI thread. A report may already be queued for a page when its wizard goes, and must then
// reach nothing.
TEST_F(CameraStageWizardTest, WizardsDestroyedWhileTheReferencingReportsAreNeverCalledAfterwards) {
    auto reports = referencing().signals_pi();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // Rounds are handed out in batches, so that the GUI thread's queue
    // stays short.
    std::atomic<int> wanted{0};
    std::thread emitter([&] {
        while (!stop.load()) {
            // The emitter idles until the GUI thread raises the target. Each wizard adds ten
            // rounds while it lives and ten just before it is destroyed, so twenty wizards make
            // 400 rounds in all.
            if (rounds.load() >= wanted.load()) {
                std::this_thread::yield();
                continue;
            }
            reports.on_state_changed.target().emit(rounds.load() % 2 == 0 ? referencing_state::running
                                                                          : referencing_state::idle);
            reports.on_done.target().emit();
            ++rounds;
        }
    });
    for (int made = 0; made < 20; ++made) {
        SCOPED_TRACE(made);
        auto wizard = std::make_unique<workflow_wizard_camera_stage_calibration_qt>();
        wizard->init(fixture_->session(), area_);
        auto* page = workflow_wizard_camera_stage_calibration_test_access::steps(*wizard)[1];
        std::atomic<int> changes{0};
        auto counting = page->changed_signal().connect([&changes] { ++changes; });
        wanted += 10;
        // The page hears the reports on the GUI thread while it lives.
        EXPECT_TRUE(ozu_test::process_events_until([&] { return changes.load() > 2; }, std::chrono::seconds(20)));
        // Gone while more reports are on their way to it.
        wanted += 10;
        // Destroyed while the emitter may still be working through the last ten rounds. The events
        // processed next include calls posted before the wizard went.
        wizard.reset();
        ozu_test::process_pending_events();
    }
    EXPECT_TRUE(
        ozu_test::process_events_until([&] { return rounds.load() >= wanted.load(); }, std::chrono::seconds(20)));
    // The join has to come before the locals that the emitter uses by reference leave their scope.
    // What it posted last is processed while the session still exists.
    stop = true;
    emitter.join();
    ozu_test::process_pending_events();
}

TEST_F(CameraStageWizardTest, PicturesOfTheStartPageAndOfARunningSearch) {
    ASSERT_NO_FATAL_FAILURE(reference_stage());
    ASSERT_NO_FATAL_FAILURE(store_cantilever(true));
    // Entered again to read the status now.
    wizard_->set_current_step(steps()[1]);
    wizard_->set_current_step(start_page());
    ozu_test::process_pending_events();
    QWidget& start = page_widget(0);
    // Visibility on the screen is checked here, unlike in offered(), because a picture is taken of
    // the shown window.
    for (const char* name :
         {"qpush_button_stage_reference_", "qpush_button_lens_calibration_", "qpush_button_recalibrate_camera_stage_",
          "qpush_button_calibrate_cantilever_", "qlabel_success_message_"})
        EXPECT_TRUE(wizard_part(start, name)->isVisible()) << name;
    EXPECT_TRUE(
        picture_shows_something(ozu_test::save_picture(*wizard_, "workflow_wizard_camera_stage_calibration_qt_start")));

    world().set_stage_reference_duration(endless_search_seconds);
    click(start, "qpush_button_stage_reference_");
    ASSERT_TRUE(shows(steps()[1]));
    QWidget& referencing_view = page_widget(1);
    click(referencing_view, "qbutton_start_");
    // The page's label and the frame's Next button are two separate parts, so the picture waits
    // until both show the running search. The endless duration set above keeps them so.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return wizard_part(referencing_view, "qlabel_text_referencing_")->isVisible() &&
                   !wizard_part(*wizard_, "qpush_button_next_")->isEnabled();
        },
        search_limit));
    EXPECT_TRUE(wizard_part(*wizard_, "qpush_button_cancel_")->isEnabled());
    EXPECT_TRUE(picture_shows_something(
        ozu_test::save_picture(*wizard_, "workflow_wizard_camera_stage_calibration_qt_referencing")));

    // Cancel ends the search and keeps the page.
    click_frame("qpush_button_cancel_");
    // Checked right after the click without processing events: the abort has left the workflow
    // idle by the time Cancel returns. It also ends the endless search before the teardown.
    EXPECT_TRUE(referencing().idle());
    EXPECT_EQ(wizard_->current_step(), steps()[1]);
}

}  // namespace
