#pragma once

// The illumination core hands out devices over the controller's one
// illumination; each call makes a new device. A device must not outlive the
// COM core.

#include <memory>

#include "kvostd/app_framework/core_module_base.h"

namespace kelvora::kvostd::illumination {
class device;
}

namespace kelvora::kvostd::core {

class com_core;

class illumination_core final : public app_framework::core_module_base<illumination_core> {
public:
    explicit illumination_core(com_core& com);
    ~illumination_core() override;

    std::shared_ptr<illumination::device> device();

private:
    com_core& com_core_;
};

}  // namespace kelvora::kvostd::core
