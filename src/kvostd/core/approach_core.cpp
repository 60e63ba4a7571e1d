/*
 * Turns the public calls of the approach core into work for its implementation object. Motion
 * requests become state-machine events handed to process(), while parameter and state calls pass
 * straight through.
 */
#include "kvostd/core/approach_core.h"

#include "kvostd/core/approach_core_impl.h"

namespace kelvora::kvostd::core {

// The signal references are taken from impl_, so impl_ must stay declared before signals_. The
// initialisers follow the field order of the signals struct; three share one type, so swapping
// them would still compile but report the wrong motion.
approach_core::approach_core(com_core& com)
    : core_module_base("approach_core"),
      impl_(std::make_shared<approach_core_impl>(com)),
      signals_{done_signal_ref(impl_->approach_done()), done_signal_ref(impl_->home_done()),
               state_signal_ref(impl_->state_changed()), done_signal_ref(impl_->withdraw_done())} {}

approach_core::~approach_core() = default;

void approach_core::approach() { impl_->process(approach_core_sm::approach_e{}); }
void approach_core::advance() { impl_->process(approach_core_sm::advance_e{}); }
void approach_core::retract() { impl_->process(approach_core_sm::retract_e{}); }
void approach_core::home() { impl_->process(approach_core_sm::home_e{}); }
void approach_core::withdraw() { impl_->process(approach_core_sm::withdraw_e{}); }
void approach_core::abort() { impl_->process(approach_core_sm::abort_e{}); }

void approach_core::parameters(const approach_parameters& block) { impl_->parameters(block); }
approach_parameters approach_core::parameters() const { return impl_->parameters(); }
void approach_core::update_parameters() { impl_->update_parameters(); }

approach_core_common::state approach_core::state() const { return impl_->state(); }

approach_core::signals approach_core::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::core
