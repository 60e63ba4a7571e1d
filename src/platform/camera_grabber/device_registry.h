#pragma once

// The video-input devices attached to this process, in attach order (which
// is their enumeration index): what the grabber opens, the video-capture seam
// opens by index, and camera discovery watches.
//
// Whoever attaches devices (at start-up, the instrument's wiring) installs
// its registry here; the registry must stay valid until it is removed or
// replaced. Without one no device is attached, and camera discovery watches
// the system's video devices instead.
//
// Process-wide; install and lookup are thread-safe.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/camera_grabber/attached_device.h"
#include "platform/camera_grabber/discovery_source.h"

namespace kelvora::platform::camera_grabber {

class device_registry {
public:
    virtual ~device_registry() = default;

    virtual std::vector<std::shared_ptr<attached_device>> devices() const = 0;
    virtual std::shared_ptr<attached_device> find(std::string_view device_path) const = 0;  // null when absent
    virtual std::shared_ptr<attached_device> at(std::size_t index) const = 0;               // null when absent
    // A source that hears of every attach and detach from its creation on.
    virtual std::unique_ptr<discovery_source> open_discovery_source() = 0;
};

// Null removes the installed registry.
void install_device_registry(device_registry* registry);
// Removes `registry` only if it is the one installed.
void remove_device_registry(const device_registry* registry);
device_registry* installed_device_registry();

}  // namespace kelvora::platform::camera_grabber
