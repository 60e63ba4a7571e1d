#pragma once

// A video-input device attached to this process, as the grabber and the
// video-capture seam see it: its names, serial number, device path, frame
// source, video formats and VCD property tree. Whoever attaches devices keeps
// them in a device registry (device_registry.h).
//
// Besides its description, a device carries the scripts of a test: opens
// that fail or throw, startLive, stopLive and closeDev calls that refuse, and
// moniker bindings and property reads that fail.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kvostd/util/non_copyable.h"
#include "platform/camera_grabber/frame_source.h"
#include "platform/camera_grabber/vcd_properties.h"

namespace kelvora::platform::camera_grabber {

struct device_description {
    std::wstring friendly_name;
    std::wstring unique_name;
    // What the device item reports as its serial number; nothing when it
    // reports none. Independent of the names, as on real devices.
    std::optional<std::int64_t> serial_number;
    std::string device_path;  // UTF-8
    // Video-format texts; a grabber opens the device with the first one.
    std::vector<std::string> formats;
    std::vector<vcd_element_definition> vcd_elements;
};

enum class open_outcome {
    succeed,
    fail,                 // the open answers false
    throw_std_exception,  // std::runtime_error "simulated open failure"
    throw_other,          // an object that is no std::exception
};

// Thrown for open_outcome::throw_other.
struct simulated_open_fault {};

class attached_device : kvostd::util::non_copyable {
public:
    attached_device(device_description description, std::shared_ptr<frame_source> source);

    const device_description& description() const { return description_; }
    frame_source& source() const { return *source_; }
    vcd_property_set& vcd() { return vcd_; }
    bool is_attached() const { return attached_.load(); }

    // Scripts of a test.
    // The next opens of this device, one outcome each; later ones succeed.
    void script_opens(std::vector<open_outcome> outcomes);
    // The next `times` calls of startLive (stopLive, closeDev) answer false
    // and change nothing.
    void refuse_start_live(int times);
    void refuse_stop_live(int times);
    void refuse_close(int times);
    void fail_bind_property_bag(bool fail);
    // `property` is "FriendlyName" or "DevicePath".
    void fail_property_read(std::wstring_view property, bool fail);

    // What the stand-ins ask of the scripts; each call takes one.
    open_outcome take_open_outcome();
    bool take_start_live_refusal();
    bool take_stop_live_refusal();
    bool take_close_refusal();
    bool bind_fails() const { return fail_bind_.load(); }
    bool read_fails(std::wstring_view property) const;

    // Frame delivery holds this shared while it runs a frame callback;
    // detaching takes it exclusively once the device is marked detached.
    std::shared_mutex& frame_gate() { return frame_gate_; }

    // Called by the registry when the device leaves: its frames stop, and
    // this returns once a frame callback running on it has ended.
    void mark_detached();

private:
    const device_description description_;
    const std::shared_ptr<frame_source> source_;
    vcd_property_set vcd_;
    std::atomic<bool> attached_{true};
    std::shared_mutex frame_gate_;

    mutable std::mutex script_mutex_;
    std::deque<open_outcome> open_outcomes_;
    int start_live_refusals_ = 0;
    int stop_live_refusals_ = 0;
    int close_refusals_ = 0;
    std::atomic<bool> fail_bind_{false};
    std::atomic<bool> fail_friendly_name_{false};
    std::atomic<bool> fail_device_path_{false};
};

}  // namespace kelvora::platform::camera_grabber
