#pragma once

// Wheel zoom and left-button panning of a QGraphicsView, as an event filter
// on its viewport.
//
// The scene point under the cursor stays under it while zooming: the filter
// keeps a target (the cursor's viewport and scene position), renewed when
// the cursor has moved more than 5 pixels away from it. One wheel notch (120
// eighths of a degree) zooms by 1.0005^120, about 1.062. Zooming out stops
// where the whole scene fits into the view; from a fit that overfills the
// view the first step out goes straight there. A resize of the viewport
// scales the view with its width. Only wheel events without modifiers or with
// Ctrl alone are taken (and consumed); everything else reaches the view.

#include <QObject>
#include <QPointF>

class QGraphicsView;

namespace kelvora::kvoqt::ui {

class graphics_view_zoom_qt : public QObject {
    Q_OBJECT

public:
    // Installs itself on the view's viewport; a view that already has a
    // scene is centred on the scene's middle.
    explicit graphics_view_zoom_qt(QGraphicsView* view);

    void set_enabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    QPointF target_scene_position() const { return target_scene_position_; }
    QPointF target_viewport_position() const { return target_viewport_position_; }

Q_SIGNALS:
    void zoomed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Scales by `factor`; limited, a zoom out stops where the scene fits.
    void zoom(double factor, bool limited);

    QGraphicsView* view_;
    Qt::KeyboardModifiers modifiers_ = Qt::NoModifier;
    double zoom_base_ = 1.0005;
    QPointF target_scene_position_;
    QPointF target_viewport_position_;
    bool panning_ = false;
    bool enabled_ = true;
};

}  // namespace kelvora::kvoqt::ui
