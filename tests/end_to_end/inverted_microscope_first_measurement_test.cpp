// A newcomer's first calibration and measurement on the inverted
// microscope, run in this process on the simulated instrument with nothing
// calibrated before, as the README's walk-through for that set-up has it: a
// new experiment started from the launcher, "Calibrate\nStage/Camera" from
// the start page to the cantilever position (the stage referenced; a lens
// named for the microscope's camera, which has none; the lens correlated
// with the stage by hand on the finder mark, found in the live picture as
// the brightest thing in it, at the stage's start position and at each of
// the procedure's stops; the tip clicked at the picture's centre), the
// cantilever through the simple wizard, then the reference gel dot, found
// in the experiment picture as the largest patch brighter than the glass,
// brought under the tip, given a 2 x 2 grid through the measurement
// wizard and measured: the map reads the dot's modulus. Every step is a
// click on the program's widgets; the simulated world is read only to wait
// for the stage and the approach motor and to check where things ended.
// Pictures of the window go to the test-pictures folder for a look by eye.

#include <gtest/gtest.h>

#include <QAction>
#include <QPointF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_common.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/session_properties.h"
#include "end_to_end/calibration_walk.h"
#include "end_to_end/measurement_views.h"
#include "end_to_end/measurement_walk.h"
#include "end_to_end/program_bench.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/world.h"
#include "support/microscope_view.h"
#include "support/qt_harness.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_launcher_qt.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace wf = kelvora::kvostd::workflow;
namespace sim = kelvora::simulator::instrument;
using ozu_end_to_end::measurement_walk;
using ozu_end_to_end::program_limit;
using ozu_test::microscope_point;
using ozu_test::process_events_until;

// The pictures and the correlation's stops wait for the cameras' frames
// within a bound of program time, and the frames are drawn in real time:
// program time runs only twice as fast here.
constexpr double microscope_time_factor = 2.0;

// The reference gel dot, as an operator sees it in a microscope picture: the
// largest patch clearly brighter than the glass (the finder mark is
// brighter still but much smaller).
std::optional<microscope_point> gel_dot_in(const cv::Mat& picture) {
    const auto found = ozu_test::bright_blobs(picture, 1.4);
    if (found.empty()) return std::nullopt;
    return found.front().centre;
}

class InvertedMicroscopeFirstMeasurement : public ozu_end_to_end::whole_program_test {};

TEST_F(InvertedMicroscopeFirstMeasurement, TheMarkCorrelatesTheMicroscopeAndAGridOnTheGelDotReadsItsModulus) {
    ozu_end_to_end::program_bench bench(ozu_end_to_end::with_instrument::simulated, microscope_time_factor);
    const fs::path experiment_folder = bench.root / "experiments" / "first_microscope_measurement";
    fs::create_directories(experiment_folder);
    sim::world& world = sim::default_world();
    const std::string prefix = "ozu_inverted_microscope";

    const auto outcome = bench.run([&](kelvora::my_ozu::view::my_ozu_app_qt& application,
                                       ozu_end_to_end::program_outcome& result) {
        app::my_ozu_session& session = *application.session();
        kelvora::my_ozu::view::my_ozu_main_window_qt* shown_window = nullptr;
        ASSERT_NO_FATAL_FAILURE(ozu_end_to_end::start_a_new_experiment(
            bench, application, "First microscope measurement", experiment_folder,
            app::session_properties::hardware_setup::inverted_microscope, shown_window));
        auto& window = *shown_window;
        auto& manager = *session.workflow_manager();
        QAction* measurement = ozu_end_to_end::tool_bar_action(window, QStringLiteral("Measurement"));
        auto* area = window.findChild<kelvora::my_ozu::view::widget_image_area_qt*>();
        ASSERT_NE(area, nullptr);

        // 1. The stage and the microscope's camera, then the cantilever.
        ASSERT_NO_FATAL_FAILURE(ozu_end_to_end::calibrate_stage_and_cameras(
            window, session, *bench.time, prefix, ozu_end_to_end::lens_correction_step::passed_by, "UMV 10x"));
        // The tip is stored where the stage puts it over the clicked mark
        // (within 1 um, 5 pixels).
        const auto& discs = world.specimen().discs();
        const auto mark = std::find_if(discs.begin(), discs.end(), [](const auto& d) { return d.radius < 100e-6; });
        ASSERT_NE(mark, discs.end()) << "the sample has no finder mark";
        const auto tip = world.tip_sample_point();
        const auto stage = world.stage_position();
        const auto stage_key = manager.lens_stage_correlation().properties().stage_system_key.get_value();
        const auto cantilever = manager.cantilever_stage_correlation().cantilever_position(stage_key);
        EXPECT_NEAR(cantilever.x, mark->centre_x - (tip.x - stage.x), 1e-6);
        EXPECT_NEAR(cantilever.y, mark->centre_y - (tip.y - stage.y), 1e-6);

        ASSERT_NO_FATAL_FAILURE(ozu_end_to_end::calibrate_the_cantilever_through_the_simple_wizard(
            window, session, *bench.time, prefix));
        EXPECT_TRUE(manager.camera_stage_calibration().calibrated());
        EXPECT_TRUE(manager.cantilever_calibration().calibrated());
        EXPECT_TRUE(process_events_until([&] { return measurement->isEnabled(); }));
        // The deflection sensitivity ends by lifting the head 150 um at 1 %
        // of the motor's speed; whether "Start Measurement" is offered is
        // decided when the move to the placed grid ends, not when the lift
        // does, so the operator lets that lift end first.
        ASSERT_TRUE(process_events_until([&] { return !world.motor_moving(); }, program_limit));
        // The cantilever's experiment picture has the microscope's scale.
        const auto calibration_picture = manager.camera_stage_calibration().experiment_picture();
        ASSERT_TRUE(calibration_picture);
        const double metres_per_pixel = 1.0 / ozu_test::microscope_view().pixels_per_metre();
        EXPECT_NEAR(calibration_picture->meter_per_pixel().x, metres_per_pixel, 0.02 * metres_per_pixel);
        EXPECT_NEAR(calibration_picture->meter_per_pixel().y, metres_per_pixel, 0.02 * metres_per_pixel);

        // 2. The measurement's set-up: a picture where the calibration left
        // the stage, a click on the gel dot in it brings the dot under the
        // tip, a picture around it, and a 2 x 2 grid clicked there.
        kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt* measurement_wizard = nullptr;
        ASSERT_TRUE(ozu_end_to_end::open_the_measurement_wizard(window, session, measurement_wizard));
        measurement_walk walk(session, *measurement_wizard, *area, *bench.time);
        ASSERT_TRUE(walk.go_to("Experiment Picture"));
        ASSERT_TRUE(process_events_until([&] { return !world.stage_moving(); }, program_limit));
        const auto before = world.tip_sample_point();
        ASSERT_TRUE(walk.take_picture());
        const auto dot_pixel = gel_dot_in(walk.automated().experiment_image()->frame());
        ASSERT_TRUE(dot_pixel.has_value()) << "no gel dot in the picture";

        ASSERT_TRUE(walk.go_to("Stage Control"));
        ASSERT_TRUE(walk.look_at(QPointF(dot_pixel->x, dot_pixel->y)));
        walk.click_picture(QPointF(dot_pixel->x, dot_pixel->y));
        ASSERT_TRUE(process_events_until(
            [&] {
                const auto now = world.tip_sample_point();
                return !world.stage_moving() && walk.automated().idle() &&
                       std::hypot(now.x - before.x, now.y - before.y) > 10e-6;
            },
            program_limit))
            << "the stage did not move";
        const auto over = world.tip_sample_point();
        const double dot_modulus = world.material_under_tip().youngs_modulus;
        EXPECT_LT(dot_modulus, 10e6) << "the tip is not over the dot at " << over.x << ", " << over.y;

        // A new picture around the dot, from the live microscope again.
        ASSERT_TRUE(walk.go_to("Experiment Picture"));
        ASSERT_NO_FATAL_FAILURE(ozu_end_to_end::click_button(*area, "qpush_button_microscope_cam_"));
        ASSERT_TRUE(walk.take_picture());
        const auto aim = gel_dot_in(walk.automated().experiment_image()->frame());
        ASSERT_TRUE(aim.has_value()) << "no gel dot under the tip";
        const microscope_point centre = ozu_test::microscope_view().centre();
        std::printf("inverted microscope: the clicked gel dot shows %.1f pixels from the tip\n",
                    std::hypot(aim->x - centre.x, aim->y - centre.y));
        ASSERT_TRUE(walk.go_to("Setup"));
        ASSERT_TRUE(walk.look_at(QPointF(aim->x, aim->y)));
        auto& definition = walk.automated().properties();
        ASSERT_TRUE(walk.choose_grid_size(QStringLiteral("2x2")));
        EXPECT_EQ(definition.x_point_count_.get_value(), 2u);
        EXPECT_EQ(definition.y_point_count_.get_value(), 2u);
        ASSERT_TRUE(walk.place_grid(QPointF(aim->x, aim->y)));
        const auto grid = walk.automated().spec_maps()->at(0);
        ASSERT_TRUE(grid->image_position.has_value());
        EXPECT_EQ(world.specimen()
                      .material_at(grid->image_position->center_x_on_stage, grid->image_position->center_y_on_stage)
                      .youngs_modulus,
                  dot_modulus)
            << "the grid lies at " << grid->image_position->center_x_on_stage << ", "
            << grid->image_position->center_y_on_stage;
        ASSERT_TRUE(walk.switch_elasticity_fit_on(world.cantilever().tip_radius));

        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, prefix + "_gel_dot_grid"));

        // 3. The run and the dot's modulus in the results.
        ASSERT_TRUE(walk.run_to_the_end());
        QWidget* results = measurement_wizard->current_step()->information_widget();
        ASSERT_NE(results, nullptr);
        const ozu_end_to_end::measurement_views shown(*results);
        EXPECT_TRUE(process_events_until([&] { return shown.map_shown(2, 2); }, measurement_walk::run_limit))
            << shown.describe(2, 2);
        const double modulus = walk.result(*results, "Young's Modulus E", 0);
        // The forces, and so the modulus, scale with the spring constant the
        // thermal tune measured over the cantilever's true one.
        auto& tuned = manager.cantilever_calibration().thermal_tune().results();
        ASSERT_EQ(tuned.result_quality_.get_value(), wf::thermal_tune_workflow_common::result_quality::applied);
        const double used = tuned.spring_constant_sader_.get_value();
        const double truth = world.cantilever().spring_constant;
        std::printf("inverted microscope: Young's modulus on the %.4g Pa gel dot: %.6g Pa (spring constant %.4g N/m "
                    "in use, %.4g true)\n",
                    dot_modulus, modulus, used, truth);
        EXPECT_NEAR(used, truth, 0.1 * truth);
        EXPECT_NEAR(modulus, dot_modulus * used / truth, 0.05 * dot_modulus * used / truth);
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, prefix + "_gel_dot_map"));

        result.reached_end = true;
        session.stop();
    });

    ozu_end_to_end::expect_clean_end(outcome);
}

}  // namespace
