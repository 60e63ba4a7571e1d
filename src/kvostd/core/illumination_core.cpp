/*
 * Wraps the COM core's illumination in a new device for each call and keeps no hold on the devices
 * it hands out.
 */
#include "kvostd/core/illumination_core.h"

#include "kvostd/core/com_core.h"
#include "kvostd/illumination/device.h"

namespace kelvora::kvostd::core {

illumination_core::illumination_core(com_core& com) : core_module_base("illumination_core"), com_core_(com) {}

illumination_core::~illumination_core() = default;

std::shared_ptr<illumination::device> illumination_core::device() {
    return std::make_shared<illumination::device>(&com_core_.illumination());
}

}  // namespace kelvora::kvostd::core
