#pragma once

// How discovery describes a video-input device, whatever source enumerated
// it, and the USB vendor id in a device path.

#include <string>

#include "kvostd/camera/camera_info.h"
#include "platform/camera_grabber/video_input_moniker.h"

namespace kelvora::kvostd::camera::device {

// The device's index, its "FriendlyName" as name and "DevicePath" as path,
// read from its property bag, the path's vendor id (parse_vendor_id) in both
// vendor-id fields, and category unknown. Connected when both texts were
// read; otherwise disconnected, a text that could not be read stays empty,
// and a bag that cannot be bound gives "unknown" for both. A path whose
// "vid_" is not followed by a hexadecimal digit gives vendor id 0.
camera_info describe_video_input(int index, const platform::camera_grabber::video_input_moniker& moniker);

// The (up to) four hexadecimal digits after the first "vid_" in any case; 0
// without one. Throws std::invalid_argument "invalid stoul argument" when no
// hexadecimal digit follows it.
int parse_vendor_id(const std::string& device_path);

}  // namespace kelvora::kvostd::camera::device
