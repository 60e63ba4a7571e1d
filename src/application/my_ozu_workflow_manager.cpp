/*
 * Gives out the session's workflows by type: an accessor asks the base for one class, and the
 * binding table in the header settles what must be built before it. The header only
 * forward-declares the module classes, so the includes here complete them for the code that builds
 * and destroys the graph. One workflow takes something other than the modules in its binding, so
 * its construction is specialised ahead of the manager's own members.
 */
#include "application/my_ozu_workflow_manager.h"

#include <memory>

#include "application/my_ozu_workflow.h"
#include "kvostd/core/approach_core.h"
#include "kvostd/core/camera_core.h"
#include "kvostd/core/cantilever_core.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/controller_core.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/illumination_core.h"
#include "kvostd/core/imaging_core.h"
#include "kvostd/core/measurement_environment_core.h"
#include "kvostd/core/positioning_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/core/spec_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/core/zcontroller_core.h"
#include "kvostd/workflow/application_control_workflow.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/sanity_check_approached_workflow.h"
#include "kvostd/workflow/sanity_check_setpoint_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"

// The set-up follows the correlation's completion, which is all it needs of
// the correlation.
template <>
struct kelvora::kvostd::app_framework::module_construction<
    kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow> {
    // The parameters follow this workflow's binding in the header, in the same order:
    // automated_spec_workflow, then lens_stage_correlation_workflow. A change to one needs the
    // same change to the other.
    static std::shared_ptr<workflow::automated_spectroscopy_setup_workflow> create(
        workflow::automated_spec_workflow& automated_spec, workflow::lens_stage_correlation_workflow& correlation) {
        // Only the signal's target is passed on, yet the correlation stays in the binding, so it
        // is created before the set-up and released after it.
        return std::make_shared<workflow::automated_spectroscopy_setup_workflow>(
            automated_spec, correlation.signals_pi().on_done.target());
    }
};

namespace kelvora::my_ozu::application {

namespace workflow = kvostd::workflow;

my_ozu_workflow_manager::my_ozu_workflow_manager() : workflow_manager_base("my_ozu_workflow_manager") {}

// Defaulted here and not in the header, where the module classes are still incomplete types.
my_ozu_workflow_manager::~my_ozu_workflow_manager() = default;

// A first call also builds what the binding names and, in turn, what those modules need:
// stage_referencing_workflow, for example, comes in through camera_stage_calibration_workflow and
// needs stage_core, which needs com_core.
my_ozu_workflow& my_ozu_workflow_manager::main_workflow() {
    return module<my_ozu_workflow>();
}

workflow::application_control_workflow& my_ozu_workflow_manager::application_control() {
    return module<workflow::application_control_workflow>();
}

workflow::automated_spec_workflow& my_ozu_workflow_manager::automated_spec() {
    return module<workflow::automated_spec_workflow>();
}

workflow::automated_spectroscopy_setup_workflow& my_ozu_workflow_manager::automated_spectroscopy_setup() {
    return module<workflow::automated_spectroscopy_setup_workflow>();
}

workflow::camera_stage_calibration_workflow& my_ozu_workflow_manager::camera_stage_calibration() {
    return module<workflow::camera_stage_calibration_workflow>();
}

// No other binding takes this workflow, so building the top-level one does not create it. The
// first call here does, together with illumination_core, which no other binding takes either.
workflow::camera_view_workflow& my_ozu_workflow_manager::camera_view() {
    return module<workflow::camera_view_workflow>();
}

workflow::cantilever_calibration_workflow& my_ozu_workflow_manager::cantilever_calibration() {
    return module<workflow::cantilever_calibration_workflow>();
}

workflow::cantilever_stage_correlation_workflow& my_ozu_workflow_manager::cantilever_stage_correlation() {
    return module<workflow::cantilever_stage_correlation_workflow>();
}

workflow::deflection_sensitivity_workflow& my_ozu_workflow_manager::deflection_sensitivity() {
    return module<workflow::deflection_sensitivity_workflow>();
}

workflow::lens_correction_workflow& my_ozu_workflow_manager::lens_correction() {
    return module<workflow::lens_correction_workflow>();
}

workflow::lens_stage_correlation_workflow& my_ozu_workflow_manager::lens_stage_correlation() {
    return module<workflow::lens_stage_correlation_workflow>();
}

workflow::stage_referencing_workflow& my_ozu_workflow_manager::stage_referencing() {
    return module<workflow::stage_referencing_workflow>();
}

// This is the object that cantilever_calibration_workflow was given, so a change made through this
// reference reaches the calibration too.
workflow::thermal_tune_workflow& my_ozu_workflow_manager::thermal_tune() {
    return module<workflow::thermal_tune_workflow>();
}

// Asks for the core by type, as no accessor hands it out. If the core does not exist yet, the
// lookup creates it before the save.
void my_ozu_workflow_manager::store_coordinates() {
    module<kvostd::core::coordinates_core>().save();
}

}  // namespace kelvora::my_ozu::application
