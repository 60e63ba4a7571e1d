#pragma once

// Types shared by the automated spectroscopy workflow, its measurement
// definition and their callers.

#include <cstdint>

#include "kvostd/core/element_tag_key.h"
#include "kvostd/core/system_tag_key.h"
#include "kvostd/util/uuid_base.h"

namespace kelvora::kvostd::workflow::automated_spec_workflow_common {

// The workflow's public state. Nothing maps to paused: the machine has no
// row that pauses.
enum class state : std::int32_t {
    idle = 0,
    running = 1,
    paused = 2,
    aborting = 3,
};

// How the grid lengths of the measurement definition are checked: against
// the scanner's reach while an instrument is attached, not at all while the
// application only analyses offline.
enum class property_validation : std::int32_t {
    limited = 0,
    unlimited = 1,
};

// The hardware set-up the workflow is configured for. Until the first
// configure the keys are nil, the approach type 0 and the validation limited.
struct configuration {
    util::uuid_base<core::system_tag_key> stage_system_key;
    util::uuid_base<core::element_tag_key> cantilever_key;
    util::uuid_base<core::element_tag_key> experiment_image_key;
    // 0 withdraws through the approach motor, 2 through the stage's z axis.
    std::int32_t approach_type = 0;
    // Qualified: the member bears the type's name.
    automated_spec_workflow_common::property_validation property_validation =
        automated_spec_workflow_common::property_validation::limited;
};

}  // namespace kelvora::kvostd::workflow::automated_spec_workflow_common
