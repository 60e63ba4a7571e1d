#pragma once

// The camera/stage calibration wizard over its four real step workflows on
// the correlation rig (simulated controller and overview camera),
// initialised for the motor stage. Shared by the wizard's own tests and by
// the views that show what it holds.

#include <gtest/gtest.h>

#include "correlation_rig.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow.h"
#include "support/eventually.h"

namespace camera_stage_wizard_test {

namespace wf = kelvora::kvostd::workflow;
using namespace correlation_test;
using ozu_test::eventually;

const core::system_key wizard_stage_key = core::stage_setup_system_key;

struct camera_stage_wizard_rig {
    // `time_factor` as the correlation rig takes it.
    explicit camera_stage_wizard_rig(double time_factor = 10.0)
        : rig(one_disc_sample(), time_factor),
          lens_correlation(rig.coordinates, rig.stage, rig.positioning),
          cantilever_correlation(rig.approach, rig.camera, rig.coordinates, rig.stage, rig.configuration),
          lens_correction(rig.stage),
          stage_referencing(rig.stage),
          wizard(stage_referencing, lens_correction, lens_correlation, cantilever_correlation) {
        wizard.init(rig.dir.path().wstring(), wizard_stage_key, true);
    }
    ~camera_stage_wizard_rig() {
        // The steps' runs end before the wizard and the rig go.
        stage_referencing.abort();
        lens_correlation.abort();
        cantilever_correlation.abort();
        lens_correction.abort();
    }

    int status() const { return static_cast<int>(wizard.status()); }
    void use_camera(bool with_maps) {
        camera = rig.overview_camera(wide_overview_optics());
        lens_correlation.camera(camera);
        if (with_maps) add_wide_overview_maps(rig.coordinates, camera.current_lens().uid(), wizard_stage_key);
    }
    // A manual correlation waiting for the operator's first click.
    void manual_correlation_waits() {
        lens_correlation.start_maual();
        ASSERT_TRUE(eventually([&] {
            return lens_correlation.state() == wf::lens_stage_correlation_workflow_common::state::waiting_for_position;
        }));
    }

    correlation_rig rig;
    wf::lens_stage_correlation_workflow lens_correlation;
    wf::cantilever_stage_correlation_workflow cantilever_correlation;
    wf::lens_correction_workflow lens_correction;
    wf::stage_referencing_workflow stage_referencing;
    wf::camera_stage_calibration_workflow wizard;
    cam::camera_device camera;
};

}  // namespace camera_stage_wizard_test
