#pragma once

#include <mutex>

#include "kvostd/workflow/lens_stage_correlation_workflow.h"

namespace kelvora::kvostd::workflow {

class lens_stage_correlation_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    lens_stage_correlation_workflow_impl(core::coordinates_core& coordinates, core::stage_core& stage,
                                         core::positioning_core& positioning);

    void init(const lens_stage_correlation_config& config);
    void camera(camera::camera_device device);

    lens_stage_correlation_properties& properties() { return properties_; }
    lens_stage_correlation_workflow_common::state state() const;
    std::int32_t init_mode() const;
    bool correlated() const;
    bool any_lens_correlated() const;

    signal<void()> on_done_;
    signal<void()> on_failed_;
    signal<void()> unused_;
    signal<void(std::uint64_t)> on_next_position_;
    signal<void(lens_stage_correlation_workflow_common::state)> on_state_changed_;

private:
    camera::camera_device device() const;
    // The current lens's uid; null without a camera or lens.
    core::system_key lens_system() const;

    core::coordinates_core& coordinates_core_;
    core::stage_core& stage_core_;
    [[maybe_unused]] core::positioning_core& positioning_core_;
    lens_stage_correlation_properties properties_;
    // Guards the device and the configuration: the wizard asks from the
    // threads of other workflows.
    mutable std::mutex mutex_;
    camera::camera_device camera_device_;
    lens_stage_correlation_config config_;
};

}  // namespace kelvora::kvostd::workflow
