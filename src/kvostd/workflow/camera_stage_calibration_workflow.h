#pragma once

// The camera/stage calibration wizard over its four steps: stage
// referencing, lens correction, lens/stage correlation and cantilever
// position. It holds the page the operator is on (0 the start page, 1, 3, 5
// and 7 the steps, each step's running value right after it) and publishes
// it as its state; it measures nothing itself.
//
// A goto_...() jumps to its step from the start page or from any idle step;
// goto_start() and abort() go back to the start page. next() and back()
// walk the steps, but next() leaves the stage referencing only once the
// stage is referenced, and the lens/stage correlation only once a lens of its
// camera is correlated (or the camera is not ready); back() leaves the lens
// correction only while no lens/stage correlation runs. next() at the
// cantilever position completes the wizard: the start page, then done. While
// a step runs, none of them does anything.
//
// The step workflows are followed from init() on: a step shows as running
// while its workflow works. A cantilever position stored ends the wizard
// (abort, then done); a new lens/stage correlation removes the stored
// cantilever position; a new experiment picture is passed on.
//
// Every operation processes its events on the calling thread, and the
// signals come from there; a step workflow's report is processed, and
// emitted on, that workflow's thread. status() and idle() never wait.

#include <cstdint>
#include <memory>
#include <string>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/core/coordinates_keys.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::camera {
class camera_device;
}

namespace kelvora::kvostd::util {
class experiment_image;
}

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

    void abort();
    void next();
    void back();
    void goto_start();
    void goto_referencing();
    void goto_lens_correction();
    void goto_lens_stage_correlation();
    void goto_cantilever_stage_correlation();

    camera_stage_calibration_workflow_common::state status() const;
    // False only while a step runs.
    bool idle() const;
    bool stage_referenced() const;
    // Always true: the start page offers the correlation step in any case.
    bool lens_stage_correlated() const;
    // A cantilever position is stored.
    bool stage_cantilever_correlated() const;
    // Idle, stage referenced and a cantilever position stored; the first
    // failing check is logged.
    bool calibrated() const;
    stage_referencing_workflow& stage_referencing();
    cantilever_stage_correlation_workflow& cantilever_stage_correlation();
    // The cantilever position step's picture, shared with it; may be empty.
    std::shared_ptr<util::experiment_image> experiment_picture() const;
    // Has the cantilever position step take the picture from the device.
    void take_experiment_picture(camera::camera_device device);
    signals& signals_pi();

private:
    std::unique_ptr<camera_stage_calibration_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
