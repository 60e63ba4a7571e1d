#pragma once

// "vexa vizo head": the camera head, a top and a side camera whose focus is
// driven by one focus module. The focus module's serial is the common part
// of the two cameras' serial texts (their names without the last
// character), so the module opens the focus motor by that name.
//
// The focus motor is opened before the cameras are initialised, and again
// whenever both cameras are connected: up to three attempts while it is not
// connected, each closing the motor again if it failed, with 100 ms (on the
// program's time line) after each. An attempt itself waits up to about nine
// seconds for the focus module to appear.
//
// Both devices hold the motor's address for their focus property, so the
// members are declared motor first: the devices go before the motor they
// point to. A device handle kept after the module is gone must not be asked
// for its focus.

#include <memory>
#include <string>

#include "kvostd/camera/device/vexa_vizo_side.h"
#include "kvostd/camera/device/vexa_vizo_top.h"
#include "kvostd/camera/module/base.h"
#include "kvostd/camera/property/focus_vexa_vizo_head_impl.h"

namespace kelvora::kvostd::camera::module {

class vexa_vizo_head final : public base {
public:
    vexa_vizo_head(const camera_info& top, const camera_info& side);
    ~vexa_vizo_head() override;

protected:
    bool do_is_open() const override;
    // Initialises the cameras only once the focus motor is open; without it,
    // nothing happens. Throws std::invalid_argument "do_assign() camera group
    // too small" for fewer than two cameras.
    void do_assign(const camera_module_group& group) override;
    // Shuts both devices down and keeps them.
    void do_release() override;
    void do_frame_tick(unsigned rate) override;
    const std::string& do_name() const override;
    camera_module_category do_category() const override;
    camera_device do_camera(camera_device_category category) const override;
    camera_device do_main_camera() const override;
    std::vector<camera_info> do_cameras() const override;
    // Throws std::runtime_error "ERROR vexa_vizo_head do_connect failed to
    // reinit focus <top camera>" when both cameras are connected and the
    // motor cannot be opened; the cameras stay connected.
    void do_connect(const camera_info& info) override;
    // Closes the motor, then disconnects the camera of that path.
    void do_disconnect(const camera_info& info) override;

private:
    // Whether the motor is connected afterwards.
    bool reinit_focus(const std::string& camera_name);
    void close_focus();

    property::focus_vexa_vizo_head_impl focus_;
    const std::shared_ptr<device::vexa_vizo_top> top_;
    const std::shared_ptr<device::vexa_vizo_side> side_;
};

}  // namespace kelvora::kvostd::camera::module
