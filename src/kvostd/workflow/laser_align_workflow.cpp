/*
 * Forwards the alignment step's calls to the implementation object, which owns the worker, the
 * state machine, the readings and the signals.
 */
#include "kvostd/workflow/laser_align_workflow.h"

#include <boost/current_function.hpp>

#include "kvostd/util/log.h"
#include "kvostd/workflow/laser_align_workflow_impl.h"

namespace kelvora::kvostd::workflow {

namespace {
void laser_align_trace(const char* signature) {
    util::log(util::log_level::info, "laser_align_workflow", signature);
}
}  // namespace

// Both signal refs are made from signals inside impl_, so impl_ must stay declared before
// signals_.
laser_align_workflow::laser_align_workflow(core::scan_head_core& scan_head, core::cantilever_core&)
    : workflow_module_base("laser_align_workflow"),
      impl_(std::make_unique<laser_align_workflow_impl>(scan_head)),
      signals_{signal_ref<void()>(impl_->updated_),
               signal_ref<void(laser_align_workflow_common::state)>(impl_->state_changed_)} {}

// abort() doesn't wait; the wait comes after this body, when impl_'s destructor drains the worker.
laser_align_workflow::~laser_align_workflow() {
    // First of all: a cycle still under way must not reach a view that is
    // going away with this module.
    impl_->silence_updates();
    laser_align_trace(BOOST_CURRENT_FUNCTION);
    abort();
}

void laser_align_workflow::start() {
    laser_align_trace(BOOST_CURRENT_FUNCTION);
    impl_->start();
}

void laser_align_workflow::abort() {
    laser_align_trace(BOOST_CURRENT_FUNCTION);
    impl_->stop();
}

// Follows the machine, not the loop's flag, so it stays true after abort() until the loop's last
// cycle is over.
bool laser_align_workflow::running() const { return impl_->running(); }

laser_align_workflow_common::properties& laser_align_workflow::properties() { return impl_->properties_; }

laser_align_workflow::signals& laser_align_workflow::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::workflow
