#pragma once

// Types shared by the automated spectroscopy workflow, its measurement
// definition and their callers.

#include <cstdint>

namespace kelvora::kvostd::workflow::automated_spec_workflow_common {

// How the grid lengths of the measurement definition are checked: against
// the scanner's reach while an instrument is attached, not at all while the
// application only analyses offline.
enum class property_validation : std::int32_t {
    limited = 0,
    unlimited = 1,
};

}  // namespace kelvora::kvostd::workflow::automated_spec_workflow_common
