#include "kvostd/workflow/deflection_sensitivity_workflow.h"

#include <stdexcept>
#include <string>

#include <boost/current_function.hpp>
#include <fmt/format.h>

#include "kvostd/core/approach_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/deflection_sensitivity_workflow_impl.h"
#include "kvostd/workflow/sanity_check_common.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const deflection_sensitivity_impl_logger = "deflection_sensitivity_workflow_impl";

// The controller keeps deflection sensitivities ten times the m/V number.
constexpr double controller_deflection_scale = 10.0;

void deflection_sensitivity_trace(const char* signature) {
    util::log(util::log_level::info, "deflection_sensitivity_workflow", signature);
}

}  // namespace

deflection_sensitivity_workflow_impl::deflection_sensitivity_workflow_impl(core::approach_core& approach,
                                                                           core::scan_head_core& scan_head,
                                                                           core::com_core& com,
                                                                           core::stage_core& stage)
    : approach_core_(approach), scan_head_core_(scan_head), com_core_(com), stage_core_(stage) {
    connections_.add(properties_.current_deflection_sensitivity_.value_changed().connect(
        [this](double sensitivity) { on_current_deflection_sensitivity_changed(sensitivity); }));
    read_properties();
}

deflection_sensitivity_workflow_impl::~deflection_sensitivity_workflow_impl() { connections_.clear(); }

void deflection_sensitivity_workflow_impl::read_properties() {
    auto& current = properties_.current_deflection_sensitivity_;
    current.set_value(scan_head_core_.current_deflection() / controller_deflection_scale, true);
    util::log(util::log_level::debug, deflection_sensitivity_impl_logger,
              "read_properties() properties_.current_deflection_sensitivity_ " +
                  sanity_check_common::stream_text(current.get_value()));
    properties_.deflection_sensitivity_result_.average_deflection.set_value(current.get_value(), true);
}

void deflection_sensitivity_workflow_impl::on_current_deflection_sensitivity_changed(double sensitivity) {
    util::log(util::log_level::info, deflection_sensitivity_impl_logger,
              "current_deflection_sensitivity_ changed: " + sanity_check_common::stream_text(sensitivity));
    scan_head_core_.current_deflection(sensitivity * controller_deflection_scale);
    calibrated_ = true;
    on_calibrated_changed_.emit();
}

void deflection_sensitivity_workflow_impl::init(const deflection_sensitivity_workflow_common::init_config& config) {
    approach_type_ = config.approach_type;
    if (config.approach_type != 0 && config.approach_type != 2) {
        const std::string error_msg =
            fmt::format("Not supported approach_type configured enum id: {}", config.approach_type);
        KVO_THROW(std::runtime_error(error_msg.c_str()));
    }
    approach_core_.update_parameters();
}

deflection_sensitivity_workflow::deflection_sensitivity_workflow(core::approach_core& approach,
                                                                 core::scan_head_core& scan_head,
                                                                 core::com_core& com, core::stage_core& stage)
    : workflow_module_base("deflection_sensitivity_workflow"),
      impl_(std::make_unique<deflection_sensitivity_workflow_impl>(approach, scan_head, com, stage)),
      signals_{signal_ref<void()>(impl_->on_calibrated_changed_), signal_ref<void()>(impl_->on_results_),
               signal_ref<void(deflection_sensitivity_workflow_common::state)>(impl_->on_state_changed_)} {}

deflection_sensitivity_workflow::~deflection_sensitivity_workflow() = default;

void deflection_sensitivity_workflow::init(const deflection_sensitivity_workflow_common::init_config& config) {
    impl_->init(config);
}

std::int32_t deflection_sensitivity_workflow::approach_type() const { return impl_->approach_type_; }

deflection_sensitivity_workflow_common::state deflection_sensitivity_workflow::state() const {
    deflection_sensitivity_trace(BOOST_CURRENT_FUNCTION);
    return impl_->state();
}

bool deflection_sensitivity_workflow::idle() const {
    deflection_sensitivity_trace(BOOST_CURRENT_FUNCTION);
    return state() == deflection_sensitivity_workflow_common::state::idle;
}

bool deflection_sensitivity_workflow::calibrated() const { return impl_->calibrated_; }

deflection_sensitivity_workflow_common::properties& deflection_sensitivity_workflow::properties() {
    return impl_->properties_;
}

deflection_sensitivity_workflow::signals& deflection_sensitivity_workflow::signals_pi() { return signals_; }

}  // namespace kelvora::kvostd::workflow
