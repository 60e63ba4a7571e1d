#pragma once

// Types shared by the positioning core and its callers.

#include <cstdint>

namespace kelvora::kvostd::core::positioning_core_common {

enum class dim : std::int32_t {
    x = 0,
    y = 1,
};

enum class actuator_type : std::int32_t {
    scanner = 0,  // the piezo scanner
    stage = 1,    // the motor stage
};

enum class state : std::int32_t {
    idle = 0,
    moving = 1,
    failed = 2,
};

}  // namespace kelvora::kvostd::core::positioning_core_common
