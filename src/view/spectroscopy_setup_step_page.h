#pragma once

// What the two spectroscopy set-up steps (expert and simple) share: the
// plain page a step hands the wizard, which holds the spectroscopy control
// bar until the step's form takes its place, and the measurement page the
// step shows as its information widget.
//
// The image area is shared by every wizard's information widget, and a page
// that shows it takes it in; so each time the measurement page is asked
// for, the image area is put back into it first. GUI thread only.

#include <memory>

class QWidget;

namespace kelvora::my_ozu::view {

class widget_measurement_qt;

// A page without parent, with a vertical layout for the control bar.
std::unique_ptr<QWidget> make_spectroscopy_setup_page(const char* object_name);

// The measurement page with its own image area back in it and shown; null
// before the step's init.
QWidget* spectroscopy_setup_information_widget(widget_measurement_qt* measurement);

}  // namespace kelvora::my_ozu::view
