#pragma once

#include <memory>
#include <vector>

#include "kvostd/camera/camera_lens_config.h"
#include "kvostd/camera/device/vizo_base.h"

namespace kelvora::kvostd::camera::device {

class vexa_vizo_overview final : public vizo_base {
public:
    explicit vexa_vizo_overview(const camera_info& info);
    ~vexa_vizo_overview() override;

    // Its three lenses, in this order, the 8 mm one current.
    static const std::vector<camera_lens_config>& built_in_lenses();

protected:
    bool do_supports_lens_correction() override;
};

}  // namespace kelvora::kvostd::camera::device
