#pragma once

// The detector signal as a marker on a bar: red below 10 %, green from 10 to
// 90 %, red above. The bar spans 0 to 500 scene units, 5 units per percent;
// the marker's left edge lies 3 units right of the signal's place (half its
// outlined width is added, not taken off) and is not clamped.
//
// The view keeps the base's wheel zoom; every update stretches the scene
// back over the whole view. GUI thread only.

#include "kvoqt/ui/graphics_view_base_qt.h"

class QGraphicsRectItem;

namespace kelvora::kvoqt::spm {

class widget_laser_working_point_qt : public ui::graphics_view_base_qt {
    Q_OBJECT

public:
    explicit widget_laser_working_point_qt(QWidget* parent = nullptr);

    // The detector signal in percent.
    void set_working_point(double value);

private:
    // Owned by the scene.
    QGraphicsRectItem* marker_ = nullptr;
};

}  // namespace kelvora::kvoqt::spm
