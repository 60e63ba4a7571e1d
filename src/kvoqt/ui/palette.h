#pragma once

// The named colours every view of OZU draws with: a dark palette (backgrounds,
// text, the orange accent, curve colours) and a grey ramp from dark to light.
//
// Each constant has internal linkage, so every translation unit holds its own
// identical copy, built during static initialisation before any window
// exists. Code compares colours by value, never by address.

#include <QColor>

namespace kelvora::kvoqt::ui {

const QColor color_transparent(0, 0, 0, 0);
const QColor color_orange(237, 114, 37, 255);
const QColor color_amber(234, 179, 68, 255);
const QColor color_blue(40, 110, 255, 255);
const QColor color_light_blue(130, 175, 255, 255);
const QColor color_background(49, 54, 59, 255);
const QColor color_background_80(49, 54, 59, 80);
const QColor color_background_128(49, 54, 59, 128);
const QColor color_background_204(49, 54, 59, 204);
const QColor color_plot_background(43, 45, 48, 255);
const QColor color_foreground(239, 240, 241, 255);
const QColor color_red(189, 0, 0, 255);
const QColor color_black(0, 0, 0, 255);
const QColor color_white(255, 255, 255, 255);

// Not evenly spaced: the steps follow what reads as distinct on a dark screen.
const QColor color_grey_01("#121212");
const QColor color_grey_02("#1f1f1f");
const QColor color_grey_03("#292929");
const QColor color_grey_04("#333333");
const QColor color_grey_05("#3d3d3d");
const QColor color_grey_06("#474747");
const QColor color_grey_07("#525252");
const QColor color_grey_08("#707070");
const QColor color_grey_09("#8f8f8f");
const QColor color_grey_10("#a3a3a3");
const QColor color_grey_11("#b8b8b8");
const QColor color_grey_12("#cccccc");
const QColor color_grey_13("#e0e0e0");

}  // namespace kelvora::kvoqt::ui
