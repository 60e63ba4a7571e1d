#pragma once

// my_ozu_workflow_impl: the top-level workflow's machine, flags and signals,
// and how it follows the workflows that do the work.
//
// No thread of its own: the machine runs every action at once, so an event
// is processed on the thread that asks for it (the GUI, the session's start
// job, or a followed workflow's thread) under the wrapper's two recursive
// locks. A step operation with two events takes and releases the locks for
// each. The state signal is emitted by the actions under those locks; its
// plain re-emission, on_cantilever_calibrated and on_spectroscopy_changed are
// emitted holding none.
//
// The guards ask the calibration workflows under the machine's locks. The
// followed workflows report from their own threads, sometimes under their own
// locks, so no other lock of this object is ever held while calling out.

#include <memory>
#include <string>

#include "application/my_ozu_workflow_common.h"
#include "application/my_ozu_workflow_properties.h"
#include "kvostd/util/non_copyable.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class com_core;
}

namespace kelvora::kvostd::workflow {
class application_control_workflow;
class automated_spec_workflow;
class automated_spectroscopy_setup_workflow;
class camera_stage_calibration_workflow;
class cantilever_calibration_workflow;
}  // namespace kelvora::kvostd::workflow

namespace kelvora::my_ozu::application {

struct my_ozu_workflow_bodies;

class my_ozu_workflow_impl : kvostd::util::non_copyable {
public:
    template <class Sig>
    using signal = tolvo::sigslot_unorderedslots::signal<Sig>;
    using state_type = my_ozu_workflow_common::state;

    // The five workflows and the core must outlive this object.
    my_ozu_workflow_impl(kvostd::core::com_core& com,
                         kvostd::workflow::application_control_workflow& application_control,
                         kvostd::workflow::automated_spectroscopy_setup_workflow& automated_spectroscopy_setup,
                         kvostd::workflow::camera_stage_calibration_workflow& camera_stage_calibration,
                         kvostd::workflow::cantilever_calibration_workflow& cantilever_calibration);
    ~my_ozu_workflow_impl();

    void calibrate_video_stage();
    void calibrate_cantilever();
    void open_experiment_settings();
    void prepare_spectroscopy();
    void enter_offline_analysis();

    // hardware_setup 1 is the inverted microscope, anything else the motor
    // stage. Checks no state.
    void set_hardware_setup(const std::wstring& data_folder, int hardware_setup);
    void connect_controller();

    state_type state() const;
    bool is_calibrating_camera_stage() const;
    bool is_calibrating_cantilever() const;
    bool can_calibrate_camera_stage() const;
    bool can_calibrate_cantilever() const;
    bool can_prepare_spectroscopy() const;
    // Each refusal is logged with its reason.
    bool can_start_spectroscopy() const;
    bool can_stop_spectroscopy() const;
    bool is_camera_stage_calibrated() const;
    bool is_cantilever_calibrated() const;

    kvostd::core::com_core& com_core_;
    kvostd::workflow::application_control_workflow& application_control_;
    kvostd::workflow::automated_spectroscopy_setup_workflow& automated_spectroscopy_setup_;
    kvostd::workflow::camera_stage_calibration_workflow& camera_stage_calibration_;
    kvostd::workflow::cantilever_calibration_workflow& cantilever_calibration_;
    tolvo::sigslot_scoped_connections connections_;
    my_ozu_workflow_properties properties_;
    // Nothing emits or connects it.
    signal<void()> unused_;
    signal<void()> on_cantilever_calibrated_;
    signal<void(state_type)> on_state_changed_;
    signal<void()> on_spectroscopy_changed_;

private:
    template <class Event>
    void process();
    void emit_state();
    // A followed workflow changed its state; `reporter_idle` tells whether it
    // now stands idle.
    void sync_step(bool reporter_idle);
    kvostd::workflow::automated_spec_workflow& automated_spec() const;

    std::unique_ptr<my_ozu_workflow_bodies> machine_;
};

}  // namespace kelvora::my_ozu::application
