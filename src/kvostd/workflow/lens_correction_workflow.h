#pragma once

// The lens-correction step of the camera/stage calibration. The calibration
// against the chessboard pattern comes later; until then the workflow stands
// idle without a result and its preview image is empty.

#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "kvostd/app_framework/workflow_module_base.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class stage_core;
}

namespace kelvora::kvostd::workflow {

namespace lens_correction_workflow_common {
// running covers initialising, capturing, searching and aborting.
enum class state : std::int32_t { idle = 0, running = 1, calculating = 2 };
}

class lens_correction_workflow_impl;

class lens_correction_workflow final : public app_framework::workflow_module_base<lens_correction_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        // 1 after a calibration with a result, 2 after an abort.
        signal_ref<void(std::int32_t)> on_calibration_finished;
        signal_ref<void()> on_preview;
        signal_ref<void(lens_correction_workflow_common::state)> on_state_changed;
    };

    explicit lens_correction_workflow(core::stage_core& stage);
    ~lens_correction_workflow() override;

    bool idle() const;
    // False while the distortion is calculated.
    bool running() const;
    bool calibrated() const;
    // Valid as long as the workflow.
    const cv::Mat& preview_image() const;
    signals& signals_pi();

private:
    std::unique_ptr<lens_correction_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
