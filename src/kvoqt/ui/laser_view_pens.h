#pragma once

// Pens and brushes of the laser-position and working-point views.
//
// The frame pen is built from the palette's orange. Both are constants with
// internal linkage in the same translation unit, so including the palette
// first is what guarantees that the orange exists when the pen is built.

#include <QBrush>
#include <QPen>

#include "kvoqt/ui/palette.h"

namespace kelvora::kvoqt::ui {

const QPen laser_frame_pen(QBrush(color_orange, Qt::SolidPattern), 1.0, Qt::SolidLine, Qt::SquareCap,
                           Qt::BevelJoin);

const QPen laser_spot_pen_red(Qt::darkRed);
const QBrush laser_spot_brush_red(Qt::darkRed, Qt::SolidPattern);
const QPen laser_spot_pen_green(Qt::darkGreen);
const QBrush laser_spot_brush_green(Qt::darkGreen, Qt::SolidPattern);

// No outline around the working-point areas.
const QPen working_point_pen_none(QBrush(Qt::transparent, Qt::SolidPattern), 0, Qt::SolidLine, Qt::SquareCap,
                                  Qt::BevelJoin);
const QPen working_point_pen_red(Qt::darkRed);
const QBrush working_point_brush_red(Qt::darkRed, Qt::SolidPattern);
const QPen working_point_pen_green(Qt::darkGreen);
const QBrush working_point_brush_green(Qt::darkGreen, Qt::SolidPattern);
const QPen working_point_pen_blue(Qt::darkBlue);
const QBrush working_point_brush_blue(Qt::darkBlue, Qt::SolidPattern);

}  // namespace kelvora::kvoqt::ui
