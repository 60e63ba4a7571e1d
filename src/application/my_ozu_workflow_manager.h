#pragma once

// The object graph of one session: the script core, the fourteen instrument
// cores, the top-level workflow and the seventeen workflows below it.
//
// Every module is created on its first request, together with whatever of
// its dependencies does not exist yet, and the manager owns it; the thirteen
// accessors hand out plain references, from any thread. Right after
// construction only the script core exists. The constructor also builds,
// once, everything reachable from the top-level workflow in a throw-away
// container to record the graph, so that graph's constructor and destructor
// effects (log lines, worker threads, the coordinates' load and save) happen
// once more than a session alone would cause. The core configuration is the
// process-wide one, which start-up sets up; the manager never creates or
// destroys it.
//
// The manager releases the modules in reverse order of creation: every
// module goes before the modules it was given. Accessors must not be called
// while the manager is constructed or destroyed.

#include "kvostd/app_framework/module_binding.h"
#include "kvostd/app_framework/workflow_manager_base.h"
#include "kvostd/core/core_config.h"

namespace kelvora::kvostd::core {
class approach_core;
class camera_core;
class cantilever_core;
class com_core;
class controller_core;
class coordinates_core;
class illumination_core;
class imaging_core;
class measurement_environment_core;
class scan_head_core;
class spec_core;
class stage_core;
class positioning_core;
class zcontroller_core;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {
class application_control_workflow;
class automated_spec_workflow;
class automated_spectroscopy_setup_workflow;
class camera_stage_calibration_workflow;
class camera_view_workflow;
class cantilever_environment_workflow;
class cantilever_stage_correlation_workflow;
class cantilever_calibration_workflow;
class comp_dc_workflow;
class deflection_sensitivity_workflow;
class laser_align_workflow;
class lens_correction_workflow;
class lens_stage_correlation_workflow;
class sanity_check_approached_workflow;
class sanity_check_setpoint_workflow;
class stage_referencing_workflow;
class thermal_tune_workflow;
}  // namespace kelvora::kvostd::workflow

namespace kelvora::my_ozu::application {

class my_ozu_workflow;

namespace manager_bindings {

using namespace kvostd::core;
using namespace kvostd::workflow;
using kvostd::app_framework::binding_table;
using kvostd::app_framework::instance_binding;
using kvostd::app_framework::script_core;
using kvostd::app_framework::shared_binding;

// Each module with the modules its constructor takes, in parameter order.
using table = binding_table<
    shared_binding<script_core>, shared_binding<approach_core, com_core>, shared_binding<camera_core>,
    shared_binding<cantilever_core, com_core>, shared_binding<com_core>, shared_binding<controller_core, com_core>,
    shared_binding<coordinates_core, core_config>, shared_binding<illumination_core, com_core>,
    shared_binding<imaging_core, com_core>, shared_binding<measurement_environment_core, com_core>,
    shared_binding<scan_head_core, com_core>, shared_binding<spec_core, com_core>, shared_binding<stage_core, com_core>,
    shared_binding<positioning_core, stage_core, imaging_core, scan_head_core>,
    shared_binding<zcontroller_core, com_core>, instance_binding<core_config, &core_config::instance>,
    shared_binding<my_ozu_workflow, com_core, application_control_workflow, automated_spectroscopy_setup_workflow,
                   camera_stage_calibration_workflow, cantilever_calibration_workflow>,
    shared_binding<application_control_workflow, com_core>,
    shared_binding<automated_spec_workflow, approach_core, controller_core, coordinates_core, spec_core, stage_core,
                   scan_head_core, zcontroller_core, positioning_core, sanity_check_approached_workflow,
                   sanity_check_setpoint_workflow>,
    // Built with the correlation's done signal, not the correlation itself.
    shared_binding<automated_spectroscopy_setup_workflow, automated_spec_workflow, lens_stage_correlation_workflow>,
    shared_binding<camera_stage_calibration_workflow, stage_referencing_workflow, lens_correction_workflow,
                   lens_stage_correlation_workflow, cantilever_stage_correlation_workflow>,
    shared_binding<camera_view_workflow, camera_core, illumination_core, scan_head_core>,
    shared_binding<cantilever_environment_workflow, cantilever_core, scan_head_core, measurement_environment_core>,
    shared_binding<cantilever_stage_correlation_workflow, approach_core, camera_core, coordinates_core, stage_core,
                   core_config>,
    shared_binding<cantilever_calibration_workflow, lens_stage_correlation_workflow, cantilever_environment_workflow,
                   laser_align_workflow, thermal_tune_workflow, deflection_sensitivity_workflow, comp_dc_workflow>,
    shared_binding<comp_dc_workflow, scan_head_core>,
    shared_binding<deflection_sensitivity_workflow, approach_core, scan_head_core, com_core, stage_core>,
    shared_binding<laser_align_workflow, scan_head_core, cantilever_core>,
    shared_binding<lens_correction_workflow, stage_core>,
    shared_binding<lens_stage_correlation_workflow, coordinates_core, stage_core, positioning_core>,
    shared_binding<sanity_check_approached_workflow, scan_head_core, spec_core>,
    shared_binding<sanity_check_setpoint_workflow, scan_head_core, spec_core>,
    shared_binding<stage_referencing_workflow, stage_core>,
    shared_binding<thermal_tune_workflow, scan_head_core, com_core, measurement_environment_core, cantilever_core>>;

}  // namespace manager_bindings

class my_ozu_workflow_manager final
    : public kvostd::app_framework::workflow_manager_base<manager_bindings::table, my_ozu_workflow> {
public:
    // Throws what a module's constructor throws.
    my_ozu_workflow_manager();
    ~my_ozu_workflow_manager() override;

    my_ozu_workflow& main_workflow();
    kvostd::workflow::application_control_workflow& application_control();
    kvostd::workflow::automated_spec_workflow& automated_spec();
    kvostd::workflow::automated_spectroscopy_setup_workflow& automated_spectroscopy_setup();
    kvostd::workflow::camera_stage_calibration_workflow& camera_stage_calibration();
    kvostd::workflow::camera_view_workflow& camera_view();
    kvostd::workflow::cantilever_calibration_workflow& cantilever_calibration();
    kvostd::workflow::cantilever_stage_correlation_workflow& cantilever_stage_correlation();
    kvostd::workflow::deflection_sensitivity_workflow& deflection_sensitivity();
    kvostd::workflow::lens_correction_workflow& lens_correction();
    kvostd::workflow::lens_stage_correlation_workflow& lens_stage_correlation();
    kvostd::workflow::stage_referencing_workflow& stage_referencing();
    kvostd::workflow::thermal_tune_workflow& thermal_tune();

    // The coordinate core stores its transformations, positions and numbers
    // (the stage and camera calibrations) in the core configuration now, as
    // it does again when it goes.
    void store_coordinates();

private:
    // Tests reach a core that no accessor hands out, to store what a
    // calibration would have stored.
    friend struct my_ozu_workflow_manager_test_access;
};

}  // namespace kelvora::my_ozu::application
