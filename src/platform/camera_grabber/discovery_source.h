#pragma once

// Where camera discovery learns which video-input devices exist and when one
// comes or goes. The simulated camera table is one source; a source over the
// system's video devices is another.
//
// `enumerate` lists the devices present right now, in enumeration order.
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

namespace kelvora::platform::camera_grabber {

enum class discovered_state {
    connected,     // both texts of the device could be read
    disconnected,  // a text could not be read
};

struct discovered_device {
    int index = -1;
    std::string name;         // UTF-8; "unknown" when the device could not be described at all
    std::string device_path;  // UTF-8; "unknown" likewise
    discovered_state state = discovered_state::disconnected;
    friend bool operator==(const discovered_device&, const discovered_device&) = default;
};

class discovery_source {
public:
    virtual ~discovery_source() = default;
    virtual std::vector<discovered_device> enumerate() = 0;
    virtual bool open_watch() { return true; }
    virtual bool add_watch() { return true; }
    virtual std::optional<std::string> wait_for_change() = 0;
    virtual void stop() = 0;
};

}  // namespace kelvora::platform::camera_grabber
