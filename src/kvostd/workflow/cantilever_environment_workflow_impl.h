#pragma once

#include "kvostd/workflow/cantilever_environment_workflow.h"

namespace kelvora::kvostd::workflow {

class cantilever_environment_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    cantilever_environment_workflow_impl(core::cantilever_core& cantilever, core::scan_head_core& scan_head,
                                         core::measurement_environment_core& environment)
        : cantilever_core_(cantilever), scan_head_core_(scan_head), environment_core_(environment) {}

    core::cantilever_core& cantilever_core_;
    [[maybe_unused]] core::scan_head_core& scan_head_core_;
    [[maybe_unused]] core::measurement_environment_core& environment_core_;
    signal<void()> unused_;
};

}  // namespace kelvora::kvostd::workflow
