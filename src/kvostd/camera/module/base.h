#pragma once

// A camera module: one optical unit of the instrument as the operator sees
// it (the overview camera, the inverted microscope's camera, the camera head
// with its top and side cameras and their focus motor, or any other camera).
// It creates and owns the camera devices of its unit, hands them their
// cameras, connects and disconnects them as discovery reports the cameras,
// and answers which device plays which role.
//
// The camera core is the only creator and owner: it assigns each module its
// group, forwards discovery events and the capture tick, and calls `release`
// last. Workflows and views ask for devices through a `camera_module` handle.
//
// Modules take no lock of their own: the device operations they call take
// the device's lock or post to the device's worker.

#include <string>
#include <vector>

#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/camera_device_category.h"
#include "kvostd/camera/camera_info.h"
#include "kvostd/camera/camera_module_category.h"
#include "kvostd/camera/camera_module_group.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::camera::module {

class base : util::non_copyable {
public:
    base();
    virtual ~base();

    // Every device of the module is open.
    bool is_open() const { return do_is_open(); }
    // Hands the devices the group's cameras; each initialises on its worker.
    void assign(const camera_module_group& group) { do_assign(group); }
    // Shuts the devices down; the last operation on a module.
    void release() { do_release(); }
    void frame_tick(unsigned rate) { do_frame_tick(rate); }
    const std::string& name() const { return do_name(); }
    camera_module_category category() const { return do_category(); }
    // The device of that role; throws std::runtime_error for a role the
    // module does not have.
    camera_device camera(camera_device_category category) const { return do_camera(category); }
    camera_device main_camera() const { return do_main_camera(); }
    // The description of every device, in device order.
    std::vector<camera_info> cameras() const { return do_cameras(); }
    // Discovery reported the camera present (removed): connect (disconnect)
    // the device it belongs to.
    void connect(const camera_info& info) { do_connect(info); }
    void disconnect(const camera_info& info) { do_disconnect(info); }

protected:
    virtual bool do_is_open() const = 0;
    virtual void do_assign(const camera_module_group& group) = 0;
    virtual void do_release() = 0;
    virtual void do_frame_tick(unsigned rate) = 0;
    virtual const std::string& do_name() const = 0;
    virtual camera_module_category do_category() const = 0;
    virtual camera_device do_camera(camera_device_category category) const = 0;
    virtual camera_device do_main_camera() const = 0;
    virtual std::vector<camera_info> do_cameras() const = 0;
    virtual void do_connect(const camera_info& info) = 0;
    virtual void do_disconnect(const camera_info& info) = 0;
};

}  // namespace kelvora::kvostd::camera::module
