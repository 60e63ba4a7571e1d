#pragma once

// What earlier sessions left for the program, and the calibrations a run
// needs completed:
//
//   - coordinates stored in the per-user "application.xml", written through
//     a configuration object of the test's own before the program starts
//     (its process-wide one must be first set up by the program);
//   - a lens of the overview camera in the per-user lens files, chosen for
//     that camera, so that a test knows the lens's system beforehand;
//   - the stage referenced and the cantilever's three results, as the
//     calibration wizards leave them.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "application/my_ozu_workflow_manager.h"
#include "kvostd/camera/camera_device_category.h"
#include "kvostd/camera/camera_lens_config.h"
#include "kvostd/camera/cameras_user_config.h"
#include "kvostd/camera/lens_config_files.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/core/core_config.h"
#include "kvostd/util/uri.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/controller.h"

namespace ozu_end_to_end {

inline void store_coordinates(const std::filesystem::path& user_folder,
                              const std::function<void(kelvora::kvostd::core::coordinates_core&)>& fill) {
    kelvora::kvostd::core::core_config configuration;
    configuration.setup(kelvora::kvostd::util::uri("xml-file-no-cache:" + (user_folder / "application.xml").string()));
    kelvora::kvostd::core::coordinates_core stored(configuration);
    fill(stored);
}

// The overview camera's lens `name` with the image system `lens`, without
// corrections, chosen for the camera.
inline void store_overview_lens(const std::filesystem::path& user_folder, const kelvora::kvostd::core::system_key& lens,
                                const std::string& name) {
    namespace cam = kelvora::kvostd::camera;
    std::filesystem::create_directories(user_folder);
    cam::to_xml(user_folder / "camera_lens_configurations.xml",
                std::vector<cam::camera_lens_config>{{lens, cam::camera_device_category::overview, name, {}}});
    cam::to_xml(user_folder / "user_camera_lens_stage_settings.xml",
                cam::cameras_user_config{{{cam::camera_device_category::overview, lens, {}, false}}});
}

// The stage referenced, and the cantilever's results as the calibration
// wizards leave them: the spring constant a thermal tune measures on the
// simulated cantilever, applied as the operator accepts it (the controller
// then holds it, and a run's curves are converted with it; the cantilever's
// nominal one differs), the cross-talk compensation and the deflection
// sensitivity. On the program's world unless a test runs one of its own.
inline void complete_the_calibrations(
    kelvora::my_ozu::application::my_ozu_workflow_manager& manager,
    kelvora::simulator::instrument::world& world = kelvora::simulator::instrument::default_world()) {
    world.stage_reference_search();
    manager.thermal_tune().results().spring_constant_sader_.set_value(world.cantilever().spring_constant, true);
    manager.thermal_tune().apply_result();
    manager.cantilever_calibration().comp_dc().result().set_value(1e-3, true);
    manager.deflection_sensitivity().properties().current_deflection_sensitivity_.set_value(5e-8, true);
}

}  // namespace ozu_end_to_end
