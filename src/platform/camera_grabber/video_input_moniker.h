#pragma once

// One entry of the system's enumeration of video-input devices, as discovery
// describes it: a moniker that may be bound to the device's property bag,
// which reads named wide texts ("FriendlyName", "DevicePath").
//
// Binding fails (null) when the device cannot be reached any more; a read
// fails (nothing) when the device has no such text or cannot give it. Each
// source of devices (the simulated camera table, the system's video nodes)
// makes its monikers from two functions, so that discovery describes every
// camera by one rule whatever source it came from.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvora::platform::camera_grabber {

class property_bag {
public:
    using reader = std::function<std::optional<std::wstring>(std::wstring_view property)>;

    explicit property_bag(reader read) : read_(std::move(read)) {}

    std::optional<std::wstring> read(std::wstring_view property) const { return read_(property); }

private:
    reader read_;
};

class video_input_moniker {
public:
    using binder = std::function<std::shared_ptr<property_bag>()>;

    explicit video_input_moniker(binder bind) : bind_(std::move(bind)) {}

    std::shared_ptr<property_bag> bind_property_bag() const { return bind_(); }

private:
    binder bind_;
};

}  // namespace kelvora::platform::camera_grabber
