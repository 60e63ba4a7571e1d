// ozu: own translation unit (names its helpers like other sources of this folder)
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"

#include "kvostd/core/coordinates_core.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow_impl.h"

namespace kelvora::kvostd::workflow {

namespace {
const char* const logger = "cantilever_stage_correlation_workflow";

}  // namespace

cantilever_stage_correlation_workflow_impl::cantilever_stage_correlation_workflow_impl(
    core::approach_core& approach, core::camera_core& camera, core::coordinates_core& coordinates,
    core::stage_core& stage)
    : approach_core_(approach),
      camera_core_(camera),
      coordinates_core_(coordinates),
      stage_core_(stage),
      properties_(stage.speed_percent()) {}

void cantilever_stage_correlation_workflow_impl::init(const cantilever_stage_correlation_config& config) {
    std::lock_guard lock(config_mutex_);
    config_ = config;
}

cantilever_stage_correlation_config cantilever_stage_correlation_workflow_impl::config() const {
    std::lock_guard lock(config_mutex_);
    return config_;
}

void cantilever_stage_correlation_workflow_impl::remove_cantilever_position() {
    coordinates_core_.remove_position_for(config().cantilever_key, core::system_key{});
    properties_.image_cantilever_position.set_value({0.0, 0.0}, true);
    properties_.experiment_picture.reset();
}

bool cantilever_stage_correlation_workflow_impl::has_cantilever_position() const {
    const auto keys = config();
    const bool has = !keys.cantilever_key.is_nil() && !keys.stage_system_key.is_nil() &&
                     coordinates_core_.has_position_for(keys.cantilever_key, keys.stage_system_key);
    util::log(util::log_level::info, "cantilever_stage_correlation_workflow_impl",
              has ? "has_cantilever_position() true" : "has_cantilever_position() false");
    return has;
}

math::point_xy_template<double> cantilever_stage_correlation_workflow_impl::cantilever_position(
    const core::system_key& system) const {
    // The constant key, whatever the configuration names.
    if (!coordinates_core_.has_position_for(core::cantilever_element_key, system)) return {0.0, 0.0};
    return coordinates_core_.position_for(core::cantilever_element_key, system);
}

std::int32_t cantilever_stage_correlation_workflow_impl::reference_marker_value() const {
    return config().absolute_selection;
}

cantilever_stage_correlation_workflow::cantilever_stage_correlation_workflow(core::approach_core& approach,
                                                                             core::camera_core& camera,
                                                                             core::coordinates_core& coordinates,
                                                                             core::stage_core& stage,
                                                                             core::core_config&)
    : workflow_module_base("cantilever_stage_correlation_workflow"),
      impl_(std::make_unique<cantilever_stage_correlation_workflow_impl>(approach, camera, coordinates, stage)),
      signals_{signal_ref<void()>(impl_->on_done_), signal_ref<void()>(impl_->on_aborted_),
               signal_ref<void()>(impl_->on_experiment_picture_),
               signal_ref<void(cantilever_stage_correlation_workflow_common::state)>(impl_->on_state_changed_)} {
    util::log_debug(logger, "cantilever_stage_correlation_workflow()");
}

cantilever_stage_correlation_workflow::~cantilever_stage_correlation_workflow() = default;

void cantilever_stage_correlation_workflow::init(const cantilever_stage_correlation_config& config) {
    util::log_debug(logger, "init()");
    impl_->init(config);
}

void cantilever_stage_correlation_workflow::set_reference_marker_position(const math::point_xy_template<double>&,
                                                                          const core::system_key&) {
    util::log_debug(logger, "set_reference_marker_position(cam_reference_position, cam_key)");
    // Only the marker-selection states take the point, and the workflow
    // cannot reach them yet.
}

void cantilever_stage_correlation_workflow::remove_cantilever_position() {
    util::log_debug(logger, "remove_cantilever_position()");
    impl_->remove_cantilever_position();
}

cantilever_stage_correlation_workflow::signals& cantilever_stage_correlation_workflow::signals_pi() {
    util::log_debug(logger, "signals_pi()");
    return signals_;
}

cantilever_stage_correlation_properties& cantilever_stage_correlation_workflow::properties() {
    return impl_->properties();
}

cantilever_stage_correlation_workflow_common::state cantilever_stage_correlation_workflow::state() const {
    return impl_->state();
}

bool cantilever_stage_correlation_workflow::idle() const {
    return state() == cantilever_stage_correlation_workflow_common::state::idle;
}

bool cantilever_stage_correlation_workflow::running() const { return !idle(); }

bool cantilever_stage_correlation_workflow::has_cantilever_position() const {
    return impl_->has_cantilever_position();
}

math::point_xy_template<double> cantilever_stage_correlation_workflow::cantilever_position(
    const core::system_key& system) const {
    return impl_->cantilever_position(system);
}

std::int32_t cantilever_stage_correlation_workflow::reference_marker_value() const {
    return impl_->reference_marker_value();
}

}  // namespace kelvora::kvostd::workflow
