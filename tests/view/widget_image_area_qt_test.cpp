// The image area: unbound, over an imported experiment without cameras, and
// over a new session whose simulated cameras show a plain picture.

#include "view/widget_image_area_qt.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "kvostd/util/experiment_image.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "platform/camera_grabber/frame_source.h"
#include "platform/camera_grabber/simulated_video_capture.h"
#include "simulator/cameras.h"
#include "support/qt_harness.h"
#include "support/temp_dir.h"
#include "view/session_fixture.h"
#include "view/widget_image_area_controls_qt.h"
#include "view/widget_spec_file_list_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_video_stream_qt.h"

namespace {

namespace image_area_cg = kelvora::platform::camera_grabber;
using kelvora::my_ozu::view::widget_image_area_controls_qt;
using kelvora::my_ozu::view::widget_image_area_qt;
using ozu_test::session_fixture;
using image_area_buttons = widget_image_area_controls_qt;

// What the row shows of each button, by index.
struct image_area_button_look {
    bool hidden;
    bool enabled;
    bool checked;
    bool operator==(const image_area_button_look& other) const {
        return hidden == other.hidden && enabled == other.enabled && checked == other.checked;
    }
};

// Writes each button as three letters for the failure message, with a dash where a flag is off.
// Hidden, enabled and checked gives "hec ", and a greyed, unchecked button gives "--- ".
std::string image_area_describe(const std::vector<image_area_button_look>& looks) {
    std::string text;
    for (const auto& look : looks)
        text += std::string(look.hidden ? "h" : "-") + (look.enabled ? "e" : "-") + (look.checked ? "c " : "- ");
    return text;
}

class ImageAreaTest : public ozu_test::widget_test {
protected:
    // The panel is destroyed before the base class tears down. The spy may outlive it, since Qt
    // drops a connection when its sender is destroyed.
    void TearDown() override {
        area_.reset();
        widget_test::TearDown();
    }

    // Not part of SetUp, so that a test can create its session first. The spy is connected after
    // construction and therefore does not see what the constructor emits.
    void make_area() {
        area_ = std::make_unique<widget_image_area_qt>();
        spy_ = std::make_unique<QSignalSpy>(area_.get(), &widget_image_area_qt::widget_changed);
    }
    // As the main window binds the pages at the start of a session.
    void bind(session_fixture& fixture) {
        // Each page gets the session separately. The panel has to exist already, so make_area()
        // comes before bind().
        area_->still_image()->init(fixture.session());
        area_->video_stream()->init(fixture.session());
        area_->file_list()->init(&fixture.session());
    }

    widget_image_area_controls_qt& row() const {
        auto* found = area_->findChild<widget_image_area_controls_qt*>();
        EXPECT_NE(found, nullptr);
        return *found;
    }
    QStackedWidget& stack() const {
        auto* found = area_->findChild<QStackedWidget*>(QStringLiteral("stacked_widgets"));
        EXPECT_NE(found, nullptr);
        return *found;
    }
    int page() const { return stack().currentIndex(); }
    // Takes the three flags of each button in index order, the same order as the expected lists in
    // the tests.
    std::vector<image_area_button_look> looks() const {
        std::vector<image_area_button_look> all;
        for (int i = 0; i < image_area_buttons::view_count; ++i) {
            const QPushButton* button = row().button(i);
            all.push_back({button->isHidden(), button->isEnabled(), button->isChecked()});
        }
        return all;
    }
    // Returns the number of widget_changed signals since the last call and starts the count again.
    // Called for its effect alone, it throws away what the preparation of a test has emitted.
    int changes() {
        const int count = spy_->count();
        spy_->clear();
        return count;
    }

    std::unique_ptr<widget_image_area_qt> area_;
    std::unique_ptr<QSignalSpy> spy_;
};

TEST_F(ImageAreaTest, UnboundPanelShowsTheFileListAndCameraButtonsChangeOnlyTheirChecks) {
    make_area();
    EXPECT_EQ(area_->objectName(), QStringLiteral("widget_image_area_qt"));
    EXPECT_EQ(area_->minimumSize(), QSize(320, 240));
    EXPECT_EQ(area_->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(area_->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(area_->styleSheet(), QStringLiteral("background-color: rgba(255, 255, 255, 0); border: 0;"));
    EXPECT_EQ(area_->windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(page(), widget_image_area_qt::file_list_page);
    EXPECT_EQ(stack().minimumSize(), QSize(133, 100));
    // The array order is the page order of the stack: 0 is the video, 1 the still image and 2 the
    // file list.
    const std::array<std::pair<QWidget*, const char*>, 3> pages = {{
        {area_->video_stream(), "widget_video_stream"},
        {area_->still_image(), "widget_still_image"},
        {area_->file_list(), "widget_file_list"},
    }};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stack().widget(i), pages[static_cast<std::size_t>(i)].first) << i;
        EXPECT_EQ(stack().widget(i)->objectName(), QString::fromLatin1(pages[static_cast<std::size_t>(i)].second));
    }
    // The row floats over the top-left corner, outside the layout.
    EXPECT_EQ(row().parentWidget(), area_.get());
    // indexOf() gives -1 for a widget the layout does not manage, so the layout cannot move the
    // row.
    EXPECT_EQ(area_->layout()->indexOf(&row()), -1);
    EXPECT_EQ(row().pos(), QPoint(0, 0));
    EXPECT_FALSE(row().isHidden());

    // Without cameras the camera buttons are hidden or disabled at once.
    const image_area_button_look gone{true, true, false};
    const image_area_button_look greyed{false, false, false};
    const image_area_button_look shown{false, true, false};
    // The overview button is hidden and yet enabled and checked: hiding a button for a missing
    // camera leaves its check alone. The experiment button is shown although there is no picture.
    std::vector<image_area_button_look> expected = {{true, true, true}, gone, greyed, greyed, shown};
    EXPECT_EQ(looks(), expected) << image_area_describe(looks());

    ASSERT_TRUE(ozu_test::show_and_activate(*area_));
    // Hidden buttons cannot be clicked; the others toggle only themselves.
    for (int i = 0; i < 4; ++i) row().set_view_enabled(i, true);
    // The overview button starts out checked and the other three unchecked, so each click is
    // compared with the state just before it and not with a fixed value.
    for (const int view : {image_area_buttons::microscope, image_area_buttons::top_view, image_area_buttons::side_view,
                           image_area_buttons::overview}) {
        SCOPED_TRACE(view);
        const bool before = row().button(view)->isChecked();
        QTest::mouseClick(row().button(view), Qt::LeftButton);
        EXPECT_NE(row().button(view)->isChecked(), before);
        EXPECT_EQ(page(), widget_image_area_qt::file_list_page);
        EXPECT_EQ(changes(), 0);
        // update_view_buttons ran last: the missing cameras are put back.
        EXPECT_TRUE(row().button(image_area_buttons::overview)->isHidden());
        EXPECT_FALSE(row().button(image_area_buttons::top_view)->isEnabled());
        // The click has hidden or disabled the buttons of the missing cameras again, so they are
        // made usable for the next one.
        for (int i = 0; i < 4; ++i) row().set_view_enabled(i, true);
    }

    // Asking for the crosshair while no camera is bound must be harmless: no microscope view
    // becomes active and no camera is taken.
    area_->set_crosshair_enabled(true);
    EXPECT_FALSE(area_->video_stream()->microscope_view_active());
    EXPECT_FALSE(static_cast<bool>(area_->current_camera()));

    // The file list is already the current page, so the row disappears without a widget_changed
    // signal.
    area_->set_live_views_visible(false);
    EXPECT_EQ(page(), widget_image_area_qt::file_list_page);
    EXPECT_TRUE(row().isHidden());
    EXPECT_EQ(changes(), 0);
}

TEST_F(ImageAreaTest, ImportedExperimentWithoutCamerasShowsTheFileListOrItsPicture) {
    session_fixture fixture(session_fixture::kind::offline);
    make_area();
    bind(fixture);
    area_->resize(533, 400);
    ASSERT_TRUE(ozu_test::show_and_activate(*area_));

    // With a session bound but no cameras, the buttons must look the same as in the unbound panel.
    area_->update_view_buttons();
    const image_area_button_look gone{true, true, false};
    const image_area_button_look greyed{false, false, false};
    std::vector<image_area_button_look> expected = {{true, true, true}, gone, greyed, greyed, {false, true, false}};
    EXPECT_EQ(looks(), expected) << image_area_describe(looks());

    // No picture: the file list, without the row.
    area_->set_live_views_visible(false);
    EXPECT_EQ(page(), widget_image_area_qt::file_list_page);
    EXPECT_TRUE(row().isHidden());
    EXPECT_EQ(changes(), 0);
    auto* rows = area_->file_list()->findChild<QListWidget*>(QStringLiteral("list_"));
    ASSERT_NE(rows, nullptr);
    // The list is filled while events are processed, so the test waits for its two rows before it
    // takes a picture.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return rows->count() == 2; }));
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(*area_, "widget_image_area_file_list");
    // The picture is measured in device pixels: on a screen with a ratio of 2, the 533 by 400
    // panel gives 1066 by 800.
    EXPECT_EQ(picture.size(), QSize(533, 400) * picture.devicePixelRatio());
    // Two rows of text: the list holds more than one colour.
    const QImage list_picture = rows->viewport()->grab().toImage();
    // Looks at every second pixel in both directions and counts those that differ from the top
    // left one. An empty list of one colour would give 0.
    int differing = 0;
    for (int y = 0; y < list_picture.height(); y += 2)
        for (int x = 0; x < list_picture.width(); x += 2)
            differing += list_picture.pixelColor(x, y) != list_picture.pixelColor(0, 0);
    EXPECT_GT(differing, 50);
    // Nothing of a placeholder background shows through the pages.
    int blue = 0;
    // Uses the same step of two. A pixel counts when it is not fully transparent and strongly
    // blue, such as red 0, green 0, blue 255; not one may be found.
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2) {
            const QColor c = picture.pixelColor(x, y);
            blue += c.alpha() > 0 && c.blue() > 150 && c.red() < 60 && c.green() < 60;
        }
    EXPECT_EQ(blue, 0);

    // A picture in the still image: that page, its button checked.
    fixture.automated().experiment_image(kelvora::kvostd::util::experiment_image::create(
        cv::Mat(300, 400, CV_8UC3, cv::Scalar(10, 20, 30)), {}, {0.0, 0.0}, {4e-3, 3e-3}));
    // The picture reaches the still image while events are processed. Hiding the live views sooner
    // would find no picture and stay on the file list, as it did above.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->still_image()->has_image(); }));
    area_->set_live_views_visible(false);
    EXPECT_EQ(page(), widget_image_area_qt::experiment_picture_page);
    EXPECT_FALSE(row().isHidden());
    EXPECT_TRUE(row().button(image_area_buttons::experiment_picture)->isChecked());
    // This time the page does change, from the file list to the picture, and that is reported
    // once.
    EXPECT_EQ(changes(), 1);
    EXPECT_TRUE(row().button(image_area_buttons::overview)->isHidden());
}

// The simulated cameras, each showing a plain green picture, and the video
// capture over them; detached again when the test ends.
class image_area_cameras {
public:
    // Clears the device table first, so the test sees just the cameras attached here. The capture
    // factory in use before is kept for the destructor to put back.
    image_area_cameras() {
        kelvora::simulator::cameras::device_table::instance().detach_all();
        previous_capture_ = image_area_cg::install_video_capture_factory(image_area_cg::make_simulated_video_capture);
        for (auto& description : kelvora::simulator::cameras::default_camera_descriptions()) {
            auto source = std::make_shared<image_area_cg::supplied_frame_source>();
            // Blue, green, red order.
            source->supply(cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 160, 0)));
            // The source already holds its picture when it is attached, so a capture opened on it
            // does not start out without a frame.
            kelvora::simulator::cameras::device_table::instance().attach(std::move(description), std::move(source));
        }
    }
    // Puts back the earlier factory and empties the device table. Both belong to the whole
    // program, and later tests would otherwise still find these cameras.
    ~image_area_cameras() {
        image_area_cg::install_video_capture_factory(previous_capture_);
        kelvora::simulator::cameras::device_table::instance().detach_all();
    }
    // A copy would put the factory back and detach the cameras a second time, while the first
    // object still needs them.
    image_area_cameras(const image_area_cameras&) = delete;
    image_area_cameras& operator=(const image_area_cameras&) = delete;

private:
    image_area_cg::video_capture_factory previous_capture_;
};

// Runs the panel over a new session with simulated cameras. The cameras are the first member here,
// so they are attached before SetUp() creates the session and detached after the session is gone.
class CameraImageAreaTest : public ImageAreaTest {
protected:
    void SetUp() override {
        // The base class prepares the test before the session and the panel are created;
        // TearDown() goes the opposite way.
        ImageAreaTest::SetUp();
        fixture_ = std::make_unique<session_fixture>(session_fixture::kind::new_session);
        make_area();
        bind(*fixture_);
        area_->resize(533, 400);
        ASSERT_TRUE(ozu_test::show_and_activate(*area_));
        // The session's start may have set the camera view up already.
        if (!fixture_->manager().camera_view().initialized())
            fixture_->manager().camera_view().init(
                kelvora::kvostd::util::utf8_to_wide((lenses_ / "lenses").string()));
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests below can
        // rely on a camera view that is ready.
        ASSERT_TRUE(area_->video_stream()->is_camera_view_ready());
    }
    // The panel goes before the session its pages are bound to. The base class resets the panel
    // again, which does nothing to an empty pointer.
    void TearDown() override {
        area_.reset();
        fixture_.reset();
        ImageAreaTest::TearDown();
    }

    // Gives 0 without a camera, so the experiment case in the table below can be compared like the
    // camera cases.
    int camera_kind() const {
        const auto camera = area_->current_camera();
        return camera ? static_cast<int>(camera.category()) : 0;
    }
    // The green camera picture is on the screen.
    bool streaming() {
        const auto camera = area_->current_camera();
        // A camera can be current before it has delivered a frame, so this asks for a frame first
        // and then for the picture on the page. The callers repeat it until both are there.
        if (!camera || camera.last_frame().empty()) return false;
        const QPixmap shown = area_->video_stream()->pixmap();
        // One pixel near the corner is enough for a plain picture. The green has no blue or red
        // part, so it reads the same in OpenCV's channel order and in Qt's.
        return !shown.isNull() && ozu_test::colors_near(shown.toImage().pixelColor(1, 1), QColor(0, 160, 0));
    }

    image_area_cameras cameras_;
    ozu_test::temp_dir lenses_;
    std::unique_ptr<session_fixture> fixture_;
};

TEST_F(CameraImageAreaTest, CameraSwitchesShowTheLivePageAndThePictureReleasesTheCamera) {
    // The kinds 5 and 6 are the overview and microscope cameras in the table below. They are found
    // while events are processed, and switching sooner could meet a camera that is not there yet.
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        return area_->video_stream()->is_camera_available(5) && area_->video_stream()->is_camera_available(6);
    }));
    // Drops the changes from the start of the session, so the first case counts just its own.
    changes();

    struct switch_case {
        const char* name;
        // The panel method that the case calls, held as a member pointer so that one loop can run
        // the switches.
        void (widget_image_area_qt::*show)();
        int page;
        int checked;
        int camera_kind;
    };
    // The order matters, since each case starts where the last one ended. The experiment view has
    // to give up the overview camera, the microscope has to start from no camera, and the last
    // case changes cameras while the page stays 0, which must still be reported once.
    const std::vector<switch_case> cases = {
        {"overview", &widget_image_area_qt::show_overview_camera, 0, image_area_buttons::overview, 5},
        {"experiment", &widget_image_area_qt::show_experiment_view, 1, image_area_buttons::experiment_picture, 0},
        {"microscope", &widget_image_area_qt::show_microscope_camera, 0, image_area_buttons::microscope, 6},
        {"overview again", &widget_image_area_qt::show_overview_camera, 0, image_area_buttons::overview, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (area_.get()->*c.show)();
        EXPECT_EQ(page(), c.page);
        EXPECT_EQ(changes(), 1);
        for (int i = 0; i < image_area_buttons::view_count; ++i)
            EXPECT_EQ(row().button(i)->isChecked(), i == c.checked) << i;
        EXPECT_FALSE(row().isHidden());
        EXPECT_EQ(camera_kind(), c.camera_kind);
        // The video page and the panel must agree on whether a camera is held. After the
        // experiment case both have none.
        EXPECT_EQ(static_cast<bool>(area_->video_stream()->camera()), static_cast<bool>(area_->current_camera()));
        // Every camera is there: its button is shown and enabled.
        for (const int view : {image_area_buttons::overview, image_area_buttons::microscope})
            EXPECT_FALSE(row().button(view)->isHidden()) << view;
    }

    // The crosshair follows the switch once the camera view is ready.
    area_->set_crosshair_enabled(true);
    // The overview is the current camera here, so the microscope view is active because of the
    // crosshair; switching it off ends that.
    EXPECT_TRUE(area_->video_stream()->microscope_view_active());
    area_->set_crosshair_enabled(false);
    EXPECT_FALSE(area_->video_stream()->microscope_view_active());

    // The button row comes back through the video view's camera list.
    row().set_view_enabled(image_area_buttons::overview, false);
    // The button was hidden by hand just before. The signal must make the panel ask again which
    // cameras there are and bring the button back.
    Q_EMIT area_->video_stream()->cameras_changed();
    EXPECT_FALSE(row().button(image_area_buttons::overview)->isHidden());

    // Hidden live views with a picture: the camera goes, the picture shows.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return streaming(); }, std::chrono::seconds(20)));
    // The live picture is on the screen by now, so the release checked at the end is that of a
    // running camera.
    fixture_->automated().experiment_image(kelvora::kvostd::util::experiment_image::create(
        cv::Mat(300, 400, CV_8UC3, cv::Scalar(10, 20, 30)), {}, {0.0, 0.0}, {4e-3, 3e-3}));
    ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->still_image()->has_image(); }));
    // Drops the changes so far, so the count below belongs to hiding the live views.
    changes();
    area_->set_live_views_visible(false);
    EXPECT_EQ(page(), widget_image_area_qt::experiment_picture_page);
    EXPECT_EQ(changes(), 1);
    EXPECT_FALSE(row().isHidden());
    EXPECT_TRUE(row().button(image_area_buttons::experiment_picture)->isChecked());
    // Hiding the live views has to let the camera go and not just cover its page with the picture.
    EXPECT_FALSE(static_cast<bool>(area_->current_camera()));
}

TEST_F(CameraImageAreaTest, TheOverviewCameraFillsThePanelUnderItsCheckedButton) {
    ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->video_stream()->is_camera_available(5); }));
    area_->show_overview_camera();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return streaming(); }, std::chrono::seconds(20)));
    // The pointer over the panel fades the row in to full opacity.
    QTest::mouseMove(area_.get(), QPoint(300, 200));
    // The pointer was moved to a point inside the panel but away from the row, which is at most
    // 156 by 32 in the top left corner.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row().graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // Waits for the end of the fade: a half transparent row would mix its orange with the green
    // behind it, and the count below would miss it.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return effect->opacity() > 0.99; }));
    ozu_test::process_pending_events();
    const QImage picture = ozu_test::save_picture(*area_, "widget_image_area_overview_camera");
    const double ratio = picture.devicePixelRatio();
    // Turns panel coordinates into picture pixels: with a ratio of 2, (527, 6) reads (1054, 12).
    // The points below lie 6 inside three corners of the 533 by 400 panel, in its middle and just
    // clear of the row. The top left corner is left out because the row covers it.
    const auto at = [&](int x, int y) { return picture.pixelColor(int(x * ratio), int(y * ratio)); };

    // Away from the row the frame covers the panel to its edges.
    for (const QPoint p : {QPoint(6, 394), QPoint(527, 6), QPoint(527, 394), QPoint(266, 200), QPoint(200, 60)})
        EXPECT_TRUE(ozu_test::colors_near(at(p.x(), p.y()), QColor(0, 160, 0), 40.0))
            << p.x() << "," << p.y() << " " << at(p.x(), p.y()).name().toStdString();

    // The orange underline or icon of the checked overview button.
    const QRect button = row().button(image_area_buttons::overview)->geometry().translated(row().pos());
    int orange = 0;
    for (int y = button.top(); y <= button.bottom(); ++y)
        for (int x = button.left(); x <= button.right(); ++x)
            orange += ozu_test::colors_near(at(x, y), QColor(0xed, 0x72, 0x25), 40.0);
    // The button covers 28 by 32 points, 896 in all, of which a little more than 20 must be close
    // to the orange.
    EXPECT_GT(orange, 20);
}

TEST_F(CameraImageAreaTest, AReportHandedOverBeforeThePanelGoesReachesNoneOfItsSlots) {
    ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->video_stream()->is_camera_available(5); }));
    area_->show_overview_camera();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return streaming(); }, std::chrono::seconds(20)));

    // A camera report handed to the GUI thread and not yet run when the panel
    // goes: letting the camera go on the way out runs it, while the panel is
    // no longer whole. The sanitizer build reports any slot of the panel it
    // reaches.
    const QPointer<QObject> panel(area_.get());
    // Both pointers become null when their object is destroyed, so the task can ask for the panel
    // and the stream without touching freed memory.
    const QPointer<kelvora::my_ozu::view::widget_video_stream_qt> stream(area_->video_stream());
    bool ran = false;
    // Starts as true, so the check at the end passes only if the task ran and found the panel gone
    // or partly destroyed. Once the panel's own destructor has finished, qobject_cast no longer
    // recognises its class, even while the QObject underneath still exists.
    bool panel_whole = true;
    std::thread camera_thread([&] {
        kelvora::kvostd::util::run_in_ui_thread([&] {
            ran = true;
            panel_whole = panel && qobject_cast<widget_image_area_qt*>(panel.data()) != nullptr;
            if (stream) Q_EMIT stream->cameras_changed();
        });
    });
    // The GUI thread waits here and processes no events, so the task is handed over but has not
    // run when the panel is reset.
    camera_thread.join();
    area_.reset();
    // Checked before any further events are processed, which shows that the task ran inside the
    // reset itself.
    EXPECT_TRUE(ran);
    EXPECT_FALSE(panel_whole);
    // Runs what is still queued, so that a late call to the destroyed panel would happen within
    // this test.
    ozu_test::process_pending_events();
}

}  // namespace
