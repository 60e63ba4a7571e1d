/*
 * Binds a UMV device to the shared single-camera behaviour and tells callers which kind of module
 * it is. The constructor fills the device slot that the inherited operations read.
 */
#include "kvostd/camera/module/vexa_vizo_umv.h"

#include <memory>
#include <string>

#include "kvostd/camera/device/vexa_vizo_umv.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::module {

namespace {

const std::string vexa_vizo_umv_module_logger = "camera::module::vexa_vizo_umv";

}  // namespace

// The text given to the base class appears in the exception for an unsupported device category.
vexa_vizo_umv::vexa_vizo_umv(const camera_info& info) : maker_camera_module("vexa_vizo_umv") {
    set_device(device::base::make<device::vexa_vizo_umv>(info));
    util::log(util::log_level::debug, vexa_vizo_umv_module_logger, "vexa_vizo_umv()");
}

vexa_vizo_umv::~vexa_vizo_umv() {
    util::log(util::log_level::debug, vexa_vizo_umv_module_logger, "~vexa_vizo_umv()");
}

const std::string& vexa_vizo_umv::do_name() const {
    static const std::string name = "Vexa ViZo UMV camera";
    return name;
}

camera_module_category vexa_vizo_umv::do_category() const {
    // Names the module's kind; do_camera compares against the device's own category instead.
    return camera_module_category::vexa_vizo_umv;
}

}  // namespace kelvora::kvostd::camera::module
