#pragma once

// The cantilever calibration wizard over its steps, in the order of a pass:
// environment, first laser alignment, thermal tune, take picture, second
// laser alignment, stage move, cross-talk compensation and deflection
// sensitivity. It holds the step the operator stands at and publishes it as
// its state; it measures nothing itself.
//
// next() and back() walk the steps; next() at the deflection sensitivity
// step ends the pass (done, then the environment step). abort() at the
// environment step leaves the wizard (0); at any other step it goes back to
// the environment step. A goto_...() jumps to its step from wherever the
// wizard stands (through 0), and does nothing at that step already. While a
// step runs every one of them is ignored.
//
// The laser alignment is started whenever a laser-alignment step is entered
// and aborted whenever one is left. The thermal tune, the cross-talk
// compensation and the deflection sensitivity are followed: when one of them
// leaves idle while its step (or the take-picture step) is shown, that step
// shows as running until the workflow is idle again. A new current
// deflection sensitivity re-emits the state.
//
// Every operation processes its event on the calling thread, and the state
// and done signals come from there; a step workflow's report is processed,
// and emitted on, that workflow's thread. status() and idle() never wait.

#include <cstdint>
#include <memory>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::workflow {

namespace cantilever_calibration_workflow_common {
// In step order, each step's running value right after its idle value.
enum class state : std::int32_t {
    idle = 0,
    idle_environment = 1,
    idle_laser_align_0 = 2,
    idle_laser_align_1 = 3,
    idle_thermal_tune = 4,
    running_thermal_tune = 5,
    idle_take_picture = 6,
    running_take_picture = 7,
    idle_stage_move = 8,
    idle_comp_dc = 9,
    running_comp_dc = 10,
    idle_deflection_sens_calib = 11,
    running_deflection_sens_calib = 12,
};
}  // namespace cantilever_calibration_workflow_common

class lens_stage_correlation_workflow;
class cantilever_environment_workflow;
class laser_align_workflow;
class thermal_tune_workflow;
class comp_dc_workflow;
class cantilever_calibration_workflow_impl;

class cantilever_calibration_workflow final
    : public app_framework::workflow_module_base<cantilever_calibration_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        // Never emitted.
        signal_ref<void()> unused;
        signal_ref<void(cantilever_calibration_workflow_common::state)> on_state_changed;
        // A full pass through the steps ended.
        signal_ref<void()> on_done;
    };

    // The six workflows must outlive the wizard.
    cantilever_calibration_workflow(lens_stage_correlation_workflow& lens_correlation,
                                    cantilever_environment_workflow& environment, laser_align_workflow& laser_align,
                                    thermal_tune_workflow& thermal_tune,
                                    deflection_sensitivity_workflow& deflection_sensitivity, comp_dc_workflow& comp_dc);
    ~cantilever_calibration_workflow() override;

    // Has the environment step select the default cantilever, then hands the
    // configuration to the deflection sensitivity step, whose refusal of the
    // approach type passes to the caller.
    void init(const deflection_sensitivity_workflow_common::init_config& config);

    void next();
    void back();
    void abort();
    void goto_environment();
    // The first laser-alignment step.
    void goto_laser_align();
    void goto_thermal_tune();
    void goto_take_picture();
    void goto_stage_move();
    void goto_comp_dc();
    void goto_deflection_sens_calib();

    cantilever_calibration_workflow_common::state status() const;
    // False only while a step runs.
    bool idle() const;
    // Thermal tune, cross-talk compensation and deflection sensitivity all
    // calibrated, asked in this order; the first that is not is logged.
    bool calibrated() const;

    cantilever_environment_workflow& cantilever_environment();
    laser_align_workflow& laser_align();
    thermal_tune_workflow& thermal_tune();
    deflection_sensitivity_workflow& deflection_sensitivity();
    comp_dc_workflow& comp_dc();
    signals& signals_pi();

private:
    std::unique_ptr<cantilever_calibration_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
