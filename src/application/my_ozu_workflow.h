#pragma once

// my_ozu_workflow: tells the windows where the operator stands in an
// experiment (welcome, the idle hub, the calibrations, experiment settings,
// spectroscopy, each selected or running, and offline analysis), and moves a
// selected step to its running form and back as the camera/stage
// calibration, the cantilever calibration and the measurement set-up start
// and finish. It also carries the log and about flags, connects the
// controller on request and hands the hardware set-up on.
//
// It has no thread: every operation runs on the caller's thread (see
// my_ozu_workflow_impl). The step operations log their signature at debug
// under "my_ozu_workflow" before anything else.

#include <memory>
#include <string>

#include "application/my_ozu_workflow_common.h"
#include "application/my_ozu_workflow_properties.h"
#include "kvostd/app_framework/workflow_module_base.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class com_core;
}

namespace kelvora::kvostd::workflow {
class application_control_workflow;
class automated_spectroscopy_setup_workflow;
class camera_stage_calibration_workflow;
class cantilever_calibration_workflow;
}  // namespace kelvora::kvostd::workflow

namespace kelvora::my_ozu::application {

class my_ozu_workflow_impl;

class my_ozu_workflow final : public kvostd::app_framework::workflow_module_base<my_ozu_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        // Never emitted.
        signal_ref<void()> unused;
        // The cantilever calibration finished a full pass.
        signal_ref<void()> on_cantilever_calibrated;
        signal_ref<void(my_ozu_workflow_common::state)> on_state_changed;
        // The grid list or the automated workflow's state changed.
        signal_ref<void()> on_spectroscopy_changed;
    };

    // The core and the four workflows must outlive this one.
    my_ozu_workflow(kvostd::core::com_core& com, kvostd::workflow::application_control_workflow& application_control,
                    kvostd::workflow::automated_spectroscopy_setup_workflow& automated_spectroscopy_setup,
                    kvostd::workflow::camera_stage_calibration_workflow& camera_stage_calibration,
                    kvostd::workflow::cantilever_calibration_workflow& cantilever_calibration);
    ~my_ozu_workflow() override;

    void calibrate_video_stage();
    // Switches the controller's auto-capture off first, whether or not the
    // step then changes.
    void calibrate_cantilever();
    void open_experiment_settings();
    // Switches the controller's auto-capture on first.
    void prepare_spectroscopy();
    // Only from the welcome screen; offline analysis is never left.
    void enter_offline_analysis();
    void show_log();
    void hide_log();
    void show_about();
    void hide_about();

    // hardware_setup: 0 motor stage, 1 inverted microscope.
    void set_hardware_setup(const std::wstring& data_folder, int hardware_setup);
    // Blocks until the controller connection has started.
    void connect_controller();

    my_ozu_workflow_properties& properties();
    signals& signals_pi();

    my_ozu_workflow_common::state state() const;
    bool is_calibrating_camera_stage() const;
    bool is_calibrating_cantilever() const;
    bool can_calibrate_camera_stage() const;
    bool can_calibrate_cantilever() const;
    bool can_prepare_spectroscopy() const;
    bool can_start_spectroscopy() const;
    bool can_stop_spectroscopy() const;

private:
    std::unique_ptr<my_ozu_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::my_ozu::application
