#pragma once

// The z-controller core: the set point's force unit mode and the z feedback
// output, each one blocking call on the caller's thread. While the
// controller is not connected the getter gives 0 and the setters do nothing.
// The worker and the signal are kept for the module's shape; nothing uses
// them.

#include <cstdint>
#include <memory>

#include "kvostd/app_framework/core_module_base.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {

class com_core;
class zcontroller_core_impl;

class zcontroller_core final : public app_framework::core_module_base<zcontroller_core> {
public:
    using signal_type = tolvo::sigslot_unorderedslots::signal<void()>;

    explicit zcontroller_core(com_core& com);
    ~zcontroller_core() override;

    std::int32_t setpoint_force_unit_mode();
    void setpoint_force_unit_mode(std::int32_t mode);
    void z_feedback_output(std::int32_t value);

    signal_type& signals_pi();

private:
    std::unique_ptr<zcontroller_core_impl> impl_;
    signal_type& signals_;
};

}  // namespace kelvora::kvostd::core
