#pragma once

#include <cstdint>

#include "kvostd/approach/approach_accessor.h"

namespace kelvora::kvostd::core {

// The controller's approach settings and the z-controller's set point, in
// the controller's own units; the core passes them through.
struct approach_parameters {
    std::int32_t approach_mode = 0;
    std::int32_t motor_source = 0;
    double step_by_step_slope = 0.0;
    double step_by_step_speed = 0.0;
    std::int32_t max_steps = 0;
    double approach_position = 0.0;
    double approach_speed = 0.0;
    bool auto_start_imaging = false;
    std::int32_t withdraw_steps = 0;
    double setpoint = 0.0;
};

struct approach_core_common {
    enum class state : std::int32_t { idle = 0, busy = 1 };
    using reason = approach::approach_accessor::stop_event_reason;
    using done_signature = void(reason);
    using state_signature = void(state);
};

}  // namespace kelvora::kvostd::core
