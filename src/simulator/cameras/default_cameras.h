#pragma once

// The four maker cameras of the simulated instrument: the overview camera,
// the camera of the inverted microscope (UMV), and the head module's top
// and side cameras, with the names, device paths, video formats and gain and
// exposure elements the camera code expects of them.
//
// The overview camera reports the model name "DFK 72AUC02-F", the UMV
// camera "DFK 33UX249"; the head cameras report 15-character serial texts
// that share their first 14 characters (`head_module_serial`, which is also
// the serial of the head's focus module) and end in 'T' (top) and 'S'
// (side). Device paths are USB interface paths of a made-up vendor id 1a2b,
// in lower case as the system reports them.

#include <memory>
#include <string_view>
#include <vector>

#include "simulator/cameras/device_table.h"

namespace kelvora::simulator::cameras {

inline constexpr std::string_view head_module_serial = "4b564f00001234";

// Overview, UMV, head top, head side: the order in which they are attached.
std::vector<device_description> default_camera_descriptions();

// Attaches the four cameras, each drawing the test pattern (the program's
// start-up attaches them drawing the simulated world instead:
// install_default_world_cameras), and returns them in attach order. Throws
// std::invalid_argument when one of them is attached already.
std::vector<std::shared_ptr<attached_device>> install_default_cameras();

}  // namespace kelvora::simulator::cameras
