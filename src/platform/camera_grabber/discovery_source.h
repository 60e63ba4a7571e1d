#pragma once

// Where camera discovery learns which video-input devices exist and when one
// comes or goes. The simulated camera table is one source; a source over the
// system's video devices is another.
//
// `enumerate` lists the devices present right now, in enumeration order;
// discovery describes each through its moniker.
// `wait_for_change` blocks until some device arrived or left and gives its
// device path (the caller compares enumerations to tell which), or gives
// nothing once `stop` has been called; changes that happen while nobody
// waits are kept and given to the next waits in order. `stop` may be called
// from any thread and ends a pending wait at once.
//
// A source that needs a system watch sets it up in two steps, on the thread
// that will wait: `open_watch` creates the watch handle and `add_watch` points
// it at the devices. Each answers false when it fails (after logging why);
// a source that needs no set-up keeps the defaults.

#include <optional>
#include <string>
#include <vector>

#include "platform/camera_grabber/video_input_moniker.h"

namespace kelvora::platform::camera_grabber {

// One device of an enumeration: the number the system gives it (the
// position in the enumeration, or the node number of a system video node),
// which is also the number a video capture opens, and its moniker.
struct enumerated_video_input {
    int index = -1;
    video_input_moniker moniker;
};

class discovery_source {
public:
    virtual ~discovery_source() = default;
    virtual std::vector<enumerated_video_input> enumerate() = 0;
    virtual bool open_watch() { return true; }
    virtual bool add_watch() { return true; }
    virtual std::optional<std::string> wait_for_change() = 0;
    virtual void stop() = 0;
};

}  // namespace kelvora::platform::camera_grabber
