/*
 * Makes the overview camera's device and supplies the module's name and category. Ticks,
 * connection events and release are handled by the base classes, which reach the device through
 * the slot filled in the constructor.
 */
#include "kvostd/camera/module/vexa_vizo_overview.h"

#include <memory>
#include <string>

#include "kvostd/camera/device/vexa_vizo_overview.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::module {

namespace {

const std::string vexa_vizo_overview_module_logger = "camera::module::vexa_vizo_overview";

}  // namespace

vexa_vizo_overview::vexa_vizo_overview(const camera_info& info) : maker_camera_module("vexa_vizo_overview") {
    // The base classes are complete by now, so the slot exists before the device is stored in it.
    set_device(device::base::make<device::vexa_vizo_overview>(info));
    util::log(util::log_level::debug, vexa_vizo_overview_module_logger, "vexa_vizo_overview()");
}

vexa_vizo_overview::~vexa_vizo_overview() {
    util::log(util::log_level::debug, vexa_vizo_overview_module_logger, "~vexa_vizo_overview()");
}

const std::string& vexa_vizo_overview::do_name() const {
    // Static because the caller gets a reference, which must outlive this call.
    static const std::string name = "Vexa ViZo overview camera";
    return name;
}

camera_module_category vexa_vizo_overview::do_category() const {
    return camera_module_category::vexa_vizo_overview;
}

}  // namespace kelvora::kvostd::camera::module
