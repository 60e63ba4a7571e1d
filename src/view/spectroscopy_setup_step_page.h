#pragma once

// What the two spectroscopy set-up steps (expert and simple) share: the
// measurement page the step shows as its information widget, and the
// interaction mode of that page's picture.
//
// The image area is shared by every wizard's information widget, and a page
// that shows it takes it in; so each time the measurement page is asked
// for, the image area is put back into it first. GUI thread only.

class QWidget;

namespace kelvora::my_ozu::view {

class widget_measurement_qt;

// The measurement page with its own image area back in it and shown; null
// before the step's init.
QWidget* spectroscopy_setup_information_widget(widget_measurement_qt* measurement);

// What a plain click on the page's picture does (widget_still_image_qt's
// interaction_mode); nothing before the step's init or without a picture.
void set_spectroscopy_picture_interaction(widget_measurement_qt* measurement, int mode);

}  // namespace kelvora::my_ozu::view
