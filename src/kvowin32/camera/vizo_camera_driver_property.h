#pragma once

// Gain, exposure or focus of a camera opened through the camera library's
// grabber, read and written through the VCD property items of the open
// device: the value element's range interface, the auto element's switch
// and the one-push element's button.
//
// Every operation looks its element up afresh and releases it after the one
// call; an element or interface the camera lacks is not a failure: queries
// answer false or 0 and writes are skipped. A device call that fails throws
// its negative result code itself, as a std::int32_t (callers catch (...)).
//
// The driver rebinds the property to the items of each newly opened device
// and marks it bound while the camera streams; unbound, every query answers
// false or 0 (`has_value` and `idle` true) and nothing reaches the items.
//
// `move` ramps the value up (in) or down (out) on a task of its own, one
// write per 200 ms tick, until it is stopped (see ramp.h); the ramp reads the
// device only when it starts. A failure inside a ramp ends it and is thrown
// by the next `move`. `move` is called from one thread at a time; the other
// operations may run meanwhile on other threads.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "kvostd/camera/property/property_base.h"
#include "kvostd/camera/property/ramp.h"
#include "platform/camera_grabber/guid.h"
#include "platform/camera_grabber/vcd_properties.h"

namespace kelvora::kvowin32::camera {

class vizo_camera_driver_property final : public kvostd::camera::property::property_base {
public:
    using vcd_items = std::shared_ptr<platform::camera_grabber::vcd_property_items>;

    // `property_id` is one of the VCD properties of gain, exposure and focus.
    vizo_camera_driver_property(std::string name, platform::camera_grabber::guid property_id);
    // Ends a running ramp at its next check.
    ~vizo_camera_driver_property() override;

    // The items of the device now open; null for none.
    void rebind(vcd_items items);
    void set_bound(bool bound);

    bool available() override;
    bool auto_available() override;
    void set_auto(bool enabled) override;
    bool auto_enabled() override;
    bool auto_mode_available() override;
    bool auto_mode() override;
    bool one_push_available() override;

protected:
    // Truncated toward zero; values beyond the 32-bit range are clamped to
    // it, and NaN is refused like a device would, with E_INVALIDARG.
    void do_value(double value) override;

public:
    double device_value() override;
    double default_value() override;
    double min_value() override;
    double max_value() override;
    double step() override;
    bool has_value() override;
    bool idle() override;
    void auto_mode(bool enabled) override;
    void one_push() override;
    void move(kvostd::camera::property::motion direction) override;

private:
    template <class Interface>
    std::shared_ptr<Interface> find(const platform::camera_grabber::guid& element,
                                    const platform::camera_grabber::guid& interface_id) const;
    std::shared_ptr<platform::camera_grabber::vcd_range_interface> value_range() const;
    std::shared_ptr<platform::camera_grabber::vcd_switch_interface> auto_switch() const;
    double range_read(std::int32_t (platform::camera_grabber::vcd_range_interface::*read)(std::int32_t&) const) const;

    void stop_ramp();
    void run_ramp(bool up);

    const platform::camera_grabber::guid property_id_;
    // Replaced by the driver while a ramp may read it.
    mutable std::mutex items_mutex_;
    vcd_items items_;
    std::atomic<bool> bound_{false};
    kvostd::camera::property::ramp_stop stop_;
    std::future<void> ramp_;
};

}  // namespace kelvora::kvowin32::camera
