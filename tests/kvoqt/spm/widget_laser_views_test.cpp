// The laser position and working-point views: where the spot and the marker
// go for given readings, the fixed parts of both scenes, and the wheel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QGraphicsTextItem>
#include <QImage>
#include <QTransform>
#include <QWheelEvent>

#include <vector>

#include "kvoqt/spm/widget_laser_position_qt.h"
#include "kvoqt/spm/widget_laser_working_point_qt.h"
#include "kvoqt/ui/laser_view_pens.h"
#include "support/qt_harness.h"

namespace {

namespace spm = kelvora::kvoqt::spm;
namespace ui = kelvora::kvoqt::ui;

template <class Item>
std::vector<Item*> laser_view_items(QGraphicsView& view) {
    std::vector<Item*> found;
    for (QGraphicsItem* item : view.scene()->items())
        if (auto* typed = qgraphicsitem_cast<Item*>(item)) found.push_back(typed);
    return found;
}

// One notch of the wheel, away from the operator (zoom in), in the middle of
// the view.
void turn_laser_view_wheel(QGraphicsView& view) {
    const QPointF middle(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
    QWheelEvent notch(middle, view.viewport()->mapToGlobal(middle.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &notch);
}

QColor laser_view_pixel(QGraphicsView& view, const QImage& picture, const QPointF& scene_point) {
    return picture.pixelColor(view.viewport()->mapTo(&view, view.mapFromScene(scene_point)));
}

class LaserViewsTest : public ozu_test::widget_test {};

TEST_F(LaserViewsTest, TheSpotLiesAtTheDeflectionsUnclampedAndIsGreenOnlyOnTheDetector) {
    spm::widget_laser_position_qt view;
    EXPECT_EQ(view.scene()->sceneRect(), QRectF(-275, -275, 550, 550));
    const auto frames = laser_view_items<QGraphicsRectItem>(view);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.front()->rect(), QRectF(-250, -250, 500, 500));
    EXPECT_EQ(frames.front()->pen(), ui::laser_frame_pen);
    EXPECT_EQ(frames.front()->brush().style(), Qt::NoBrush);
    // The titles: one centred under the frame, one left of it reading
    // upwards, centred on its height.
    const auto titles = laser_view_items<QGraphicsTextItem>(view);
    ASSERT_EQ(titles.size(), 2u);
    for (const QGraphicsTextItem* title : titles) {
        const QRectF placed = title->sceneBoundingRect();
        if (title->toPlainText() == QStringLiteral("Lateral Deflection")) {
            EXPECT_NEAR(placed.center().x(), 0.0, 1e-9);
            EXPECT_NEAR(placed.top(), 250.0, 1e-9);
        } else {
            EXPECT_EQ(title->toPlainText(), QStringLiteral("Normal Deflection"));
            EXPECT_EQ(title->rotation(), -90.0);
            EXPECT_NEAR(placed.right(), -250.0, 1e-9);
            EXPECT_NEAR(placed.center().y(), 0.0, 1e-9);
            EXPECT_GT(placed.height(), placed.width());
        }
    }

    const auto spots = laser_view_items<QGraphicsEllipseItem>(view);
    ASSERT_EQ(spots.size(), 1u);
    const QGraphicsEllipseItem& spot = *spots.front();
    EXPECT_EQ(spot.rect(), QRectF(-6, -6, 12, 12));
    EXPECT_EQ(spot.pos(), QPointF(0, 0));
    EXPECT_EQ(spot.brush(), ui::laser_spot_brush_red);

    const struct {
        double x, y;
        bool on_detector;
        QPointF at;
    } cases[] = {
        {0.0, 0.0, false, {0, 0}},        {1.0, 0.0, true, {250, 0}},      {0.0, 1.0, true, {0, -250}},
        {1.2, 0.0, true, {300, 0}},       {0.5, 0.25, true, {125, -62.5}}, {-0.4, -1.0, false, {-100, 250}},
        {-1.3, 1.5, false, {-325, -375}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << (c.on_detector ? " on" : " off"));
        view.set_laser_position(c.x, c.y, c.on_detector);
        EXPECT_NEAR(spot.pos().x(), c.at.x(), 1e-9);
        EXPECT_NEAR(spot.pos().y(), c.at.y(), 1e-9);
        EXPECT_EQ(spot.brush(), c.on_detector ? ui::laser_spot_brush_green : ui::laser_spot_brush_red);
        EXPECT_EQ(spot.pen(), c.on_detector ? ui::laser_spot_pen_green : ui::laser_spot_pen_red);
        EXPECT_EQ(view.scene()->sceneRect(), QRectF(-275, -275, 550, 550));
    }

    // The wheel leaves the view as it is.
    view.resize(300, 300);
    ASSERT_TRUE(ozu_test::show_and_activate(view));
    const QTransform fitted = view.transform();
    turn_laser_view_wheel(view);
    EXPECT_EQ(view.transform(), fitted);

    // Off the detector, for a look by eye: the red spot where it lies.
    view.set_laser_position(0.6, 0.3, false);
    const QImage picture = ozu_test::save_picture(view, "widget_laser_position_qt_off_detector");
    EXPECT_TRUE(ozu_test::colors_near(laser_view_pixel(view, picture, {150, -75}), QColor(Qt::darkRed)));
}

TEST_F(LaserViewsTest, TheMarkerStandsAtTheSignalOnARedGreenRedBarAndAnUpdateUndoesTheZoom) {
    spm::widget_laser_working_point_qt view;
    EXPECT_EQ(view.scene()->sceneRect(), QRectF(0, 0, 500, 50));
    QGraphicsRectItem* marker = nullptr;
    for (QGraphicsRectItem* item : laser_view_items<QGraphicsRectItem>(view))
        if (item->brush() == ui::working_point_brush_blue) marker = item;
    ASSERT_NE(marker, nullptr);

    // The bar's colour under a point, the marker aside.
    const auto bar_at = [&](double x) {
        for (QGraphicsItem* item : view.scene()->items(QPointF(x, 25)))
            if (item != marker) return qgraphicsitem_cast<QGraphicsRectItem*>(item)->brush();
        return QBrush();
    };
    EXPECT_EQ(bar_at(25), ui::working_point_brush_red);
    EXPECT_EQ(bar_at(250), ui::working_point_brush_green);
    EXPECT_EQ(bar_at(475), ui::working_point_brush_red);

    const struct {
        double value;
        double left_edge;
    } cases[] = {{0, 3}, {50, 253}, {100, 503}, {85, 428}, {-10, -47}, {142.2, 714}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        view.set_working_point(c.value);
        EXPECT_NEAR(marker->mapToScene(marker->rect().topLeft()).x(), c.left_edge, 1e-9);
        EXPECT_EQ(marker->pos().y(), 0.0);
    }

    // The base's zoom stays; the next update stretches the bar over the view
    // again.
    view.resize(400, 40);
    ASSERT_TRUE(ozu_test::show_and_activate(view));
    view.set_working_point(50);
    const QTransform fitted = view.transform();
    turn_laser_view_wheel(view);
    EXPECT_NE(view.transform(), fitted);
    view.set_working_point(60);
    EXPECT_EQ(view.transform(), fitted);
    // The fit keeps two pixels clear on every side.
    EXPECT_NEAR(fitted.m11() * 500.0, view.viewport()->width() - 4, 1.0);
    EXPECT_NEAR(fitted.m22() * 50.0, view.viewport()->height() - 4, 1.0);
}

}  // namespace
