#pragma once

#include "kvostd/workflow/camera_stage_calibration_workflow.h"

namespace kelvora::kvostd::workflow {

class camera_stage_calibration_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    camera_stage_calibration_workflow_impl(stage_referencing_workflow& stage_referencing,
                                           lens_correction_workflow& lens_correction,
                                           lens_stage_correlation_workflow& lens_correlation,
                                           cantilever_stage_correlation_workflow& cantilever_correlation)
        : stage_referencing_(stage_referencing),
          lens_correction_(lens_correction),
          lens_correlation_(lens_correlation),
          cantilever_correlation_(cantilever_correlation) {}

    void init(const std::wstring& folder, core::system_key system_key, bool flag);
    camera_stage_calibration_workflow_common::state status() const {
        return camera_stage_calibration_workflow_common::state::idle_start;
    }
    bool idle() const;
    bool stage_referenced() const;
    bool calibrated() const;

    stage_referencing_workflow& stage_referencing_;
    [[maybe_unused]] lens_correction_workflow& lens_correction_;
    lens_stage_correlation_workflow& lens_correlation_;
    cantilever_stage_correlation_workflow& cantilever_correlation_;
    signal<void()> unused_;
    signal<void(camera_stage_calibration_workflow_common::state)> state_changed_;
    signal<void()> done_;
    signal<void()> experiment_picture_taken_;
};

}  // namespace kelvora::kvostd::workflow
