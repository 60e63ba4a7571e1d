/*
 * Holds the core references, the property references and the one signal behind the public workflow
 * class, whose members reach into them directly.
 */
#pragma once

#include "kvostd/workflow/cantilever_environment_workflow.h"

namespace kelvora::kvostd::workflow {

class cantilever_environment_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    cantilever_environment_workflow_impl(core::cantilever_core& cantilever, core::scan_head_core& scan_head,
                                         core::measurement_environment_core& environment)
        : cantilever_core_(cantilever),
          scan_head_core_(scan_head),
          properties_{cantilever.cantilever_type(), environment.medium(), environment.temperature()} {}

    core::cantilever_core& cantilever_core_;
    // Held for the module's lifetime; no operation uses it.
    [[maybe_unused]] core::scan_head_core& scan_head_core_;
    // Bound once, from the cantilever and environment arguments, so a write through them reaches
    // the cores' own properties.
    cantilever_environment_workflow_common::properties properties_;
    signal<void()> unused_;
};

}  // namespace kelvora::kvostd::workflow
