/*
 * Declares a single-camera module that defines only its construction, name and category, and
 * inherits device handling, ticks and connection events from maker_camera_module.
 */
#pragma once

#include "kvostd/camera/module/single_device_module.h"

namespace kelvora::kvostd::camera::module {

// "Vexa ViZo UMV camera": one device::vexa_vizo_umv.
class vexa_vizo_umv final : public maker_camera_module {
public:
    explicit vexa_vizo_umv(const camera_info& info);
    ~vexa_vizo_umv() override;

protected:
    const std::string& do_name() const override;
    camera_module_category do_category() const override;
};

}  // namespace kelvora::kvostd::camera::module
