/*
 * Declares a vizo_base camera whose focus comes from a motor it is given instead of from its
 * driver.
 */
#pragma once

#include <memory>

#include "kvostd/camera/device/vizo_base.h"
#include "kvostd/camera/property/focus_vexa_vizo_head.h"
#include "kvostd/camera/property/focus_vexa_vizo_head_impl.h"

namespace kelvora::kvostd::camera::device {

class vexa_vizo_side final : public vizo_base {
public:
    // Takes the motor as a weak pointer, so passing it in adds no owner.
    vexa_vizo_side(const camera_info& info, std::weak_ptr<property::focus_vexa_vizo_head_impl> motor);
    ~vexa_vizo_side() override;

protected:
    // The head module's focus motor, not the driver's.
    camera_property do_focus() override;

private:
    std::shared_ptr<property::focus_vexa_vizo_head> focus_;
};

}  // namespace kelvora::kvostd::camera::device
