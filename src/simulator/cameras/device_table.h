#pragma once

// The simulated video-input devices attached to this process, in attach
// order (which is their enumeration index). The table is the process's device
// registry from its first use on: the grabber opens its devices, discovery
// enumerates them through their monikers and is told of every attach and
// detach, and the video-capture seam opens them by index.
//
// Process-wide and thread-safe. Detaching a device removes it from the
// table and invalidates it for every grabber and capture that has it open:
// their frames stop, and `detach` returns only after a frame callback that
// was running on it has ended (so it must not be called from inside one).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/camera_grabber/attached_device.h"
#include "platform/camera_grabber/device_registry.h"
#include "platform/camera_grabber/discovery_source.h"
#include "platform/camera_grabber/video_input_moniker.h"

namespace kelvora::simulator::cameras {

namespace camera_grabber = platform::camera_grabber;

using platform::camera_grabber::attached_device;
using platform::camera_grabber::device_description;
using platform::camera_grabber::frame_source;
using platform::camera_grabber::open_outcome;

class device_table final : public platform::camera_grabber::device_registry {
public:
    static device_table& instance();
    ~device_table() override;

    // Throws std::invalid_argument for an empty or already attached device
    // path, a format text the grabber would not understand, a name that
    // cannot be written as UTF-8, or no frame source.
    std::shared_ptr<attached_device> attach(device_description description, std::shared_ptr<frame_source> source);
    // False when no device has that path.
    bool detach(const std::string& device_path);
    void detach_all();

    std::vector<std::shared_ptr<attached_device>> devices() const override;
    std::shared_ptr<attached_device> find(std::string_view device_path) const override;
    std::shared_ptr<attached_device> at(std::size_t index) const override;
    // The attached devices' monikers, in enumeration order. A bag reads
    // "FriendlyName" and "DevicePath" as wide texts, and nothing else or a
    // read scripted to fail. Binding fails when scripted so, and once the
    // device has been detached.
    std::vector<platform::camera_grabber::video_input_moniker> monikers() const;

    // A discovery source over this table. It shares the table's list, so a
    // source that outlives the table (a discovery worker ended after it at
    // exit) still stops and unregisters safely.
    std::unique_ptr<platform::camera_grabber::discovery_source> open_discovery_source() override;

    struct change_queue;
    struct shared_list;

private:
    device_table();

    std::shared_ptr<shared_list> list_;
};

}  // namespace kelvora::simulator::cameras
