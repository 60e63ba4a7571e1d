/*
 * Filters the viewport's events before the view handles them and turns wheel, drag and resize into
 * changes of the view's scale and centre. Mouse moves maintain a pair of matching positions, one
 * in the viewport and one in the scene. Wheel and resize both go through zoom(), which scales and
 * then scrolls until that pair matches again; panning uses the same pair to pull the grabbed point
 * along.
 */
#include "kvoqt/ui/graphics_view_zoom_qt.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kelvora::kvoqt::ui {

namespace {
// A move this far from the target (in pixels, along either axis) takes a
// new one; smaller moves keep the zoom centre steady against jitter.
constexpr double target_tolerance = 5.0;
}  // namespace

graphics_view_zoom_qt::graphics_view_zoom_qt(QGraphicsView* view) : QObject(view), view_(view) {
    // Qt delivers a scroll area's mouse and wheel events to its viewport, so a filter on the view
    // itself would miss them.
    view_->viewport()->installEventFilter(this);
    view_->setAttribute(Qt::WA_MouseTracking);
    if (QGraphicsScene* scene = view_->scene()) view_->centerOn(scene->width() / 2.0, scene->height() / 2.0);
}

bool graphics_view_zoom_qt::eventFilter(QObject* /*watched*/, QEvent* event) {
    // While disabled, the scaling on resize stops as well, not just wheel and panning.
    if (!enabled_) return false;
    switch (event->type()) {
        case QEvent::MouseMove: {
            const QPointF cursor = static_cast<QMouseEvent*>(event)->localPos();
            const QPointF d = target_viewport_position_ - cursor;
            if (panning_) {
                // The grabbed scene point has to end up under the cursor, so the centre moves the
                // opposite way: with the point at x 100, the cursor at 110 and a viewport 400
                // wide, the new centre is 190 and the picture moves 10 pixels right.
                const QPointF p = view_->mapFromScene(target_scene_position_);
                const QPointF centre(p.x() - cursor.x() + view_->viewport()->width() / 2.0,
                                     p.y() - cursor.y() + view_->viewport()->height() / 2.0);
                view_->centerOn(view_->mapToScene(centre.toPoint()));
            }
            if (std::fabs(d.x()) > target_tolerance || std::fabs(d.y()) > target_tolerance) {
                target_viewport_position_ = cursor;
                target_scene_position_ = view_->mapToScene(cursor.toPoint());
            }
            return false;
        }
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const Qt::KeyboardModifiers held = wheel->modifiers();
            const int angle = wheel->angleDelta().y();
            // A purely horizontal wheel movement has a y angle of 0 and is left to the view. An
            // angle of -120 gives a factor of about 0.942; only zooming out is limited.
            if ((held == Qt::NoModifier || held == Qt::ControlModifier) && angle != 0) {
                zoom(std::pow(zoom_base_, angle), angle < 0);
                return true;
            }
            return false;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->modifiers() == modifiers_ && mouse->button() == Qt::LeftButton) panning_ = true;
            return false;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->modifiers() == modifiers_ && mouse->button() == Qt::LeftButton) panning_ = false;
            return false;
        }
        case QEvent::Resize: {
            auto* resize = static_cast<QResizeEvent*>(event);
            const QSize old_size = resize->oldSize();
            // The old size is invalid on a first resize and would spoil the division. Growing from
            // 400 to 500 pixels in width scales by 1.25.
            if (old_size.width() > 0 && old_size.height() > 0)
                zoom(static_cast<double>(resize->size().width()) / old_size.width(), false);
            return false;
        }
        default:
            return false;
    }
}

void graphics_view_zoom_qt::zoom(double factor, bool limited) {
    const double m11 = view_->transform().m11();
    const double m22 = view_->transform().m22();
    QGraphicsScene* scene = view_->scene();
    const double scene_width = scene ? scene->width() : 0.0;
    const double scene_height = scene ? scene->height() : 0.0;
    const double view_width = view_->width();
    const double view_height = view_->height();
    // An empty scene has no size to fit; the limit would divide by zero.
    const bool has_area = scene_width > 0.0 && scene_height > 0.0;
    // In a view of 800 x 600, a scene of 1000 x 500 at scale 1 and a factor of 0.5 would shrink to
    // 500 x 250; the factor becomes min(0.8, 1.2) = 0.8 and the scene fills the width.
    if (limited && has_area && (view_width > m11 * factor * scene_width || view_height > m22 * factor * scene_height))
        factor = std::min(view_width / (m11 * scene_width), view_height / (m22 * scene_height));

    view_->scale(factor, factor);
    view_->centerOn(target_scene_position_);
    // The position is read back because the scroll range can keep centerOn() from reaching the
    // exact middle. With the point at x 200, the target at 300 and a width of 400, the new centre
    // is 100, which moves the point to 300.
    const QPointF p = view_->mapFromScene(target_scene_position_);
    const QPointF centre(p.x() - (target_viewport_position_.x() - view_->viewport()->width() / 2.0),
                         p.y() - (target_viewport_position_.y() - view_->viewport()->height() / 2.0));
    view_->centerOn(view_->mapToScene(centre.toPoint()));
    Q_EMIT zoomed();
}

}  // namespace kelvora::kvoqt::ui
