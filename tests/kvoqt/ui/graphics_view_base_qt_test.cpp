/*
 * Tests a picture view together with its zoom by sending wheel, mouse and resize events straight
 * to the viewport. The zoom sees these events before the view, so a subclass that counts what
 * arrives shows which ones were consumed and which were passed on. Results are read from the
 * view's transform, from the scene rectangle, and from pixels of a rendered picture. A picture has
 * to be set before scale checks mean anything, because the fit is made when a picture of a new
 * size arrives.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "kvoqt/ui/graphics_view_base_qt.h"
#include "kvoqt/ui/graphics_view_zoom_qt.h"
#include "support/logged_records.h"
#include "support/qt_harness.h"

namespace {

namespace ui = kelvora::kvoqt::ui;
using kelvora::kvostd::util::log_level;

// Counts what reaches the view itself, past the zoom's filter.
class counting_view : public ui::graphics_view_base_qt {
public:
    // The default matches the 400 by 300 size that the fixture gives the view.
    explicit counting_view(double aspect = 4.0 / 3.0) : graphics_view_base_qt(nullptr, aspect) {}
    int image_changes = 0;
    int wheels = 0;
    int presses = 0;

protected:
    void do_on_image_changed() override { ++image_changes; }
    // Counts first and then hands the event on, so the base class behaves as it would without the
    // counter.
    void wheelEvent(QWheelEvent* event) override {
        ++wheels;
        graphics_view_base_qt::wheelEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        graphics_view_base_qt::mousePressEvent(event);
    }
};

// cv::Mat takes rows before columns, hence the swapped order of the arguments.
cv::Mat solid(int width, int height) { return cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 80, 120)); }

class GraphicsViewTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        view_ = std::make_unique<counting_view>();
        view_->resize(400, 300);
        view_->show();
        // Lets the pending show and resize events through, so that the viewport has its final size
        // before a fit is computed or measured.
        ozu_test::process_pending_events();
    }

    // The horizontal factor stands for both directions as long as the view is scaled evenly and
    // not rotated.
    double scale() const { return view_->transform().m11(); }

    // What fitting a picture of this size by expanding gives.
    double expanding_fit(double width, double height) const {
        // fitInView keeps a margin of 2 pixels on every side.
        const QRect area = view_->viewport()->rect().adjusted(2, 2, -2, -2);
        // The larger ratio fills the area and lets the other direction overflow. With an area of
        // 396 by 296, a 640 by 240 picture gives max(0.62, 1.23) = 1.23. The divisions are
        // floating point because the parameters are doubles.
        return std::max(area.width() / width, area.height() / height);
    }

    bool wheel(int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The delta goes in as the angle delta, where 120 is one notch of a usual wheel, and the
        // pixel delta stays null. The position is the middle of the 400 by 300 view.
        QWheelEvent event(QPointF(200, 150), view_->viewport()->mapToGlobal(QPoint(200, 150)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        return QCoreApplication::sendEvent(view_->viewport(), &event);
    }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton) {
        // A move sent with the default button reports none held, so a pan has to be remembered
        // from the earlier press.
        QMouseEvent event(type, at, button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(view_->viewport(), &event);
    }

    std::unique_ptr<counting_view> view_;
};

TEST_F(GraphicsViewTest, PicturesSetTheSceneAndRefitOnlyOnANewSize) {
    view_->set_image(solid(640, 480));
    EXPECT_TRUE(view_->has_image());
    EXPECT_EQ(view_->scene()->sceneRect(), QRectF(0, 0, 640, 480));
    EXPECT_NEAR(scale(), expanding_fit(640, 480), 1e-9);

    // Moves the scale away from the fit, so that an unwanted refit on the next picture would be
    // noticed.
    wheel(120);
    const double zoomed = scale();
    EXPECT_NE(zoomed, expanding_fit(640, 480));
    // Same size as before: the zoom chosen by the user survives, as it must for a stream of equal
    // pictures.
    view_->set_image(solid(640, 480));
    EXPECT_EQ(scale(), zoomed);

    view_->set_image(solid(800, 600));
    EXPECT_EQ(view_->scene()->sceneRect(), QRectF(0, 0, 800, 600));
    EXPECT_NEAR(scale(), expanding_fit(800, 600), 1e-9);

    // An empty matrix removes the picture but leaves the scene rectangle of the last one, here 800
    // by 600.
    view_->set_image(cv::Mat());
    EXPECT_FALSE(view_->has_image());
    EXPECT_TRUE(view_->pixmap().isNull());
    EXPECT_EQ(view_->scene()->sceneRect(), QRectF(0, 0, 800, 600));

    const auto warnings = ozu_test::records_logged_while("graphics_view_base_qt", log_level::warning, [this] {
        // An unsupported pixel format leaves the view without a picture and logs one warning.
        view_->set_image(cv::Mat(10, 10, CV_16UC1, cv::Scalar(7)));
    });
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_FALSE(view_->has_image());
    // The five calls of set_image above each notify, including the one with the same size, the
    // empty one and the refused one.
    EXPECT_EQ(view_->image_changes, 5);
}

TEST_F(GraphicsViewTest, HeightFollowsTheAspectRatio) {
    EXPECT_TRUE(view_->hasHeightForWidth());
    // Height is width divided by the aspect ratio: 400 / (4/3) = 300, and 400 for the square view
    // below.
    EXPECT_EQ(view_->heightForWidth(400), 300);
    counting_view square(1.0);
    EXPECT_EQ(square.heightForWidth(400), 400);
    EXPECT_EQ(square.pixmap().size(), QSize(0, 0));
}

TEST_F(GraphicsViewTest, TheWheelZoomsAndOtherEventsPass) {
    view_->set_image(solid(640, 480));
    QSignalSpy zoomed(view_->zoom(), &ui::graphics_view_zoom_qt::zoomed);
    struct wheel_case {
        std::string name;
        Qt::KeyboardModifiers modifiers;
        bool zoom_enabled;
        double factor;
        int zooms;
        int reaching_view;
    };
    // The zoom factor is 1.0005 to the power of the delta, about 1.062 for 120. An event that the
    // zoom handles does not reach the view, and one that it passes leaves the scale alone, so
    // zooms and reaching_view are 1 and 0 or the reverse.
    const std::vector<wheel_case> cases = {
        {"no modifier zooms", Qt::NoModifier, true, std::pow(1.0005, 120), 1, 0},
        {"Ctrl zooms too", Qt::ControlModifier, true, std::pow(1.0005, 120), 1, 0},
        {"Shift passes", Qt::ShiftModifier, true, 1.0, 0, 1},
        {"a disabled zoom passes", Qt::NoModifier, false, 1.0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view_->set_zoom_enabled(c.zoom_enabled);
        zoomed.clear();
        view_->wheels = 0;
        // The scale carries over from case to case, so the factor is measured against the value
        // just before the wheel.
        const double before = scale();
        wheel(120, c.modifiers);
        EXPECT_NEAR(scale() / before, c.factor, 1e-9);
        EXPECT_EQ(zoomed.count(), c.zooms);
        EXPECT_EQ(view_->wheels, c.reaching_view);
    }
    // With the zoom off, mouse presses must reach the view as well as wheels.
    view_->set_zoom_enabled(false);
    mouse(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
    EXPECT_EQ(view_->presses, 1);
}

TEST_F(GraphicsViewTest, ZoomingOutStopsWhereTheWholeSceneFits) {
    // This picture is much wider than the view, so the fit by expanding and the fit of the whole
    // scene lie far apart.
    view_->set_image(solid(640, 240));
    EXPECT_GT(scale() * 640, view_->width());  // the fit by expanding overfills the width
    wheel(-120);
    // The smaller ratio shows everything: min(400 / 640, 300 / 240) = 0.625.
    const double whole = std::min(view_->width() / 640.0, view_->height() / 240.0);
    EXPECT_NEAR(scale(), whole, 1e-9);
    // One notch went straight to the limit: 0.625 is below 0.6 times the expanding fit of about
    // 1.23, while a plain step would have stopped near 1.16.
    EXPECT_LT(scale(), 0.6 * expanding_fit(640, 240));
    // At the limit another notch must change nothing.
    wheel(-120);
    EXPECT_NEAR(scale(), whole, 1e-9);
}

TEST_F(GraphicsViewTest, TheTargetFollowsMovesOfMoreThanFivePixels) {
    view_->set_image(solid(640, 480));
    ui::graphics_view_zoom_qt* zoom = view_->zoom();
    mouse(QEvent::MouseMove, QPointF(100, 100));
    EXPECT_EQ(zoom->target_viewport_position(), QPointF(100, 100));
    EXPECT_EQ(zoom->target_scene_position(), view_->mapToScene(QPoint(100, 100)));
    // Five pixels in both directions are not more than five, so the target stays. The straight
    // distance is about 7, which shows that each axis is compared on its own.
    mouse(QEvent::MouseMove, QPointF(105, 95));
    EXPECT_EQ(zoom->target_viewport_position(), QPointF(100, 100));
    // The distance counts from the stored target (100, 100), not from the ignored position (105,
    // 95): x differs by 6, so the target moves.
    mouse(QEvent::MouseMove, QPointF(106, 100));
    EXPECT_EQ(zoom->target_viewport_position(), QPointF(106, 100));

    // Panning keeps the grabbed scene point under the cursor (zoomed in, so
    // that the view has room to move).
    for (int i = 0; i < 6; ++i) wheel(120);
    mouse(QEvent::MouseMove, QPointF(200, 150));
    // The scene point under the cursor before the drag, which must then follow the cursor by (-20,
    // -15).
    const QPointF grabbed = zoom->target_scene_position();
    mouse(QEvent::MouseButtonPress, QPointF(200, 150), Qt::LeftButton);
    mouse(QEvent::MouseMove, QPointF(180, 135));
    // Scroll bars move in whole pixels and mapFromScene rounds, so an exact match can't be
    // expected.
    EXPECT_NEAR(view_->mapFromScene(grabbed).x(), 180, 1.5);
    EXPECT_NEAR(view_->mapFromScene(grabbed).y(), 135, 1.5);
    mouse(QEvent::MouseButtonRelease, QPointF(180, 135), Qt::LeftButton);
}

TEST_F(GraphicsViewTest, AViewportResizeScalesWithTheWidthUnlimited) {
    view_->set_image(solid(640, 240));
    wheel(-120);  // now at the limit: a limited step could not go further out
    const double before = scale();
    // The event is only sent, and the widget keeps its real size. The zoom must therefore work
    // from the new and old sizes in the event: 600 / 400 = 1.5.
    QResizeEvent grow(QSize(600, 300), QSize(400, 300));
    QCoreApplication::sendEvent(view_->viewport(), &grow);
    EXPECT_NEAR(scale() / before, 1.5, 1e-9);
    // Scales by 200 / 400 = 0.5 on top of the first step, so 1.5 * 0.5 = 0.75 of the starting
    // scale, which is below the wheel's limit.
    QResizeEvent shrink(QSize(200, 300), QSize(400, 300));
    QCoreApplication::sendEvent(view_->viewport(), &shrink);
    EXPECT_NEAR(scale() / before, 0.75, 1e-9);
}

// Four quadrants: red, green, blue, white, in reading order.
cv::Mat quadrants(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3);
    const int half_w = width / 2;
    const int half_h = height / 2;
    // The channels are in the order red, green, blue, which is how the view is expected to read
    // them. OpenCV's usual order would swap red and blue.
    picture(cv::Rect(0, 0, half_w, half_h)).setTo(cv::Scalar(255, 0, 0));
    // Odd sizes leave the spare column and row to the right and bottom quadrants: a width of 1001
    // splits into 500 and 501.
    picture(cv::Rect(half_w, 0, width - half_w, half_h)).setTo(cv::Scalar(0, 255, 0));
    picture(cv::Rect(0, half_h, half_w, height - half_h)).setTo(cv::Scalar(0, 0, 255));
    picture(cv::Rect(half_w, half_h, width - half_w, height - half_h)).setTo(cv::Scalar(255, 255, 255));
    return picture;
}

TEST_F(GraphicsViewTest, PicturesWithUnalignedRowsAndRegionsShowTheirColours) {
    // A row takes 1001 * 3 = 3003 bytes, which is not a multiple of 4. Code that assumes padded
    // rows would skew the picture.
    cv::Mat large = quadrants(1001, 751);
    cv::Mat background(900, 1200, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat region_source = quadrants(301, 227);
    // Copied into a larger black matrix, so the region's rows are 3600 bytes apart while holding
    // 903 bytes of picture. Ignoring the step would mix in black and shift the colours.
    region_source.copyTo(background(cv::Rect(123, 77, 301, 227)));
    struct picture_case {
        std::string name;
        cv::Mat image;
    };
    const std::vector<picture_case> cases = {
        {"graphics_view_1001x751", large},
        {"graphics_view_region_301x227", background(cv::Rect(123, 77, 301, 227))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_unique<counting_view>();
        view->resize(400, 300);
        view->show();
        ozu_test::process_pending_events();
        if (c.image.isContinuous()) {
            // The view copies: the matrix may go at once.
            cv::Mat passing = c.image.clone();
            view->set_image(passing);
        } else {
            // The region is handed over as it is, because a clone would have continuous rows and
            // no longer test the step.
            view->set_image(c.image);
        }
        ozu_test::process_pending_events();
        const QImage grab = ozu_test::save_picture(*view->viewport(), c.name);
        const double w = c.image.cols;
        const double h = c.image.rows;
        // The middle of each quadrant, far from the borders where scaling blends neighbouring
        // colours.
        const std::vector<std::pair<QPointF, QColor>> centres = {
            {{w / 4, h / 4}, Qt::red},
            {{3 * w / 4, h / 4}, Qt::green},
            {{w / 4, 3 * h / 4}, Qt::blue},
            {{3 * w / 4, 3 * h / 4}, Qt::white},
        };
        for (const auto& [scene_point, colour] : centres) {
            const QPoint at = view->mapFromScene(scene_point);
            // The fit by expanding may cut off part of the picture, so the point has to be inside
            // the grab before its pixel is read.
            ASSERT_TRUE(grab.rect().contains(at)) << at.x() << "," << at.y();
            EXPECT_TRUE(ozu_test::colors_near(grab.pixelColor(at), colour))
                << grab.pixelColor(at).name().toStdString() << " for " << colour.name().toStdString();
        }
    }
}

}  // namespace
