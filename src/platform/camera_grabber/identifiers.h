#pragma once

// The identifiers the camera code passes to the camera library: the RGB24
// media subtype of the frame sink, the VCD properties of gain, exposure and
// focus, their value, auto and one-push elements, and the range, switch and
// button interfaces through which those elements are read and written.

#include "platform/camera_grabber/guid.h"

namespace kelvora::platform::camera_grabber {

const guid& media_subtype_rgb24();

const guid& vcd_property_gain();
const guid& vcd_property_exposure();
const guid& vcd_property_focus();

const guid& vcd_element_value();
const guid& vcd_element_auto();
const guid& vcd_element_one_push();

const guid& vcd_interface_range();
const guid& vcd_interface_switch();
const guid& vcd_interface_button();

}  // namespace kelvora::platform::camera_grabber
