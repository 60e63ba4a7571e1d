#pragma once

// The simulated video-input devices attached to this process, in attach
// order (which is their enumeration index), each with its names, serial
// number, device path, frame source, video formats and VCD property tree.
// The grabber opens them, discovery enumerates them through their monikers
// and is told of every attach and detach, and the video-capture seam opens
// them by index.
//
// Process-wide and thread-safe. Detaching a device removes it from the
// table and invalidates it for every grabber and capture that has it open:
// their frames stop, and `detach` returns only after a frame callback that
// was running on it has ended (so it must not be called from inside one).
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
#include "platform/camera_grabber/discovery_source.h"
#include "platform/camera_grabber/frame_source.h"
#include "platform/camera_grabber/vcd_properties.h"
#include "platform/camera_grabber/video_input_moniker.h"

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

private:
    friend class device_table;
    void mark_detached();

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

class device_table {
public:
    static device_table& instance();

    // Throws std::invalid_argument for an empty or already attached device
    // path, a format text the grabber would not understand, a name that
    // cannot be written as UTF-8, or no frame source.
    std::shared_ptr<attached_device> attach(device_description description, std::shared_ptr<frame_source> source);
    // False when no device has that path.
    bool detach(const std::string& device_path);
    void detach_all();

    std::vector<std::shared_ptr<attached_device>> devices() const;
    std::shared_ptr<attached_device> find(std::string_view device_path) const;  // null when absent
    std::shared_ptr<attached_device> at(std::size_t index) const;               // null when absent
    // The attached devices' monikers, in enumeration order. A bag reads
    // "FriendlyName" and "DevicePath" as wide texts, and nothing else or a
    // read scripted to fail. Binding fails when scripted so, and once the
    // device has been detached.
    std::vector<video_input_moniker> monikers() const;

    // A discovery source over this table: it hears of every attach and
    // detach from its creation on, and enumerates the devices' monikers at
    // their positions.
    std::unique_ptr<discovery_source> open_discovery_source();

    struct change_queue;

private:
    device_table() = default;
    void unregister(const change_queue* queue);
    friend class table_discovery_source;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<attached_device>> devices_;
    std::vector<std::shared_ptr<change_queue>> listeners_;
};

}  // namespace kelvora::platform::camera_grabber
