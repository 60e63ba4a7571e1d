#pragma once

#include <cstdint>

namespace kelvora::kvostd::camera {

// The state of a discovered camera, and the reason code of a camera device's
// events. Discovery sets only the first three.
enum class event_reason : std::int32_t {
    unknown = 0,       // nothing known yet
    connected = 1,     // present, or just plugged in
    disconnected = 2,  // its description could not be read, or just pulled out; a device stops streaming
    closed = 3,        // a device was closed
    opening = 4,       // a device starts connecting or opening
    opened = 5,        // a device is open and streams live
    open_failed = 6,   // a device could not be opened after initialisation
};

}  // namespace kelvora::kvostd::camera
