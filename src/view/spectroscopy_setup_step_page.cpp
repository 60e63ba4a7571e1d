/*
 * Both functions accept a null page, and the second also a missing image area or picture, so
 * callers need no checks of their own.
 */
#include "view/spectroscopy_setup_step_page.h"

#include <QWidget>

#include "view/widget_image_area_qt.h"
#include "view/widget_measurement_qt.h"
#include "view/widget_still_image_qt.h"

namespace kelvora::my_ozu::view {

QWidget* spectroscopy_setup_information_widget(widget_measurement_qt* measurement) {
    if (measurement == nullptr) return nullptr;
    widget_image_area_qt* image_area = measurement->image_area();
    if (image_area != nullptr) {
        // Not redundant although the pointer came from this page: another page may have taken the
        // area in meanwhile. Qt hides a widget when its parent changes, hence the show()
        // afterwards.
        measurement->set_image_area(image_area);
        image_area->show();
    }
    return measurement;
}

void set_spectroscopy_picture_interaction(widget_measurement_qt* measurement, int mode) {
    if (measurement == nullptr) return;
    widget_image_area_qt* image_area = measurement->image_area();
    if (image_area == nullptr) return;
    if (widget_still_image_qt* picture = image_area->still_image()) picture->set_interaction_mode(mode);
}

}  // namespace kelvora::my_ozu::view
