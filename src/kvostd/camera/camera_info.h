#pragma once

// The description of one discovered camera. It travels from discovery through
// the module classification into every camera device, and is what the camera
// core receives with each discovery event.
//
// Two descriptions name the same camera when their device paths are equal;
// the index is only the camera's position in the last enumeration and changes
// as other cameras come and go.

#include <cstdint>
#include <string>

#include "kvostd/camera/camera_device_category.h"
#include "kvostd/camera/event_reason.h"

namespace kelvora::kvostd::camera {

struct camera_info {
    event_reason state = event_reason::unknown;  // connected or disconnected once discovered
    std::int32_t index = -1;                     // position in the last enumeration; the number the capture opens
    std::string name;                            // the device's model name or serial text, UTF-8
    std::string device_path;                     // identifies the camera across events, UTF-8
    camera_device_category category = camera_device_category::unknown;
    // The USB vendor id of the device path ("vid_" and up to four hexadecimal
    // digits), 0 when it names none. Discovery fills both fields alike; they
    // come last so that descriptions written field by field stay valid.
    std::int32_t vendor_id = 0;
    std::int32_t usb_vendor_id = 0;

    friend bool operator==(const camera_info&, const camera_info&) = default;
};

}  // namespace kelvora::kvostd::camera
