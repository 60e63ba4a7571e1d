/*
 * Passes construction and events straight on to QPushButton, adding nothing on the way.
 */
#include "kvoqt/ui/plot_tool_button_qt.h"

namespace kelvora::kvoqt::ui {

plot_tool_button_qt::plot_tool_button_qt(QWidget* parent) : QPushButton(parent) {}

bool plot_tool_button_qt::event(QEvent* event) { return QPushButton::event(event); }

}  // namespace kelvora::kvoqt::ui
