#pragma once

#include "kvostd/workflow/cantilever_calibration_workflow.h"

namespace kelvora::kvostd::workflow {

class cantilever_calibration_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    cantilever_calibration_workflow_impl(lens_stage_correlation_workflow& lens_correlation,
                                         cantilever_environment_workflow& environment,
                                         laser_align_workflow& laser_align, thermal_tune_workflow& thermal_tune,
                                         deflection_sensitivity_workflow& deflection_sensitivity,
                                         comp_dc_workflow& comp_dc)
        : lens_stage_correlation_(lens_correlation),
          cantilever_environment_(environment),
          laser_align_(laser_align),
          thermal_tune_(thermal_tune),
          deflection_sensitivity_(deflection_sensitivity),
          comp_dc_(comp_dc) {}

    void init(const deflection_sensitivity_workflow_common::init_config& config);
    cantilever_calibration_workflow_common::state status() const {
        return cantilever_calibration_workflow_common::state::idle;
    }
    bool idle() const;
    bool calibrated() const;

    signal<void()> unused_;
    signal<void(cantilever_calibration_workflow_common::state)> state_changed_;
    signal<void()> done_;
    [[maybe_unused]] lens_stage_correlation_workflow& lens_stage_correlation_;
    cantilever_environment_workflow& cantilever_environment_;
    laser_align_workflow& laser_align_;
    thermal_tune_workflow& thermal_tune_;
    deflection_sensitivity_workflow& deflection_sensitivity_;
    comp_dc_workflow& comp_dc_;
};

}  // namespace kelvora::kvostd::workflow
