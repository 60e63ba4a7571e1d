// The live video view: first unbound, with frames handed in from a worker
// thread as a camera's thread hands them; then bound to a new session on the
// simulated instrument, whose cameras show a plain green picture so that the
// overlays stand out in the saved pictures.

#include "view/widget_video_stream_qt.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <opencv2/core.hpp>

#include "kvostd/app_framework/app_progress.h"
#include "kvostd/camera/lens/factories.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "platform/camera_grabber/frame_source.h"
#include "platform/camera_grabber/simulated_video_capture.h"
#include "simulator/cameras.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"
#include "support/temp_dir.h"
#include "tolvo/sigslot_connection.h"
#include "view/session_fixture.h"
#include "view/workflow_manager_test_access.h"

namespace {

namespace cg = kelvora::platform::camera_grabber;
using kelvora::kvostd::util::log_level;
using kelvora::my_ozu::view::widget_video_stream_qt;

// Hands frames to the view from a thread of its own, as a camera does.
void video_view_frames_from_worker(widget_video_stream_qt& view, const std::vector<cv::Mat>& frames) {
    // The lambda borrows the view and the frames by reference, which holds because the thread is
    // joined before this function returns.
    std::thread camera([&] {
        for (const auto& frame : frames) view.on_frame(frame);
    });
    // The caller is the GUI thread and is blocked here, so on return every frame has been handed
    // over but none has been drawn. Tests must run the event loop to see a picture.
    camera.join();
}

cv::Mat video_view_frame(int width, int height, const cv::Scalar& rgb = cv::Scalar(0, 160, 0)) {
    // cv::Mat takes rows before columns, so height comes first here. The view reads the three
    // channels as red, green, blue.
    return cv::Mat(height, width, CV_8UC3, rgb);
}

// The pictures over the frame: the notice covers it, the marker is small.
std::vector<QGraphicsPixmapItem*> video_view_overlays(const widget_video_stream_qt& view, bool notice) {
    // The frame's own pixmap is left out by its z value. The two kinds of overlay are told apart
    // by width: one at least as wide as the scene is the notice, anything narrower is the marker.
    std::vector<QGraphicsPixmapItem*> found;
    for (QGraphicsItem* item : view.scene()->items())
        if (item->zValue() == 1 && item->type() == QGraphicsPixmapItem::Type) {
            auto* picture = static_cast<QGraphicsPixmapItem*>(item);
            if ((picture->pixmap().width() >= view.scene()->sceneRect().width()) == notice) found.push_back(picture);
        }
    return found;
}

QGraphicsPixmapItem* video_view_notice(const widget_video_stream_qt& view) {
    const auto found = video_view_overlays(view, true);
    // Does not stop the test, so callers must check for null before they use the notice.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? nullptr : found.front();
}

template <class Item>
std::vector<Item*> video_view_items(const widget_video_stream_qt& view) {
    // QGraphicsItem::type() names the concrete class, so the static_cast is made only on items of
    // that very class.
    std::vector<Item*> found;
    for (QGraphicsItem* item : view.scene()->items())
        if (item->type() == Item::Type) found.push_back(static_cast<Item*>(item));
    return found;
}

// Share of the picture's pixels near the colour.
double video_view_share_near(const QImage& picture, const QColor& color) {
    // Each comparison adds 0 or 1. The result lies between 0 and 1, and the picture must have
    // pixels, as the count is divided by its area.
    int near = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) near += ozu_test::colors_near(picture.pixelColor(x, y), color, 30.0);
    return static_cast<double>(near) / (picture.width() * picture.height());
}

bool video_view_red(const QColor& c) {
    // The limits leave room for blending at a line's edge, yet the green of the test frames fails
    // them: (0, 160, 0) has neither the red nor the low green that is asked for.
    return c.red() > 150 && c.green() < 90 && c.blue() < 90;
}
bool video_view_blue(const QColor& c) {
    // The dark connecting notice, (43, 45, 48), fails this as well, since its blue is far below
    // 150.
    return c.blue() > 150 && c.red() < 90 && c.green() < 90;
}

// Whether a pixel within two pixels of the scene point passes the test.
bool video_view_colour_at(const widget_video_stream_qt& view, const QImage& viewport_picture, QPointF scene_point,
                          const std::function<bool(const QColor&)>& test) {
    // mapFromScene() rounds to whole pixels, so a thin line may land beside the computed one. The
    // 5 by 5 square around it absorbs that. The picture must have been taken with the view's
    // present zoom and scroll position.
    const QPoint centre = view.mapFromScene(scene_point);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            // Near the border part of the square lies off the picture and is skipped; a point
            // wholly outside finds nothing and returns false.
            const QPoint p = centre + QPoint(dx, dy);
            if (viewport_picture.rect().contains(p) && test(viewport_picture.pixelColor(p))) return true;
        }
    return false;
}

// Fixture for a view without a session: it is shown at 800 by 600, and whatever it displays was
// handed in by the test.
class VideoViewTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        view_ = std::make_unique<widget_video_stream_qt>();
        view_->resize(800, 600);
        ASSERT_TRUE(ozu_test::show_and_activate(*view_));
    }
    void TearDown() override {
        // The view goes before the base class cleans up, while the application support it needs is
        // still in place.
        view_.reset();
        widget_test::TearDown();
    }

    template <class T = QWidget>
    T* child(const char* name) const {
        T* found = view_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // One standard wheel notch, which Qt counts as 120, at the centre of the viewport. The event
    // goes to the viewport because a scroll area takes its wheel input there.
    void wheel_zoom_in() {
        const QPoint centre = view_->viewport()->rect().center();
        QWheelEvent wheel(centre, view_->viewport()->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view_->viewport(), &wheel);
    }

    std::unique_ptr<widget_video_stream_qt> view_;
};

TEST_F(VideoViewTest, BuildsWithADarkSceneADisconnectedNoticeAndControlsTheSettingsButtonToggles) {
    ozu_test::test_application();
    std::unique_ptr<widget_video_stream_qt> built;
    // One debug line is expected from the construction and only its beginning is compared, so the
    // value logged after has_laser_support is left open.
    const auto lines = ozu_test::records_logged_while("widget_video_stream_qt", log_level::debug,
                                                      [&] { built = std::make_unique<widget_video_stream_qt>(); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message.rfind("init_ui() has_laser_support", 0), 0u) << lines[0].message;
    EXPECT_EQ(built->scene()->backgroundBrush().color(), QColor(49, 54, 59, 255));
    // The scene's size before any frame has set it.
    EXPECT_EQ(built->scene()->sceneRect(), QRectF(0, 0, 2592, 1944));
    EXPECT_EQ(built->objectName(), QStringLiteral("widget_video_stream_qt"));
    const QGraphicsPixmapItem* notice = video_view_notice(*built);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    // Unbound: no camera, so the construction wrote nothing anywhere and the
    // sliders took the empty camera's values.
    EXPECT_EQ(built->findChild<QSlider*>(QStringLiteral("qslider_exposure_"))->value(), -2);
    // A bar on its own starts at -5 and 14, so -2 and 0 show that the view has written to both
    // sliders.
    EXPECT_EQ(built->findChild<QSlider*>(QStringLiteral("qslider_gain_"))->value(), 0);

    // From here on the fixture's view is used, not the one just built, because it is the one on
    // the screen that can be clicked.
    auto* controls = child("widget_videostream_controls");
    auto* settings = child<QPushButton>("push_button_calibration_");
    EXPECT_TRUE(controls->isHidden());
    // The controls start hidden, so an odd number of clicks leaves them showing.
    const bool shown_after[] = {true, false, true};
    for (const bool shown : shown_after) {
        QTest::mouseClick(settings, Qt::LeftButton);
        EXPECT_EQ(!controls->isHidden(), shown);
    }
}

TEST_F(VideoViewTest, WorkerFramesSetTheSceneFitOnceKeepTheZoomAndRefitOnANewSize) {
    video_view_frames_from_worker(*view_, {video_view_frame(640, 480)});
    // The frame was only queued by the worker; the loop has to run before the pixmap changes.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return view_->pixmap().width() == 640; }));
    EXPECT_EQ(view_->scene()->sceneRect(), QRectF(0, 0, 640, 480));
    EXPECT_EQ(view_->sceneRect(), QRectF(0, 0, 640, 480));
    // m11 is the horizontal scale. This one, for a picture 640 wide, is the measure for the later
    // checks.
    const double fitted = view_->transform().m11();
    EXPECT_EQ(view_->pixmap().toImage().pixelColor(320, 240), QColor(0, 160, 0));

    wheel_zoom_in();
    const double zoomed = view_->transform().m11();
    // Guards the check below: if the wheel had not changed the scale, "zoom kept" would hold for a
    // view that refits on every frame.
    ASSERT_GT(zoomed, fitted * 1.01);
    // Rows of an odd width in a region of a wider picture: the display keeps
    // the row stride.
    cv::Mat wide = video_view_frame(700, 480, cv::Scalar(0, 0, 200));
    // Writes into the left 640 columns of the wider picture, not into a copy. Rows in that region
    // start 2100 bytes apart (700 * 3) although they hold only 1920 bytes of pixels, so reading
    // them as packed would shift each row and bring in the other colour.
    video_view_frame(640, 480, cv::Scalar(200, 0, 0)).copyTo(wide(cv::Rect(0, 0, 640, 480)));
    video_view_frames_from_worker(*view_, {wide(cv::Rect(0, 0, 640, 480))});
    // The last pixel of the last row is tested because a wrong stride adds up row by row and is
    // largest there.
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return view_->pixmap().toImage().pixelColor(639, 479) == QColor(200, 0, 0); }));
    EXPECT_DOUBLE_EQ(view_->transform().m11(), zoomed);

    video_view_frames_from_worker(*view_, {video_view_frame(800, 600)});
    ASSERT_TRUE(ozu_test::process_events_until([&] { return view_->pixmap().width() == 800; }));
    EXPECT_EQ(view_->sceneRect(), QRectF(0, 0, 800, 600));
    // Both sizes have the same 4:3 shape, so the fitted scale falls to 640 / 800 = 0.8 of the
    // first one. Had the zoom been kept, this would be larger.
    EXPECT_NEAR(view_->transform().m11(), fitted * 640.0 / 800.0, 1e-9);

    // Nothing of these may change the picture or the scene.
    const qint64 shown = view_->pixmap().cacheKey();
    // A matrix of three dimensions is not empty, but OpenCV gives it -1 for rows and columns, so a
    // test for emptiness alone would let it through.
    const int cube[] = {4, 4, 4};
    const struct {
        const char* what;
        cv::Mat frame;
        bool hide_first;
    } dropped[] = {{"empty", cv::Mat(), false},
                   {"zero by zero", cv::Mat(0, 0, CV_8UC3), false},
                   {"no rows", cv::Mat(0, 5, CV_8UC3), false},
                   {"three dimensions", cv::Mat(3, cube, CV_8UC3, cv::Scalar(0, 0, 255)), false},
                   {"while hidden", video_view_frame(320, 240), true}};
    for (const auto& d : dropped) {
        SCOPED_TRACE(d.what);
        // The view stays hidden afterwards, so this row has to be the last. Its frame is a good
        // one that would be shown if the view were visible.
        if (d.hide_first) view_->hide();
        video_view_frames_from_worker(*view_, {d.frame});
        // There is no change to wait for, so whatever was queued is run once and the picture
        // compared by its cache key, which differs for every newly set pixmap.
        ozu_test::process_pending_events();
        EXPECT_EQ(view_->pixmap().cacheKey(), shown);
        EXPECT_EQ(view_->sceneRect(), QRectF(0, 0, 800, 600));
    }
}

TEST_F(VideoViewTest, FramesTheGuiThreadHasNotReachedAreDroppedButTheNewestAndNoneIsReadMeanwhile) {
    // Thirty frames while the GUI thread is busy elsewhere: none but the
    // newest may stay held (each would be a whole picture at full size).
    std::vector<cv::Mat> frames;
    // The red value grows by 8 a frame, from 0 to 232, so the colour on the screen tells which
    // frame was drawn.
    for (int i = 0; i < 30; ++i) frames.push_back(video_view_frame(64, 48, cv::Scalar(8 * i, 0, 0)));
    video_view_frames_from_worker(*view_, frames);
    // The count is that of the headers sharing one pixel buffer. 1 means that only the vector here
    // holds it; the view has let it go. The loop stops one short of the end because the newest
    // frame is the one still held.
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].u->refcount, 1) << i;
    EXPECT_GT(frames.back().u->refcount, 1);
    // Meanwhile the camera is told not to read (and convert) further frames.
    EXPECT_FALSE(view_->shows_frames());

    ASSERT_TRUE(ozu_test::process_events_until([&] { return view_->pixmap().width() == 64; }));
    // 8 * 29 = 232 belongs to the thirtieth frame, so none of the older ones was put up in its
    // place.
    EXPECT_EQ(view_->pixmap().toImage().pixelColor(32, 24), QColor(8 * 29, 0, 0));
    EXPECT_EQ(view_->scene()->sceneRect(), QRectF(0, 0, 64, 48));
    // After drawing, the view keeps its own pixmap and no longer shares the camera's buffer.
    EXPECT_EQ(frames.back().u->refcount, 1);
    EXPECT_TRUE(view_->shows_frames());
    // The next frame is shown again.
    video_view_frames_from_worker(*view_, {video_view_frame(64, 48, cv::Scalar(0, 200, 0))});
    EXPECT_TRUE(ozu_test::process_events_until(
        [&] { return view_->pixmap().toImage().pixelColor(32, 24) == QColor(0, 200, 0); }));

    // Hiding drops a frame that still waits; shown again, the view reads.
    const cv::Mat waiting = video_view_frame(64, 48, cv::Scalar(0, 0, 200));
    video_view_frames_from_worker(*view_, {waiting});
    view_->hide();
    // Checked before any event is processed: hiding itself must drop the frame, not the task that
    // would have drawn it.
    EXPECT_EQ(waiting.u->refcount, 1);
    view_->show();
    EXPECT_TRUE(view_->shows_frames());
}

TEST_F(VideoViewTest, WithoutACameraTheNoticeSaysDisconnectedAndAChangeShowsConnectingOnTheGuiThread) {
    QSignalSpy changed(view_.get(), &widget_video_stream_qt::cameras_changed);
    QThread* gui = QThread::currentThread();
    std::vector<bool> on_gui;
    // A direct connection runs the lambda in whichever thread emits. A queued one would bring it
    // to the GUI thread and hide an emission from the worker.
    QObject::connect(
        view_.get(), &widget_video_stream_qt::cameras_changed, view_.get(),
        [&] { on_gui.push_back(QThread::currentThread() == gui); }, Qt::DirectConnection);

    // Called on the GUI thread the work is done at once, so the signal is counted without running
    // the event loop.
    view_->on_camera_updated();
    EXPECT_EQ(changed.count(), 1);
    QGraphicsPixmapItem* notice = video_view_notice(*view_);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    const QImage disconnected = notice->pixmap().toImage();
    EXPECT_EQ(disconnected.size(), QSize(2592, 1944));
    EXPECT_GT(video_view_share_near(disconnected, QColor(189, 0, 0)), 0.9);
    // The text starts at a third of the width, on the middle line.
    bool text = false;
    // Searches the patch from x 864 to 1063 and y 942 to 971 and stops at the first dark pixel;
    // the exact shape of the letters is left open.
    for (int x = 2592 / 3; x < 2592 / 3 + 200 && !text; ++x)
        for (int y = 1944 / 2 - 30; y < 1944 / 2 && !text; ++y)
            text = ozu_test::colors_near(disconnected.pixelColor(x, y), Qt::black, 60.0);
    EXPECT_TRUE(text);
    const QImage screen = ozu_test::save_picture(*view_->viewport(), "video_view_disconnected");
    EXPECT_GT(video_view_share_near(screen, QColor(189, 0, 0)), 0.5);

    // From other threads: nothing happens there, all of it on the GUI thread.
    video_view_frames_from_worker(*view_, {video_view_frame(640, 480)});
    std::thread worker([&] {
        view_->on_camera_change_started();
        view_->on_cameras_changed();
        view_->on_camera_event(kelvora::kvostd::camera::event_reason{});
    });
    worker.join();
    // Still the one emission from before: the worker's calls have returned and left everything to
    // the event loop.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(ozu_test::process_events_until([&] { return changed.count() == 4; }));
    // Reaching 4, one from before and one for each of the three calls, is not enough; running the
    // rest of the queue shows that no fifth follows.
    ozu_test::process_pending_events();
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(on_gui, std::vector<bool>(4, true));
    const QImage connecting = view_->pixmap().toImage();
    // The connecting picture has the size of the last frame, not the 2592 by 1944 of the
    // disconnected one.
    EXPECT_EQ(connecting.size(), QSize(640, 480));
    EXPECT_GT(video_view_share_near(connecting, QColor(43, 45, 48)), 0.8);
    // Some black is the notice's text. The share asked for is small: 0.005 of 640 by 480 is 1536
    // pixels.
    EXPECT_GT(video_view_share_near(connecting, Qt::black), 0.005);
}

TEST_F(VideoViewTest, WorkPostedBeforeTheViewIsDestroyedDoesNothingAfterwards) {
    // Frames, camera changes, slider values and the lens list are all queued, and no event is
    // processed before the view goes, so all of it is still pending at that point.
    video_view_frames_from_worker(*view_,
                                  {video_view_frame(640, 480), video_view_frame(800, 600), video_view_frame(640, 480)});
    std::thread worker([&] {
        view_->on_camera_change_started();
        view_->on_camera_updated();
        view_->on_exposure_changed(-4.0);
        view_->on_laser_changed(false);
        view_->on_lenses_changed();
    });
    worker.join();
    view_.reset();
    // Under the sanitizer a task reaching the freed view shows here.
    ozu_test::process_pending_events();
    // Getting here without a crash is the result; there is no value left to compare.
    SUCCEED();
}

// The simulated cameras, each showing a plain picture, and the video capture
// over them; detached again when the test ends.
class video_view_cameras {
public:
    video_view_cameras() {
        // Anything an earlier user left attached would otherwise be found beside the cameras added
        // here.
        kelvora::simulator::cameras::device_table::instance().detach_all();
        // The factory in place before is kept, so the destructor can put it back for the tests
        // that follow.
        previous_capture_ = cg::install_video_capture_factory(cg::make_simulated_video_capture);
        // A non-const reference, because each description is moved into the device table.
        for (auto& description : kelvora::simulator::cameras::default_camera_descriptions()) {
            auto source = std::make_shared<cg::supplied_frame_source>();
            // Blue, green, red order.
            source->supply(cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 160, 0)));
            kelvora::simulator::cameras::device_table::instance().attach(std::move(description), std::move(source));
        }
    }
    ~video_view_cameras() {
        cg::install_video_capture_factory(previous_capture_);
        kelvora::simulator::cameras::device_table::instance().detach_all();
    }
    // A copy would put the previous factory back and detach the cameras a second time, while the
    // first object is still in use.
    video_view_cameras(const video_view_cameras&) = delete;
    video_view_cameras& operator=(const video_view_cameras&) = delete;

private:
    cg::video_capture_factory previous_capture_;
};

// Fixture for a view bound to a session. The cameras are the first member, so they are attached
// before the session is built and detached after it is gone.
class BoundVideoViewTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        session_ = std::make_unique<ozu_test::session_fixture>(ozu_test::session_fixture::kind::new_session);
        // The lens folder lies in the test's temporary directory, and the camera workflow gets it
        // before the view is bound.
        session_->manager().camera_view().init(kelvora::kvostd::util::utf8_to_wide((lenses_ / "lenses").string()));
        view_ = std::make_unique<widget_video_stream_qt>();
        view_->resize(800, 600);
        view_->init(session_->session());
        ASSERT_TRUE(ozu_test::show_and_activate(*view_));
    }
    void TearDown() override {
        // The view goes first, as it was bound to the session that is released after it.
        view_.reset();
        session_.reset();
        widget_test::TearDown();
    }

    template <class T = QWidget>
    T* child(const char* name) const {
        T* found = view_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A camera frame on the screen: the camera's size and the green picture.
    bool streaming() {
        // Without a frame from the camera there is no size to compare with, and the view cannot be
        // streaming yet.
        const cv::Mat last = view_->camera().last_frame();
        if (last.empty()) return false;
        const QPixmap shown = view_->pixmap();
        // The size alone would not do, because the connecting notice can have the frame's size
        // too. The colour tells them apart, and one pixel is enough in a plain picture.
        return shown.width() == last.cols && shown.height() == last.rows &&
               ozu_test::colors_near(shown.toImage().pixelColor(1, 1), QColor(0, 160, 0));
    }
    // The overlays are redrawn with each frame: a state they show arrives
    // with the next frame the view draws, and a frame on a loaded machine
    // may take seconds.
    static bool eventually(const std::function<bool()>& done) {
        // The limit is only reached on failure; the wait ends as soon as the condition holds.
        return ozu_test::process_events_until(done, std::chrono::seconds(60));
    }
    bool wait_for_stream() {
        return eventually([&] { return streaming(); });
    }
    // A frame drawn after this call: what it shows of a change made before
    // the call, also where that is nothing.
    bool wait_for_next_frame() {
        // Every drawn frame brings a new cache key. Tests that expect nothing to appear need this
        // wait, as looking at once would pass before the view had any chance to draw.
        const qint64 before = view_->pixmap().cacheKey();
        // streaming() is asked for as well, so that a notice put up in the meantime does not count
        // as a frame.
        return eventually([&] { return streaming() && view_->pixmap().cacheKey() != before; });
    }
    // The microscope's lenses, the second one current; a camera without a
    // configured lens has none with a key to store the cantilever for.
    void give_microscope_lenses() {
        using kelvora::kvostd::camera::camera_device_category;
        const auto microscope = session_->manager().camera_view().second_module_camera();
        // The order matters: the names are expected in the box as "10x", "20x".
        for (const char* name : {"10x", "20x"})
            microscope.add_lens(kelvora::kvostd::camera::lens::create(name, camera_device_category::umv));
        microscope.select_lens(std::string("20x"));
    }
    // The camera pictures are large: zoomed in, a one-pixel line covers
    // whole screen pixels.
    void zoom_in_on(QPointF scene_point) {
        // Starts from the fitted scale, so the outcome does not depend on earlier zooming. The
        // limit of 40 notches ends the loop if the wheel has no effect.
        view_->fit_in_view();
        for (int step = 0; step < 40 && view_->transform().m11() < 1.5; ++step) {
            const QPoint centre = view_->viewport()->rect().center();
            QWheelEvent wheel(centre, view_->viewport()->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view_->viewport(), &wheel);
        }
        // Centred last, because each notch of the wheel may scroll the view.
        view_->centerOn(scene_point);
    }
    void store_cantilever(double x, double y) {
        auto& coordinates =
            kelvora::my_ozu::application::my_ozu_workflow_manager_test_access::coordinates(session_->manager());
        // The position is stored under the current lens of the camera now shown. The view must
        // therefore already show the microscope, with a lens selected, when this is called.
        coordinates.position_for(kelvora::kvostd::core::cantilever_element_key, view_->camera().current_lens().uid(),
                                 {x, y});
    }

    video_view_cameras cameras_;
    ozu_test::temp_dir lenses_;
    std::unique_ptr<ozu_test::session_fixture> session_;
    std::unique_ptr<widget_video_stream_qt> view_;
};

TEST_F(BoundVideoViewTest, TheOverviewConnectsFirstThenStreamsPassesLeftClicksAndFollowsVisibility) {
    view_->show_overview_camera();
    // The change shows its notice at once, before any frame.
    EXPECT_TRUE(ozu_test::colors_near(view_->pixmap().toImage().pixelColor(1, 1), QColor(43, 45, 48)));
    // Fatal, as the clicks and the notice below are judged on a running picture.
    ASSERT_TRUE(wait_for_stream());
    EXPECT_FALSE(video_view_notice(*view_)->isVisible());

    const QPoint press = view_->viewport()->rect().center();
    // Taken before the clicks: the view must neither scroll nor zoom until they are logged, as the
    // expected text is built from this point.
    const QPointF scene_point = view_->mapToScene(press);
    const struct {
        Qt::MouseButton button;
        bool heard;
    } presses[] = {{Qt::LeftButton, true}, {Qt::RightButton, false}};
    for (const auto& p : presses) {
        SCOPED_TRACE(p.button == Qt::LeftButton ? "left" : "right");
        const auto lines = ozu_test::records_logged_while(
            "video_stream", log_level::debug, [&] { QTest::mouseClick(view_->viewport(), p.button, {}, press); });
        std::vector<std::string> clicks;
        // Other lines of the same logger are passed over, so they can neither satisfy nor spoil
        // the comparison.
        for (const auto& r : lines)
            if (r.message.rfind("handle_left_click() x:", 0) == 0) clicks.push_back(r.message);
        // The expected text prints the very doubles that mapToScene() returned, so a position in
        // viewport pixels would not match. The right button must leave no such line.
        EXPECT_EQ(clicks, p.heard ? std::vector<std::string>{fmt::format("handle_left_click() x:{}; y:{}",
                                                                         scene_point.x(), scene_point.y())}
                                  : std::vector<std::string>{});
    }

    view_->hide();
    // Hiding gives the camera up; the handle tests false. Showing again must bring back the same
    // kind of camera without another call to show_overview_camera().
    EXPECT_FALSE(view_->camera());
    view_->show();
    EXPECT_EQ(view_->camera().category(), kelvora::kvostd::camera::camera_device_category::overview);
    EXPECT_TRUE(wait_for_next_frame());
}

TEST_F(BoundVideoViewTest, TheControlsFollowTheShownCameraAndItsReports) {
    auto* box = child<QComboBox>("qcombo_box_lense_config_");
    // Counts each change of the box's text, also those made by the program. It must stay at 0
    // while the lists are filled, which is stricter than looking only for a lens selection.
    QSignalSpy lens_choices(box, &QComboBox::currentTextChanged);
    give_microscope_lenses();
    // The microscope comes last because the checks after the loop rely on it still being shown.
    const struct {
        const char* name;
        std::function<void()> show;
        bool illumination;
    } cameras[] = {{"overview", [&] { view_->show_overview_camera(); }, false},
                   {"microscope", [&] { view_->show_microscope_camera(); }, true}};
    for (const auto& c : cameras) {
        SCOPED_TRACE(c.name);
        c.show();
        ASSERT_TRUE(wait_for_stream());
        auto* controls = child("widget_videostream_controls");
        // Measured against the controls widget, which starts hidden itself; plain visibility would
        // be false for everything in it.
        const auto shown = [&](const char* name) { return child(name)->isVisibleTo(controls); };
        // The view's own answers are the reference for laser and focus, so the bar has to agree
        // with the camera, whatever that supports.
        EXPECT_EQ(shown("widget_laser_controls_"), view_->has_laser_support());
        EXPECT_EQ(shown("qpush_button_focus_in_"), view_->focus_supported());
        EXPECT_EQ(shown("widget_illumination_controls"), c.illumination);
        EXPECT_EQ(view_->has_illumination(), c.illumination);
        // The scan head of the simulated instrument lets the laser be switched.
        EXPECT_EQ(view_->has_laser_support(), c.illumination);
        if (c.illumination) {
            // The slider holds whole numbers, so the camera's value is cut in the same way before
            // comparing.
            EXPECT_EQ(child<QSlider>("illimination_slider")->value(), static_cast<int>(view_->illumination()));
        }
        const auto names = view_->lens_names();
        // Fatal, because the loop below indexes the names by the box's count.
        ASSERT_EQ(box->count(), static_cast<int>(names.size()));
        for (int i = 0; i < box->count(); ++i) EXPECT_EQ(box->itemText(i).toStdString(), names[i]);
        if (!names.empty()) {
            EXPECT_EQ(box->currentText().toStdString(), view_->current_lens_name());
        }
        EXPECT_EQ(!child("widget_lens_config_")->isHidden(), names.size() > 1);
        EXPECT_EQ(lens_choices.count(), 0);
    }
    {
        SCOPED_TRACE("microscope lenses");
        EXPECT_EQ(view_->lens_names(), (std::vector<std::string>{"10x", "20x"}));
        EXPECT_EQ(box->currentText(), QStringLiteral("20x"));
    }

    // Reports from the camera's thread reach the sliders.
    std::thread camera([&] {
        view_->on_exposure_changed(-9.0);
        view_->on_gain_changed(40.0);
    });
    camera.join();
    // Gain was reported last. Once it has arrived, the exposure queued before it has been handled
    // too and can be checked without waiting.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return child<QSlider>("qslider_gain_")->value() == 40; }));
    EXPECT_EQ(child<QSlider>("qslider_exposure_")->value(), -9);
    // Written back to the camera through the slider.
    EXPECT_DOUBLE_EQ(view_->gain(), 40.0);
}

TEST_F(BoundVideoViewTest, TheCantileverMarkerShowsOnlyForTheCameraStageCalibrationsPoint) {
    view_->show_overview_camera();
    ASSERT_TRUE(wait_for_stream());
    // The overlays narrower than the scene; the full-size notice is not counted.
    const auto markers = [&] { return video_view_overlays(*view_, false); };
    EXPECT_TRUE(markers().empty());

    auto& correlation = session_->manager().lens_stage_correlation();
    correlation.init({lenses_.path().wstring(), 1, false});
    // The point is set before the calibration starts, to show that a point alone does not bring up
    // the marker.
    correlation.properties().selected_image_position = {300.0, 200.0};
    ASSERT_TRUE(wait_for_next_frame());
    EXPECT_TRUE(markers().empty()) << "outside the calibration";

    session_->main_workflow().calibrate_video_stage();
    // The calibration reports itself as running only after events have been processed, hence the
    // wait.
    ASSERT_TRUE(
        ozu_test::process_events_until([&] { return session_->main_workflow().is_calibrating_camera_stage(); }));
    ASSERT_TRUE(eventually([&] { return markers().size() == 1u; }));
    const QGraphicsPixmapItem* marker = markers().front();
    // Centred on the point.
    const QSize size = marker->pixmap().size();
    // Whole number division rounds the half size up for odd sizes: a marker 33 wide is moved left
    // by 17, to 283, and one 32 wide by 16, to 284.
    EXPECT_EQ(marker->pos(), QPointF(300 - (size.width() + 1) / 2, 200 - (size.height() + 1) / 2));

    // A point at the origin counts as no point, so the marker goes although the calibration has
    // not been ended here.
    correlation.properties().selected_image_position = {0.0, 0.0};
    EXPECT_TRUE(eventually([&] { return markers().empty(); }));
}

TEST_F(BoundVideoViewTest, TheMicroscopeViewCrossesAtTheCantileverAndOtherViewsFrameTheTrackedFeatures) {
    give_microscope_lenses();
    view_->show_microscope_camera();
    ASSERT_TRUE(wait_for_stream());
    const auto lines = [&] { return video_view_items<QGraphicsLineItem>(*view_); };
    // The rows without a crosshair come first, while no lines exist yet. The third shows that a
    // zero in one coordinate is allowed as long as the other is positive.
    const struct {
        double x, y;
        bool crosses;
    } positions[] = {{0.0, 0.0, false}, {-3.0, -4.0, false}, {0.0, 5.0, true}};
    for (const auto& p : positions) {
        SCOPED_TRACE(fmt::format("({}, {})", p.x, p.y));
        store_cantilever(p.x, p.y);
        if (p.crosses) {
            ASSERT_TRUE(eventually([&] { return lines().size() == 2u; }));
        } else {
            // A frame drawn after the position was stored is needed; the scene was empty before,
            // so an immediate look would prove nothing.
            ASSERT_TRUE(wait_for_next_frame());
            ASSERT_TRUE(lines().empty());
        }
    }
    const cv::Mat frame = view_->camera().last_frame();
    std::vector<QLineF> drawn;
    for (const auto* line : lines()) {
        EXPECT_EQ(line->pen().color(), QColor(Qt::blue));
        EXPECT_EQ(line->pen().width(), 1);
        drawn.push_back(line->line());
    }
    // For (0, 5) the horizontal line runs at y 5 over the full width and the vertical one at x 0
    // over the full height. Counting matches leaves the order of the two open.
    EXPECT_TRUE(std::count(drawn.begin(), drawn.end(), QLineF(0, 5, frame.cols, 5)) == 1);
    EXPECT_TRUE(std::count(drawn.begin(), drawn.end(), QLineF(0, 0, 0, frame.rows)) == 1);

    // The picture, zoomed in on the crosshair.
    const QPointF cross(frame.cols / 2.0 + 17, frame.rows / 2.0 - 11);
    store_cantilever(cross.x(), cross.y());
    zoom_in_on(cross);
    // Two lines are already there from the step before, so the wait looks for one at the new
    // height, not for a number of lines.
    ASSERT_TRUE(eventually([&] {
        const auto now = lines();
        return std::any_of(now.begin(), now.end(), [&](const auto* line) {
            return line->line() == QLineF(0, cross.y(), frame.cols, cross.y());
        });
    }));
    const QImage crosshair = ozu_test::save_picture(*view_->viewport(), "video_view_microscope_crosshair");
    // The part of the scene on the screen after zooming. The samples lie at 10, 30, 70 and 90
    // percent of it, which shows that the lines run through instead of marking only their
    // crossing.
    const QRectF seen = view_->mapToScene(view_->viewport()->rect()).boundingRect();
    for (const double share : {0.1, 0.3, 0.7, 0.9}) {
        EXPECT_TRUE(
            video_view_colour_at(*view_, crosshair, {seen.left() + seen.width() * share, cross.y()}, video_view_blue))
            << "horizontal at " << share;
        EXPECT_TRUE(
            video_view_colour_at(*view_, crosshair, {cross.x(), seen.top() + seen.height() * share}, video_view_blue))
            << "vertical at " << share;
    }
    EXPECT_TRUE(video_view_items<QGraphicsRectItem>(*view_).empty());

    // Outside the microscope view: the tracked features, rebuilt per frame.
    view_->show_overview_camera();
    ASSERT_TRUE(wait_for_stream());
    // The cantilever position is still stored; it is the change of camera that takes the crosshair
    // away.
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(video_view_items<QGraphicsRectItem>(*view_).empty());
    const cv::Mat overview = view_->camera().last_frame();
    const double cx = overview.cols / 2.0;
    const double cy = overview.rows / 2.0;
    // A reference to the workflow's own list: the assignment here and the pop_back() at the end
    // are what the view reads when it draws.
    auto& features = session_->manager().lens_stage_correlation().properties().detected_objects;
    // Each entry is x, y, width and height. The three do not overlap and stay within 200 pixels of
    // the centre, so that their edges can be seen when zoomed in there.
    features = {{cx - 200, cy - 150, 120, 90}, {cx + 20, cy - 40, 80, 60}, {cx - 60, cy + 50, 100, 80}};
    zoom_in_on({cx, cy});
    ASSERT_TRUE(eventually([&] { return video_view_items<QGraphicsRectItem>(*view_).size() == 3u; }));
    auto rectangles = video_view_items<QGraphicsRectItem>(*view_);
    ASSERT_EQ(rectangles.size(), 3u);
    for (const auto* r : rectangles) {
        EXPECT_EQ(r->pen().color(), QColor(Qt::red));
        EXPECT_EQ(r->pen().width(), 2);
    }
    const QImage framed = ozu_test::save_picture(*view_->viewport(), "video_view_overview_features");
    for (const auto& f : features) {
        // The middle of each of the four sides is looked up, so a frame that is shifted or has the
        // wrong size misses at least one of them.
        const QRectF r(f.x, f.y, f.width, f.height);
        for (const QPointF edge : {QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()),
                                   QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y())})
            EXPECT_TRUE(video_view_colour_at(*view_, framed, edge, video_view_red))
                << "edge at " << edge.x() << ", " << edge.y();
    }
    // One object fewer must leave two rectangles, which shows that old ones are removed and not
    // just added to.
    features.pop_back();
    EXPECT_TRUE(eventually([&] { return video_view_items<QGraphicsRectItem>(*view_).size() == 2u; }));
}

TEST_F(BoundVideoViewTest, DestroyedWhileFramesStreamReachesNothingAfterwards) {
    view_->show_overview_camera();
    ASSERT_TRUE(wait_for_stream());
    // A handle of its own, so the camera can still be asked for frames when the view is gone.
    const auto camera = view_->camera();
    view_.reset();
    // The camera streams on; under the sanitizer a hook or a posted task
    // reaching the freed view shows here.
    const cv::Mat before = camera.last_frame();
    // The matrix held above keeps its buffer allocated, so another address means another buffer.
    // The outcome of the wait is not checked; it only gives the camera time to deliver.
    ozu_test::process_events_until([&] { return camera.last_frame().data != before.data; });
    ozu_test::process_pending_events();
    SUCCEED();
}

// A view that goes while its camera change still waits for a frame ends the
// change on its way out. A window that follows the progress (the one a restart
// opened beside the window being replaced) hands its work to the GUI thread
// then, and the hand-off first runs what was queued before: the reports the
// camera's threads left for the view must find it gone, not half destroyed.
TEST_F(BoundVideoViewTest, ReportsQueuedForTheViewFindItGoneWhileItsDestructionEndsItsCameraChange) {
    using lc_state = kelvora::kvostd::workflow::lens_correction_workflow_common::state;
    // Each row leaves a different kind of report in the queue. The view is passed in, not
    // captured, because every round has a new one.
    const struct {
        const char* what;
        std::function<void(widget_video_stream_qt&)> report;
    } cases[] = {
        {"cameras changed", [](widget_video_stream_qt& view) { view.on_cameras_changed(); }},
        {"camera event",
         [](widget_video_stream_qt& view) { view.on_camera_event(kelvora::kvostd::camera::event_reason{}); }},
        {"settings and frame",
         [](widget_video_stream_qt& view) {
             view.on_camera_change_started();
             view.on_camera_updated();
             view.on_exposure_changed(-4.0);
             view.on_gain_changed(20.0);
             view.on_laser_changed(false);
             view.on_lenses_changed();
             view.on_frame(video_view_frame(640, 480));
         }},
    };
    // Hands work to the GUI thread as the main window's progress hookups do.
    std::mutex shown_mutex;
    // Written by whichever thread changes the progress text and read by the test, hence the lock
    // around both.
    std::string shown;
    tolvo::sigslot_connection follower =
        kelvora::kvostd::app_framework::app_progress::instance().connect_text([&](const std::string& text) {
            {
                // The lock ends before the hand-off. That may run queued work which changes the
                // progress text again, and entering this callable a second time with the mutex
                // held would lock it twice in one thread.
                std::lock_guard lock(shown_mutex);
                shown = text;
            }
            // The task is empty because the hand-off matters, not the work: it makes the GUI
            // thread run what was queued before it.
            kelvora::kvostd::util::run_in_ui_thread([] {});
        });
    const auto progress_shown = [&] {
        std::lock_guard lock(shown_mutex);
        return shown;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first round uses the view from SetUp; each later one needs a new view, since the
        // round before destroyed its own.
        if (!view_) {
            view_ = std::make_unique<widget_video_stream_qt>();
            view_->resize(800, 600);
            view_->init(session_->session());
            ASSERT_TRUE(ozu_test::show_and_activate(*view_));
        }
        // The running lens correction takes the overview's frames, and sends
        // none here: the change stays under way.
        session_->manager().lens_correction().signals_pi().on_state_changed.target().emit(lc_state::running);
        view_->show_overview_camera();
        ozu_test::process_pending_events();
        // Makes sure that the change is still under way. Without it the destructor would have
        // nothing to end, and the case would pass without testing anything.
        ASSERT_NE(progress_shown().find("Changing Camera"), std::string::npos) << progress_shown();
        QSignalSpy changed(view_.get(), &widget_video_stream_qt::cameras_changed);
        std::thread camera([&] { c.report(*view_); });
        // Joined without processing events, so the reports are still queued when the view is
        // destroyed in the next step.
        camera.join();
        view_.reset();
        // The empty text shows that the destructor ended the change, and with it that the follower
        // ran its hand-off during the destruction.
        EXPECT_EQ(progress_shown(), "");
        // The spy outlives the view and would have counted a signal sent while the view was being
        // destroyed. The second check covers reports that were still queued after it.
        EXPECT_EQ(changed.count(), 0);
        ozu_test::process_pending_events();
        EXPECT_EQ(changed.count(), 0);
    }
}

}  // namespace
