/*
 * Passes the force unit mode and the feedback output from zcontroller_core through its impl object
 * to the controller's accessor, turning 32-bit integers into the accessor's enum types on the way.
 * These calls go past the worker and the state machine, which are only built and destroyed with
 * the object. The signal lives in the impl, and the outer class hands out a reference to it.
 */
#include "kvostd/core/zcontroller_core.h"

#include <exception>
#include <mutex>
#include <vector>

#include "kvostd/app_framework/state_machine_wrapper.h"
#include "kvostd/controller/zcontroller_accessor.h"
#include "kvostd/core/com_core.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/log.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvostd::core {

namespace {

constexpr const char* zcontroller_core_logger = "zcontroller_core_impl";

void log_zcontroller_failure(std::exception_ptr failure) {
    util::log(util::log_level::error, zcontroller_core_logger, "Exception: " + util::exception_report(failure));
}

}  // namespace

// No operation goes through the machine: one state, no transitions.
class zcontroller_core_sm : public app_framework::machine_definition<zcontroller_core_impl> {
public:
    struct idle_s {};
    using states = state_list<idle_s>;
    using table = transition_table<>;
};

class zcontroller_core_impl {
public:
    explicit zcontroller_core_impl(controller::zcontroller_accessor& zcontroller)
        : zcontroller_(zcontroller),
          worker_("zcontroller_core_impl_thread", &log_zcontroller_failure),
          sm_(*this, app_framework::posting_runner(worker_)) {}

    std::int32_t setpoint_force_unit_mode() { return static_cast<std::int32_t>(zcontroller_.setpoint_force_unit_mode()); }
    // The cast checks no range, so the number has to be one the accessor's enum knows; the getter
    // answers in the same numbering.
    void setpoint_force_unit_mode(std::int32_t mode) {
        zcontroller_.setpoint_force_unit_mode(static_cast<controller::zcontroller_accessor::force_unit_mode_type>(mode));
    }
    void z_feedback_output(std::int32_t value) {
        zcontroller_.z_feedback_output(static_cast<controller::zcontroller_accessor::feedback_output_type>(value));
    }

    zcontroller_core::signal_type& signal() { return signal_; }

private:
    controller::zcontroller_accessor& zcontroller_;
    // Declared before sm_, whose runner is built on it: members are destroyed in reverse order, so
    // the worker outlives the state machine.
    mt::active_thread_object worker_;
    zcontroller_core::signal_type signal_;
    std::recursive_mutex connections_mutex_;
    std::vector<tolvo::sigslot_connection> connections_;
    app_framework::state_machine_wrapper<zcontroller_core_sm> sm_;
};

// impl_ has to stay declared before signals_, which is bound to the signal inside it.
zcontroller_core::zcontroller_core(com_core& com)
    : core_module_base("zcontroller_core"),
      impl_(std::make_unique<zcontroller_core_impl>(com.zcontroller())),
      signals_(impl_->signal()) {}

// Defined here, where zcontroller_core_impl is complete, because unique_ptr needs the full type to
// delete it.
zcontroller_core::~zcontroller_core() = default;

std::int32_t zcontroller_core::setpoint_force_unit_mode() { return impl_->setpoint_force_unit_mode(); }

void zcontroller_core::setpoint_force_unit_mode(std::int32_t mode) { impl_->setpoint_force_unit_mode(mode); }

void zcontroller_core::z_feedback_output(std::int32_t value) { impl_->z_feedback_output(value); }

zcontroller_core::signal_type& zcontroller_core::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::core
