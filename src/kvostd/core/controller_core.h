#pragma once

// The controller core: the idle mode of the controller's DAC1 output, set on
// the caller's thread, blocking until the controller has answered.

#include <cstdint>

#include "kvostd/app_framework/core_module_base.h"

namespace kelvora::kvostd::controller {
class controller_accessor;
}

namespace kelvora::kvostd::core {

class com_core;

class controller_core final : public app_framework::core_module_base<controller_core> {
public:
    explicit controller_core(com_core& com);
    ~controller_core() override;

    void idle_dac1_mode(std::int32_t mode);

private:
    controller::controller_accessor& controller_;
};

}  // namespace kelvora::kvostd::core
