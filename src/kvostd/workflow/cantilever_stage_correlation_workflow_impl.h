#pragma once

#include <mutex>

#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"

namespace kelvora::kvostd::workflow {

class cantilever_stage_correlation_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    cantilever_stage_correlation_workflow_impl(core::approach_core& approach, core::camera_core& camera,
                                               core::coordinates_core& coordinates, core::stage_core& stage);

    void init(const cantilever_stage_correlation_config& config);
    void remove_cantilever_position();

    cantilever_stage_correlation_properties& properties() { return properties_; }
    cantilever_stage_correlation_workflow_common::state state() const {
        return cantilever_stage_correlation_workflow_common::state::idle;
    }
    bool has_cantilever_position() const;
    math::point_xy_template<double> cantilever_position(const core::system_key& system) const;
    std::int32_t reference_marker_value() const;

    signal<void()> on_done_;
    signal<void()> on_aborted_;
    signal<void()> on_experiment_picture_;
    signal<void(cantilever_stage_correlation_workflow_common::state)> on_state_changed_;

private:
    cantilever_stage_correlation_config config() const;

    [[maybe_unused]] core::approach_core& approach_core_;
    [[maybe_unused]] core::camera_core& camera_core_;
    core::coordinates_core& coordinates_core_;
    [[maybe_unused]] core::stage_core& stage_core_;
    cantilever_stage_correlation_properties properties_;
    mutable std::mutex config_mutex_;
    cantilever_stage_correlation_config config_;
};

}  // namespace kelvora::kvostd::workflow
