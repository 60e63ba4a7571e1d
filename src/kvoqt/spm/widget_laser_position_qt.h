#pragma once

// The photodetector as the operator aligns the laser on it: a square map
// with the laser spot. The spot's horizontal place is the lateral
// deflection, its vertical place the normal deflection (up for a positive
// one), and it is green while the laser reaches the detector, red otherwise.
//
// The detector spans -250 to 250 scene units on both axes: 250 units are a
// deflection of 100 %. Positions are not clamped, so a spot far off the
// detector leaves the picture. No wheel zoom; every update fits the scene
// back into the view. GUI thread only.

#include "kvoqt/ui/graphics_view_base_qt.h"

class QGraphicsEllipseItem;

namespace kelvora::kvoqt::spm {

class widget_laser_position_qt : public ui::graphics_view_base_qt {
    Q_OBJECT

public:
    explicit widget_laser_position_qt(QWidget* parent = nullptr);

    // `x` and `y` are fractions of full deflection (percent / 100).
    void set_laser_position(double x, double y, bool on_detector);

private:
    // Owned by the scene.
    QGraphicsEllipseItem* spot_ = nullptr;
};

}  // namespace kelvora::kvoqt::spm
