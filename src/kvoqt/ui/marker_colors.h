#pragma once

// Colours of the spectroscopy-grid markers on the experiment picture. The
// green and blue markers are partly transparent so that the picture under a
// dense grid stays readable.

#include <QColor>

namespace kelvora::kvoqt::ui {

const QColor marker_color_pink(255, 35, 108, 255);
const QColor marker_color_green(81, 196, 28, 191);
const QColor marker_color_blue(31, 128, 255, 191);
const QColor marker_color_orange(255, 117, 31, 255);
const QColor marker_color_yellow(255, 255, 109, 255);
const QColor marker_color_magenta(255, 63, 251, 255);

}  // namespace kelvora::kvoqt::ui
