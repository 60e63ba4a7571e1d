// A newcomer's first calibration, run in this process on the simulated
// instrument in the inverted-microscope set-up with nothing calibrated
// before: a new experiment started from the launcher, then the stage and
// cameras and the cantilever calibrated from the main window, through the
// wizards' pages, the tool bar, the stage arrows and the live video only.
// Pictures of the window on four pages go to the test-pictures folder for a
// look by eye.

#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <string>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/session_properties.h"
#include "end_to_end/calibration_walk.h"
#include "end_to_end/program_bench.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "simulator/world.h"
#include "support/microscope_view.h"
#include "support/qt_harness.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_launcher_qt.h"

namespace {

namespace app = kelvora::my_ozu::application;

// The pictures wait for the cameras' frames within a bound of program time,
// and the frames are drawn in real time; the stage arrows move the stage
// for as long as the GUI thread takes to see the cell arrive and let go:
// program time runs only twice as fast here.
constexpr double whole_calibration_time_factor = 2.0;

class WholeCalibration : public ozu_end_to_end::whole_program_test {};

TEST_F(WholeCalibration, ANewcomerCalibratesStageCamerasAndCantileverFromTheMainWindow) {
    ozu_end_to_end::program_bench bench(ozu_end_to_end::with_instrument::simulated, whole_calibration_time_factor);
    const std::filesystem::path experiment_folder = bench.root / "experiments" / "first_calibration";
    std::filesystem::create_directories(experiment_folder);

    const auto outcome =
        bench.run([&](kelvora::my_ozu::view::my_ozu_app_qt& application, ozu_end_to_end::program_outcome& result) {
            app::my_ozu_session& session = *application.session();
            kelvora::my_ozu::view::my_ozu_main_window_qt* shown_window = nullptr;
            ASSERT_NO_FATAL_FAILURE(ozu_end_to_end::start_a_new_experiment(
                bench, application, "First calibration", experiment_folder,
                app::session_properties::hardware_setup::inverted_microscope, shown_window));
            auto& window = *shown_window;
            auto& manager = *session.workflow_manager();
            QAction* measurement = ozu_end_to_end::tool_bar_action(window, QStringLiteral("Measurement"));

            ASSERT_NO_FATAL_FAILURE(ozu_end_to_end::calibrate_stage_and_cameras(
                window, session, *bench.time, "ozu_first_calibration"));
            ASSERT_NO_FATAL_FAILURE(ozu_end_to_end::calibrate_the_cantilever_through_the_simple_wizard(
                window, session, *bench.time, "ozu_first_calibration"));

            EXPECT_TRUE(manager.camera_stage_calibration().calibrated());
            EXPECT_TRUE(manager.cantilever_calibration().calibrated());
            EXPECT_TRUE(ozu_test::process_events_until([&] { return measurement->isEnabled(); }));

            // Where the clicks on the live video placed things: the tip is
            // stored where the stage puts it over the clicked cell (within
            // 1 um, 5 pixels), and the experiment picture has the
            // microscope's scale.
            auto& world = kelvora::simulator::instrument::default_world();
            const auto tip = world.tip_sample_point();
            const auto stage = world.stage_position();
            const auto cell = ozu_test::cell_near_origin(world);
            const auto stage_key = manager.lens_stage_correlation().properties().stage_system_key.get_value();
            const auto cantilever = manager.cantilever_stage_correlation().cantilever_position(stage_key);
            EXPECT_NEAR(cantilever.x, cell.centre_x - (tip.x - stage.x), 1e-6);
            EXPECT_NEAR(cantilever.y, cell.centre_y - (tip.y - stage.y), 1e-6);
            const auto picture = manager.camera_stage_calibration().experiment_picture();
            ASSERT_TRUE(picture);
            const double metres_per_pixel = 1.0 / ozu_test::microscope_view().pixels_per_metre();
            EXPECT_NEAR(picture->meter_per_pixel().x, metres_per_pixel, 0.02 * metres_per_pixel);
            EXPECT_NEAR(picture->meter_per_pixel().y, metres_per_pixel, 0.02 * metres_per_pixel);

            result.reached_end = true;
            session.stop();
        });

    ozu_end_to_end::expect_clean_end(outcome);
}

}  // namespace
