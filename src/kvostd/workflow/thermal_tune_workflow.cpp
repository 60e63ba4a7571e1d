#include "kvostd/workflow/thermal_tune_workflow.h"

#include <cmath>

#include "kvostd/core/scan_head_core.h"
#include "kvostd/workflow/thermal_tune_workflow_impl.h"

namespace kelvora::kvostd::workflow {

namespace {

using thermal_tune_workflow_common::result_quality;

// The controller cannot work with a spring constant of zero or below.
constexpr double least_spring_constant = 1e-6;

double at_least_least_spring_constant(double x) { return x < least_spring_constant ? least_spring_constant : x; }

// NaN against NaN counts as no change here, unlike the property's own test.
bool same_spring_constant(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

thermal_tune_workflow_impl::thermal_tune_workflow_impl(core::scan_head_core& scan_head, core::com_core& com,
                                                       core::measurement_environment_core& environment,
                                                       core::cantilever_core& cantilever)
    : scan_head_core_(scan_head),
      com_core_(com),
      environment_core_(environment),
      cantilever_core_(cantilever),
      watched_spring_constant_(results_.spring_constant_sader_.get_value()) {
    results_.spring_constant_sader_.set_validator(at_least_least_spring_constant);
    results_.nominal_spring_constant_.set_validator(at_least_least_spring_constant);
    connections_.add(results_.spring_constant_sader_.value_changed().connect(
        [this](double stored) { watch_spring_constant(stored); }));
}

thermal_tune_workflow_impl::~thermal_tune_workflow_impl() { connections_.clear(); }

void thermal_tune_workflow_impl::watch_spring_constant(double stored) {
    {
        std::lock_guard lock(watched_mutex_);
        const bool changed = !same_spring_constant(stored, watched_spring_constant_);
        watched_spring_constant_ = stored;
        if (!changed) return;
    }
    if (!std::isnan(stored) && stored > 0.0) results_.result_quality_.set_value(result_quality::valid, true);
}

void thermal_tune_workflow_impl::apply_result() {
    scan_head_core_.spring_constant(results_.spring_constant_sader_.get_value());
    results_.result_quality_.set_value(result_quality::applied, true);
    on_results_.emit(results_);
    on_state_changed_.emit(state());
}

bool thermal_tune_workflow_impl::calibrated() const {
    const auto quality = results_.result_quality_.get_value();
    return results_.spring_constant_sader_.get_value() > 0.0 &&
           (quality == result_quality::valid || quality == result_quality::applied);
}

thermal_tune_workflow::thermal_tune_workflow(core::scan_head_core& scan_head, core::com_core& com,
                                             core::measurement_environment_core& environment,
                                             core::cantilever_core& cantilever)
    : workflow_module_base("thermal_tune_workflow"),
      impl_(std::make_unique<thermal_tune_workflow_impl>(scan_head, com, environment, cantilever)),
      signals_{signal_ref<curve_signature>(impl_->on_fit_curve_), signal_ref<curve_signature>(impl_->on_spectrum_),
               signal_ref<void(const thermal_tune_workflow_common::results&)>(impl_->on_results_),
               signal_ref<void(thermal_tune_workflow_common::state)>(impl_->on_state_changed_)} {}

thermal_tune_workflow::~thermal_tune_workflow() = default;

void thermal_tune_workflow::apply_result() { impl_->apply_result(); }

bool thermal_tune_workflow::calibrated() const { return impl_->calibrated(); }

bool thermal_tune_workflow::idle() const { return impl_->idle(); }

thermal_tune_workflow_common::results& thermal_tune_workflow::results() { return impl_->results_; }

thermal_tune_workflow::signals& thermal_tune_workflow::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::workflow
