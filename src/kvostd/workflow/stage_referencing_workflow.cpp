/*
 * Passes the operator's commands to the reference search's implementation and answers state
 * queries from its published state, which is read without waiting for the machine's lock. Commands
 * are logged before they are forwarded, so the log also shows ones that are then ignored, such as
 * a move during a search.
 */
#include "kvostd/workflow/stage_referencing_workflow.h"

#include <string>

#include "kvostd/util/log.h"
#include "kvostd/workflow/stage_referencing_workflow_impl.h"

namespace kelvora::kvostd::workflow {

// The references must follow the order of the signals struct: done and aborted have the same type,
// so a swap would still compile.
stage_referencing_workflow::stage_referencing_workflow(core::stage_core& stage)
    : workflow_module_base("stage_referencing_workflow"),
      impl_(std::make_unique<stage_referencing_workflow_impl>(stage)),
      signals_{signal_ref<void()>(impl_->done_), signal_ref<void()>(impl_->aborted_),
               signal_ref<void(stage_referencing_workflow_common::state)>(impl_->state_changed_),
               signal_ref<void()>(impl_->unused_)} {}

stage_referencing_workflow::~stage_referencing_workflow() = default;

void stage_referencing_workflow::start() {
    util::log_debug(module_name(), "start()");
    impl_->start();
}

void stage_referencing_workflow::abort() {
    util::log_debug(module_name(), "abort()");
    impl_->abort();
}

void stage_referencing_workflow::move(int kind) {
    util::log_debug(module_name(), "move() " + std::to_string(kind));
    impl_->move(kind);
}

// During a search this also ends the run, which then reports through on_aborted.
void stage_referencing_workflow::stop() {
    util::log_debug(module_name(), "stop()");
    impl_->stop();
}

stage_referencing_workflow_common::state stage_referencing_workflow::state() const {
    return impl_->published_state();
}

bool stage_referencing_workflow::idle() const {
    return state() == stage_referencing_workflow_common::state::idle;
}

// idle() and running() each read the state afresh, so successive calls can see different states.
bool stage_referencing_workflow::running() const {
    return state() == stage_referencing_workflow_common::state::running;
}

bool stage_referencing_workflow::calibrated() const {
    return impl_->is_referenced();
}

stage_referencing_workflow::speed_property& stage_referencing_workflow::speed_percent() {
    return impl_->speed_percent();
}

stage_referencing_workflow::signals& stage_referencing_workflow::signals_pi() {
    return signals_;
}

}  // namespace kelvora::kvostd::workflow
