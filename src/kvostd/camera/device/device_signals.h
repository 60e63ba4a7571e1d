#pragma once

// The signals of a camera device, as the device hands them out.

#include "kvostd/camera/event_reason.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::camera::device {

// The device's state changes (opening, opened, disconnected, ...).
using event_signal = tolvo::sigslot_unorderedslots::signal<void(const event_reason&)>;
// A new frame is in the device's last frame.
using frame_signal = tolvo::sigslot_unorderedslots::signal<void()>;
// The lens list or the current lens changed.
using lens_changed_signal = tolvo::sigslot_unorderedslots::signal<void()>;

struct device_signals {
    event_signal* events = nullptr;
    frame_signal* new_frame = nullptr;
    lens_changed_signal* lens_changed = nullptr;
};

}  // namespace kelvora::kvostd::camera::device
