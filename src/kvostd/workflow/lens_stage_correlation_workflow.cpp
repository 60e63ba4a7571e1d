// ozu: own translation unit (names its helpers like other sources of this folder)
#include "kvostd/workflow/lens_stage_correlation_workflow.h"

#include <utility>

#include "kvostd/camera/camera_lens.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/lens_stage_correlation_workflow_impl.h"

namespace kelvora::kvostd::workflow {

namespace {
const char* const logger = "lens_stage_correlation_workflow";

}  // namespace

lens_stage_correlation_workflow_impl::lens_stage_correlation_workflow_impl(core::coordinates_core& coordinates,
                                                                           core::stage_core& stage,
                                                                           core::positioning_core& positioning)
    : coordinates_core_(coordinates),
      stage_core_(stage),
      positioning_core_(positioning),
      properties_(stage.speed_percent(), stage.z_axis()) {}

void lens_stage_correlation_workflow_impl::init(const lens_stage_correlation_config& config) {
    {
        std::lock_guard lock(mutex_);
        config_ = config;
    }
    stage_core_.init(config.invert_x);
}

void lens_stage_correlation_workflow_impl::camera(camera::camera_device device) {
    if (state() >= lens_stage_correlation_workflow_common::state::correlating) return;
    std::lock_guard lock(mutex_);
    camera_device_ = std::move(device);
}

camera::camera_device lens_stage_correlation_workflow_impl::device() const {
    std::lock_guard lock(mutex_);
    return camera_device_;
}

core::system_key lens_stage_correlation_workflow_impl::lens_system() const { return device().current_lens().uid(); }

lens_stage_correlation_workflow_common::state lens_stage_correlation_workflow_impl::state() const {
    // Without the correlation machine the workflow always stands idle.
    return lens_system().is_nil() ? lens_stage_correlation_workflow_common::state::idle_without_lens
                                  : lens_stage_correlation_workflow_common::state::idle;
}

std::int32_t lens_stage_correlation_workflow_impl::init_mode() const {
    std::lock_guard lock(mutex_);
    return config_.mode;
}

bool lens_stage_correlation_workflow_impl::correlated() const {
    return coordinates_core_.has_transformation(lens_system(), properties_.stage_system_key.get_value());
}

bool lens_stage_correlation_workflow_impl::any_lens_correlated() const {
    const auto camera_device = device();
    if (!camera_device.is_ready()) return true;
    const auto stage_key = properties_.stage_system_key.get_value();
    for (const auto& lens : camera_device.lenses())
        if (coordinates_core_.has_transformation(lens.uid(), stage_key)) return true;
    return false;
}

lens_stage_correlation_workflow::lens_stage_correlation_workflow(core::coordinates_core& coordinates,
                                                                 core::stage_core& stage,
                                                                 core::positioning_core& positioning)
    : workflow_module_base("lens_stage_correlation_workflow"),
      impl_(std::make_unique<lens_stage_correlation_workflow_impl>(coordinates, stage, positioning)),
      signals_{signal_ref<void()>(impl_->on_done_), signal_ref<void()>(impl_->on_failed_),
               signal_ref<void()>(impl_->unused_), signal_ref<void(std::uint64_t)>(impl_->on_next_position_),
               signal_ref<void(lens_stage_correlation_workflow_common::state)>(impl_->on_state_changed_)} {
    util::log_debug(logger, "lens_stage_correlation_workflow()");
}

lens_stage_correlation_workflow::~lens_stage_correlation_workflow() = default;

void lens_stage_correlation_workflow::init(const lens_stage_correlation_config& config) {
    util::log_debug(logger, "init()");
    impl_->init(config);
}

void lens_stage_correlation_workflow::camera(camera::camera_device device) {
    util::log_debug(logger, "camera()");
    impl_->camera(std::move(device));
}

void lens_stage_correlation_workflow::move_to_center(const math::point_xy_template<double>&) {
    util::log_debug(logger, "move_to_center()");
}

lens_stage_correlation_workflow::signals& lens_stage_correlation_workflow::signals_pi() { return signals_; }

lens_stage_correlation_properties& lens_stage_correlation_workflow::properties() { return impl_->properties(); }

lens_stage_correlation_workflow_common::state lens_stage_correlation_workflow::state() const { return impl_->state(); }

bool lens_stage_correlation_workflow::idle() const {
    return state() < lens_stage_correlation_workflow_common::state::correlating;
}

bool lens_stage_correlation_workflow::running() const { return !idle(); }

std::int32_t lens_stage_correlation_workflow::init_mode() const { return impl_->init_mode(); }

bool lens_stage_correlation_workflow::correlated() const { return impl_->correlated(); }

bool lens_stage_correlation_workflow::any_lens_correlated() const { return impl_->any_lens_correlated(); }

}  // namespace kelvora::kvostd::workflow
