#pragma once

// The medium the cantilever works in. A value outside the three media is
// kept as it is; density, viscosity and the controller's environment treat
// it as "no known medium" (0).

#include <cstdint>

namespace kelvora::kvostd::util {

enum class measurement_medium : std::int32_t { air = 0, liquid = 1, vacuum = 2 };

}  // namespace kelvora::kvostd::util
