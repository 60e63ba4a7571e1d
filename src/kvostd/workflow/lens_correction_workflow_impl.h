#pragma once

#include "kvostd/workflow/lens_correction_workflow.h"

namespace kelvora::kvostd::workflow {

class lens_correction_workflow_impl {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    explicit lens_correction_workflow_impl(core::stage_core& stage) : stage_core_(stage) {}

    lens_correction_workflow_common::state state() const { return lens_correction_workflow_common::state::idle; }
    bool has_result() const { return false; }
    const cv::Mat& preview_image() const { return preview_image_; }

    signal<void(std::int32_t)> calibration_finished_;
    signal<void()> preview_;
    signal<void(lens_correction_workflow_common::state)> state_changed_;

private:
    [[maybe_unused]] core::stage_core& stage_core_;
    cv::Mat preview_image_;
};

}  // namespace kelvora::kvostd::workflow
