#include "kvoqt/spm/widget_laser_position_qt.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsTextItem>

#include "kvoqt/ui/laser_view_pens.h"

namespace kelvora::kvoqt::spm {
namespace {

// Scene units of a full deflection: the detector frame's half width.
constexpr double laser_position_full_scale = 250.0;

}  // namespace

widget_laser_position_qt::widget_laser_position_qt(QWidget* parent) : ui::graphics_view_base_qt(parent, 1.0) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_laser_position_qt"));
    resize(400, 300);
    setStyleSheet(QStringLiteral("*{border: 0;}"));
    setWindowTitle(tr("Form"));
    set_zoom_enabled(false);
    set_aspect_ratio_mode(Qt::KeepAspectRatio);

    QGraphicsScene& detector = *scene();
    detector.setSceneRect(-275.0, -275.0, 550.0, 550.0);
    detector.addRect(-250.0, -250.0, 500.0, 500.0, ui::laser_frame_pen);
    // Centre cross and the ticks at the middle of each edge.
    detector.addLine(-20.0, 0.0, 20.0, 0.0, ui::laser_frame_pen);
    detector.addLine(0.0, -20.0, 0.0, 20.0, ui::laser_frame_pen);
    detector.addLine(-250.0, 0.0, -230.0, 0.0, ui::laser_frame_pen);
    detector.addLine(250.0, 0.0, 230.0, 0.0, ui::laser_frame_pen);
    detector.addLine(0.0, -250.0, 0.0, -230.0, ui::laser_frame_pen);
    detector.addLine(0.0, 250.0, 0.0, 230.0, ui::laser_frame_pen);

    // Centred under the frame.
    QGraphicsTextItem* lateral = detector.addText(tr("Lateral Deflection"));
    lateral->setDefaultTextColor(Qt::lightGray);
    lateral->setPos(-lateral->boundingRect().width() / 2.0, 250.0);
    // Left of the frame, reading upwards, centred on its height: turned
    // about its top left corner, the text spans its height to the right of
    // that corner and its width above it.
    QGraphicsTextItem* normal = detector.addText(tr("Normal Deflection"));
    normal->setDefaultTextColor(Qt::lightGray);
    const QRectF unturned = normal->boundingRect();
    normal->setRotation(-90.0);
    normal->setPos(-250.0 - unturned.height(), unturned.width() / 2.0);

    spot_ = detector.addEllipse(-6.0, -6.0, 12.0, 12.0, ui::laser_spot_pen_red, ui::laser_spot_brush_red);
    spot_->setPos(0.0, 0.0);
    fit_in_view();
}

void widget_laser_position_qt::set_laser_position(double x, double y, bool on_detector) {
    spot_->setPen(on_detector ? ui::laser_spot_pen_green : ui::laser_spot_pen_red);
    spot_->setBrush(on_detector ? ui::laser_spot_brush_green : ui::laser_spot_brush_red);
    // Scene y grows downwards, a positive normal deflection points up.
    spot_->setPos(x * laser_position_full_scale, -(y * laser_position_full_scale));
    fit_in_view();
}

}  // namespace kelvora::kvoqt::spm
