#pragma once

// The handle through which the video stream and its controls use a camera
// property. Copies share the property. An empty handle is allowed everywhere:
// it answers false, 0 or an empty connection and otherwise does nothing.

#include <functional>
#include <memory>

#include "kvostd/camera/property/property_base.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::camera {

class camera_property {
public:
    camera_property() = default;
    explicit camera_property(std::shared_ptr<property::property_base> property);

    explicit operator bool() const { return static_cast<bool>(property_); }

    bool available() const;
    void auto_mode(bool enabled) const;
    void value(double value) const;
    // The last value asked for, not the device's.
    double value() const;
    void stop() const;
    void move_in() const;
    void move_out() const;
    tolvo::sigslot_connection connect_value_changed(property::property_base::value_function function) const;

    // The property itself, null when empty.
    const std::shared_ptr<property::property_base>& get() const { return property_; }

private:
    std::shared_ptr<property::property_base> property_;
};

}  // namespace kelvora::kvostd::camera
