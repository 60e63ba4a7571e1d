#pragma once

// "vexa vizo head": the camera head, a top and a side camera whose focus is
// driven by one focus module. The focus module's serial is the common part
// of the two cameras' serial texts (their names without the last
// character), so the module opens the focus motor by that name.
//
// The focus motor is opened when the cameras are assigned, and again
// whenever both cameras are connected: up to three attempts while it is not
// connected, each closing the motor again if it failed, with 100 ms (on the
// program's time line) after each. An attempt itself waits up to about nine
// seconds for the focus module to appear, so the attempts run on the
// module's own focus worker and never on the caller's thread: `assign`
// initialises the cameras at once, with or without the motor. A missing
// focus module is logged at error after the first failed attempt; the head
// goes on without focus.
// Closing the motor stops any attempt at its next listing and waits for the
// worker, so that the motor is closed before the camera that went.
//
// Both devices hold the motor weakly for their focus property: a device
// handle kept after the module is gone finds the motor gone, and its focus
// then does nothing.

#include <atomic>
#include <memory>
#include <string>

#include "kvostd/camera/device/vexa_vizo_side.h"
#include "kvostd/camera/device/vexa_vizo_top.h"
#include "kvostd/camera/module/base.h"
#include "kvostd/camera/property/focus_vexa_vizo_head_impl.h"
#include "kvostd/mt/active_thread_object.h"

namespace kelvora::kvostd::camera::module {

class vexa_vizo_head final : public base {
public:
    vexa_vizo_head(const camera_info& top, const camera_info& side);
    ~vexa_vizo_head() override;

protected:
    bool do_is_open() const override;
    // Initialises the cameras and opens the focus motor on the focus worker.
    // Throws std::invalid_argument "do_assign() camera group too small" for
    // fewer than two cameras.
    void do_assign(const camera_module_group& group) override;
    // Shuts both devices down and keeps them.
    void do_release() override;
    void do_frame_tick(unsigned rate) override;
    const std::string& do_name() const override;
    camera_module_category do_category() const override;
    camera_device do_camera(camera_device_category category) const override;
    camera_device do_main_camera() const override;
    std::vector<camera_info> do_cameras() const override;
    // With both cameras connected and the motor not, opens it on the focus
    // worker; when that fails, "ERROR vexa_vizo_head do_connect failed to
    // reinit focus <top camera>" is logged there and the cameras stay
    // connected.
    void do_connect(const camera_info& info) override;
    // Closes the motor, then disconnects the camera of that path.
    void do_disconnect(const camera_info& info) override;

private:
    // Posts the attempts to the focus worker.
    void open_focus_later(const std::string& camera_name);
    // On the focus worker. Whether the motor is connected afterwards.
    bool reinit_focus(const std::string& camera_name);
    // Stops the attempts and closes the motor on the focus worker, waiting for it.
    void close_focus_now();
    void close_focus();

    const std::shared_ptr<property::focus_vexa_vizo_head_impl> focus_;
    const std::shared_ptr<device::vexa_vizo_top> top_;
    const std::shared_ptr<device::vexa_vizo_side> side_;
    std::atomic<bool> focus_stop_{false};
    // Last: joined before the motor and the devices its tasks use go.
    mt::active_thread_object focus_worker_;
};

}  // namespace kelvora::kvostd::camera::module
