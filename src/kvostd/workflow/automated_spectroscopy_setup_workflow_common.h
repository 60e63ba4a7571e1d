#pragma once

// Types shared by the set-up workflow of an automated measurement and the
// views and workflows that follow it.

#include <cstdint>

namespace kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_common {

// The step of the set-up the operator stands in; the wizard shows its page.
enum class state : std::int32_t {
    define_measurement = 0,
    stage_move = 1,
    image_capture = 2,
    spectroscopy_setup = 3,
    spectroscopy_running = 4,
};

// Whether the experiment's grids and measurement parameters may still change.
enum class meta_state : std::int32_t {
    editable = 0,
    // A measurement of this set-up has finished, or the experiment was opened
    // or imported.
    read_only = 1,
};

}  // namespace kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_common
