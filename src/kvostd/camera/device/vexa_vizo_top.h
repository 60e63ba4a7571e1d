#pragma once

#include <memory>

#include "kvostd/camera/device/vizo_base.h"
#include "kvostd/camera/property/focus_vexa_vizo_head.h"
#include "kvostd/camera/property/focus_vexa_vizo_head_impl.h"

namespace kelvora::kvostd::camera::device {

// The formats of both head cameras, top and side: one sensor model.
const video_format_table& vexa_vizo_head_formats();

class vexa_vizo_top final : public vizo_base {
public:
    vexa_vizo_top(const camera_info& info, std::weak_ptr<property::focus_vexa_vizo_head_impl> motor);
    ~vexa_vizo_top() override;

protected:
    // The head module's focus motor, not the driver's.
    camera_property do_focus() override;

private:
    std::shared_ptr<property::focus_vexa_vizo_head> focus_;
};

}  // namespace kelvora::kvostd::camera::device
