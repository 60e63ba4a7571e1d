#pragma once

// The camera/stage calibration wizard over its four steps: stage
// referencing, lens correction, lens/stage correlation and cantilever
// position. The wizard's machine, its step handlers and the page moves come
// later; until then it stands on the start page. It hands the hardware
// set-up to the two correlation steps and answers whether camera and stage
// are calibrated.

#include <cstdint>
#include <memory>
#include <string>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/core/coordinates_keys.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::workflow {

namespace camera_stage_calibration_workflow_common {
enum class state : std::int32_t {
    idle_start = 0,
    idle_stage_referencing = 1,
    running_stage_referencing = 2,
    idle_lens_correction = 3,
    running_lens_correction = 4,
    idle_lens_stage_correlation = 5,
    running_lens_stage_correlation = 6,
    idle_lens_cantilever_correlation = 7,
    running_lens_cantilever_correlation = 8,
};
}

class stage_referencing_workflow;
class lens_correction_workflow;
class lens_stage_correlation_workflow;
class cantilever_stage_correlation_workflow;
class camera_stage_calibration_workflow_impl;

class camera_stage_calibration_workflow final
    : public app_framework::workflow_module_base<camera_stage_calibration_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        // Never emitted.
        signal_ref<void()> unused;
        signal_ref<void(camera_stage_calibration_workflow_common::state)> on_state_changed;
        signal_ref<void()> on_done;
        signal_ref<void()> on_experiment_picture;
    };

    // The four steps must outlive the wizard.
    camera_stage_calibration_workflow(stage_referencing_workflow& stage_referencing,
                                      lens_correction_workflow& lens_correction,
                                      lens_stage_correlation_workflow& lens_correlation,
                                      cantilever_stage_correlation_workflow& cantilever_correlation);
    ~camera_stage_calibration_workflow() override;

    // `flag` is false only for the inverted microscope set-up.
    void init(const std::wstring& folder, core::system_key system_key, bool flag);

    camera_stage_calibration_workflow_common::state status() const;
    bool idle() const;
    bool stage_referenced() const;
    // Idle, stage referenced and a cantilever position stored; the first
    // failing check is logged.
    bool calibrated() const;
    signals& signals_pi();

private:
    std::unique_ptr<camera_stage_calibration_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
