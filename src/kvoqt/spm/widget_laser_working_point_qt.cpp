/*
 * Builds the coloured bar once in the constructor; afterwards an update only refits the view and
 * moves the marker, so the zones are never redrawn by hand.
 */
#include "kvoqt/spm/widget_laser_working_point_qt.h"

#include <QGraphicsRectItem>

#include "kvoqt/ui/laser_view_pens.h"

namespace kelvora::kvoqt::spm {
namespace {

// Scene units of a detector signal of 100 %.
constexpr double working_point_full_scale = 500.0;

}  // namespace

widget_laser_working_point_qt::widget_laser_working_point_qt(QWidget* parent) : ui::graphics_view_base_qt(parent, 1.0) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_laser_working_point_qt"));
    resize(400, 300);
    setWindowTitle(tr("Form"));

    QGraphicsScene& bar = *scene();
    bar.setSceneRect(0.0, 0.0, 500.0, 50.0);
    bar.addRect(50.0, 0.0, 450.0, 50.0, ui::working_point_pen_none, ui::working_point_brush_green);
    bar.addRect(0.0, 0.0, 50.0, 50.0, ui::working_point_pen_none, ui::working_point_brush_red);
    // Over the right end of the green one.
    bar.addRect(450.0, 0.0, 50.0, 50.0, ui::working_point_pen_none, ui::working_point_brush_red);
    // Added last to lie on top: items with equal z values stack in the order they were added.
    marker_ = bar.addRect(0.0, 0.0, 5.0, 55.00000000000001, ui::working_point_pen_blue, ui::working_point_brush_blue);
    marker_->setPos(0.0, 0.0);
    fitInView(bar.sceneRect(), Qt::IgnoreAspectRatio);
}

void widget_laser_working_point_qt::set_working_point(double value) {
    fitInView(scene()->sceneRect(), Qt::IgnoreAspectRatio);
    // With an outlined width of 6, a signal of 40 % gives 3 + 0.4 * 500 = 203; a signal of 0 %
    // gives 3.
    marker_->setPos(0.5 * marker_->boundingRect().width() + value / 100.0 * working_point_full_scale, 0.0);
}

}  // namespace kelvora::kvoqt::spm
