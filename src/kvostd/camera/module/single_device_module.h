#pragma once

// The modules of one camera device: the overview and UMV cameras and any
// other camera. `single_device_module` holds the device and answers what all
// three answer alike; `maker_camera_module` adds what the maker's two
// single cameras do alike (the generic module does it its own way).
//
// `release` drops the device. Views may still ask a module for its device
// while the camera core releases it, so the pointer is swapped atomically:
// they get the device or, once it is gone, an empty handle. After `release`
// every operation finds no device and does nothing.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kvostd/camera/device/base.h"
#include "kvostd/camera/module/base.h"

namespace kelvora::kvostd::camera::module {

class single_device_module : public base {
protected:
    single_device_module() = default;
    ~single_device_module() override;

    // Null after `release`.
    std::shared_ptr<device::base> device() const { return device_.load(); }
    // Once, from the derived constructor, so that the device is made after
    // the module's base.
    void set_device(std::shared_ptr<device::base> device) { device_.store(std::move(device)); }
    // The device's path is `info`'s.
    static bool is_path_of(const device::base& device, const camera_info& info);

    bool do_is_open() const override;
    // Throws std::invalid_argument "do_assign() camera group too small" for a
    // group without a camera.
    void do_assign(const camera_module_group& group) override;
    void do_release() override;
    camera_device do_main_camera() const override;
    std::vector<camera_info> do_cameras() const override;

private:
    std::atomic<std::shared_ptr<device::base>> device_;
};

class maker_camera_module : public single_device_module {
protected:
    // `class_name` begins the text of a role the module does not have.
    explicit maker_camera_module(std::string class_name) : class_name_(std::move(class_name)) {}

    // Only while the device streams.
    void do_frame_tick(unsigned rate) override;
    camera_device do_camera(camera_device_category category) const override;
    // Only for the device's own path: the new index, then the connection.
    void do_connect(const camera_info& info) override;
    void do_disconnect(const camera_info& info) override;

private:
    const std::string class_name_;
};

}  // namespace kelvora::kvostd::camera::module
