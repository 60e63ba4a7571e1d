// A newcomer's first calibration and measurement on the default set-up (the
// motor stage and its overview camera), run in this process on the simulated
// instrument with nothing calibrated before: a new experiment started from
// the launcher, "Calibrate\nStage/Camera" from the start page to the
// cantilever position (the stage referenced; the lens correction on the
// holder's chessboard, started from the lens page's hidden Start, since the
// page offers the operator its lenses only; the lens correlated with the
// stage automatically on the holder's mark; the sample under the tip picked
// in the live picture, centred by the program and brought back under the tip
// with the stage arrows), the cantilever through the simple wizard, then a
// gel pad clicked in the experiment picture, brought under the tip and
// measured with a 2 x 2 grid through the measurement wizard. Every other step
// is a click on the program's widgets. Pictures of the window go to the
// test-pictures folder for a look by eye.

#include <gtest/gtest.h>

#include <QAction>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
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
#include "kvostd/math/point_xy_template.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/cameras.h"
#include "simulator/world.h"
#include "support/overview_stage_maps.h"
#include "support/qt_harness.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_launcher_qt.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/workflow_manager_test_access.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace wf = kelvora::kvostd::workflow;
namespace sim = kelvora::simulator::instrument;
using ozu_end_to_end::measurement_walk;
using ozu_end_to_end::program_limit;
using ozu_test::process_events_until;
using first_point = kelvora::kvostd::math::point_xy_template<double>;

// The lens correction and the correlation wait for camera frames within
// bounds of program time, and the frames are drawn in real time: program
// time runs only twice as fast here, as in the other whole calibration.
constexpr double first_time_factor = 2.0;

// The width of the holder that the default overview camera pictures.
double first_overview_field() {
    namespace wc = kelvora::simulator::cameras;
    return wc::default_optics(wc::camera_view::overview).field_width;
}

// The gel pad of `modulus` on the default holder; its centre.
first_point gel_pad(const sim::world& world, double modulus) {
    for (const auto& r : world.specimen().regions())
        if (r.half_width >= 1e-3 && r.stuff.youngs_modulus == modulus) return {r.centre_x, r.centre_y};
    ADD_FAILURE() << "no gel pad of " << modulus << " Pa";
    return {0.0, 0.0};
}

class MotorStageFirstMeasurement : public ozu_end_to_end::whole_program_test {};

TEST_F(MotorStageFirstMeasurement, TheDefaultSetUpCalibratesOnTheHolderAndAClickedGelPadIsMeasured) {
    ozu_end_to_end::program_bench bench(ozu_end_to_end::with_instrument::simulated, first_time_factor);
    const fs::path experiment_folder = bench.root / "experiments" / "first_measurement";
    fs::create_directories(experiment_folder);
    sim::world& world = sim::default_world();
    // The 1 MPa pad, the middle one of the row.
    const first_point pad = gel_pad(world, 1e6);
    const double pad_modulus = world.specimen().material_at(pad.x, pad.y).youngs_modulus;
    const double field = first_overview_field();

    const auto outcome = bench.run([&](kelvora::my_ozu::view::my_ozu_app_qt& application,
                                       ozu_end_to_end::program_outcome& result) {
        // A new experiment with the launcher's defaults: the motor stage,
        // the user mode Basic.
        app::my_ozu_session& session = *application.session();
        ASSERT_EQ(session.setup_properties_.hardware_setup_type_.get_value(),
                  app::session_properties::hardware_setup::motor_stage);
        kelvora::my_ozu::view::my_ozu_main_window_qt* shown_window = nullptr;
        ASSERT_NO_FATAL_FAILURE(ozu_end_to_end::start_a_new_experiment(
            bench, application, "First measurement", experiment_folder,
            app::session_properties::hardware_setup::motor_stage, shown_window));
        auto& window = *shown_window;
        // The start printed no warning of Qt's (the offscreen platform's
        // own notices aside).
        EXPECT_TRUE(bench.warnings->warnings().empty()) << testing::PrintToString(bench.warnings->warnings());
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_motor_stage_started"));
        auto& manager = *session.workflow_manager();
        QAction* measurement = ozu_end_to_end::tool_bar_action(window, QStringLiteral("Measurement"));

        // 1. The stage and the overview camera, then the cantilever.
        ASSERT_NO_FATAL_FAILURE(
            ozu_end_to_end::calibrate_stage_and_cameras(window, session, *bench.time, "ozu_motor_stage",
                                                        ozu_end_to_end::lens_correction_step::run_on_the_slide));
        // Both maps of the correlation, between the overview's lens and the stage.
        auto& coordinates = app::my_ozu_workflow_manager_test_access::coordinates(manager);
        const auto lens = manager.camera_view().first_module_camera().current_lens().uid();
        const auto stage_key = manager.lens_stage_correlation().properties().stage_system_key.get_value();
        EXPECT_TRUE(coordinates.has_transformation(lens, stage_key));
        EXPECT_TRUE(coordinates.has_transformation(stage_key, lens));
        ASSERT_NO_FATAL_FAILURE(
            ozu_end_to_end::calibrate_the_cantilever_through_the_simple_wizard(window, session, *bench.time,
                                                                               "ozu_motor_stage"));
        EXPECT_TRUE(manager.camera_stage_calibration().calibrated());
        EXPECT_TRUE(manager.cantilever_calibration().calibrated());
        EXPECT_TRUE(process_events_until([&] { return measurement->isEnabled(); }));
        auto* area = window.findChild<kelvora::my_ozu::view::widget_image_area_qt*>();
        ASSERT_NE(area, nullptr);

        // 2. The measurement: a picture of the whole holder, a click on the
        // pad in it brings the pad under the tip, a picture around it, and a
        // 2 x 2 grid clicked there.
        kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt* measurement_wizard = nullptr;
        ASSERT_TRUE(ozu_end_to_end::open_the_measurement_wizard(window, session, measurement_wizard));
        measurement_walk walk(session, *measurement_wizard, *area, *bench.time);
        ASSERT_TRUE(walk.go_to("Experiment Picture"));
        ASSERT_TRUE(process_events_until([&] { return !world.stage_moving(); }, program_limit));
        const auto before = world.tip_sample_point();
        ASSERT_TRUE(walk.take_picture());
        const cv::Mat holder = walk.automated().experiment_image()->frame();
        const first_point pad_pixel =
            ozu_test::overview_pixel_of(pad, {before.x, before.y}, holder.cols, holder.rows, field);

        ASSERT_TRUE(walk.go_to("Stage Control"));
        ASSERT_TRUE(walk.look_at(QPointF(pad_pixel.x, pad_pixel.y)));
        walk.click_picture(QPointF(pad_pixel.x, pad_pixel.y));
        ASSERT_TRUE(process_events_until(
            [&] {
                const auto tip = world.tip_sample_point();
                return !world.stage_moving() && walk.automated().idle() &&
                       std::hypot(tip.x - before.x, tip.y - before.y) > 1e-3;
            },
            program_limit))
            << "the stage did not move";
        const auto tip = world.tip_sample_point();
        const double miss = std::hypot(tip.x - pad.x, tip.y - pad.y);
        std::printf("default overview: the clicked pad's centre comes %.1f um from the tip\n", miss * 1e6);
        EXPECT_LE(miss, 0.02 * field);

        // A new picture around the pad, from the live overview again (the
        // experiment view let go of the camera).
        ASSERT_TRUE(walk.go_to("Experiment Picture"));
        ASSERT_NO_FATAL_FAILURE(ozu_end_to_end::click_button(*area, "qpush_button_overview_cam_"));
        ASSERT_TRUE(walk.take_picture());
        const cv::Mat around = walk.automated().experiment_image()->frame();
        const first_point aim = ozu_test::overview_pixel_of(pad, {tip.x, tip.y}, around.cols, around.rows, field);
        ASSERT_TRUE(walk.go_to("Setup"));
        ASSERT_TRUE(walk.look_at(QPointF(aim.x, aim.y)));
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_motor_stage_setup"));
        auto& definition = walk.automated().properties();
        const auto definition_size = [&] {
            return std::to_string(definition.x_point_count_.get_value()) + "x" +
                   std::to_string(definition.y_point_count_.get_value());
        };
        // 2 x 2 is offered first: a larger size is chosen before it.
        for (const char* size : {"4x4", "2x2"}) {
            ASSERT_TRUE(walk.choose_grid_size(QString::fromLatin1(size)));
            EXPECT_TRUE(process_events_until([&] { return definition_size() == size; })) << definition_size();
        }
        ASSERT_TRUE(walk.place_grid(QPointF(aim.x, aim.y)));
        const auto grid = walk.automated().spec_maps()->at(0);
        ASSERT_TRUE(grid->image_position.has_value());
        EXPECT_EQ(world.specimen()
                      .material_at(grid->image_position->center_x_on_stage, grid->image_position->center_y_on_stage)
                      .youngs_modulus,
                  pad_modulus)
            << "the grid lies at " << grid->image_position->center_x_on_stage << ", "
            << grid->image_position->center_y_on_stage;
        ASSERT_TRUE(walk.switch_elasticity_fit_on(world.cantilever().tip_radius));

        // 3. The run and the pad's modulus in the results.
        ASSERT_TRUE(walk.run_to_the_end());
        QWidget* results = measurement_wizard->current_step()->information_widget();
        ASSERT_NE(results, nullptr);
        const ozu_end_to_end::measurement_views shown(*results);
        EXPECT_TRUE(process_events_until([&] { return shown.map_shown(2, 2); }, measurement_walk::run_limit))
            << shown.describe(2, 2);
        const double modulus = walk.result(*results, "Young's Modulus E", 0);
        // The forces are the deflections times the spring constant the
        // thermal tune measured and the operator used: a tune stopped after
        // a few dozen spectra is off the true one by a few per cent, and every
        // force and modulus by the same ratio.
        auto& tuned = manager.cantilever_calibration().thermal_tune().results();
        ASSERT_EQ(tuned.result_quality_.get_value(), wf::thermal_tune_workflow_common::result_quality::applied);
        const double used = tuned.spring_constant_sader_.get_value();
        const double truth = world.cantilever().spring_constant;
        std::printf("forward Young's modulus on the %.4g Pa pad: %.6g Pa (spring constant %.4g N/m in use, %.4g true)\n",
                    pad_modulus, modulus, used, truth);
        EXPECT_NEAR(used, truth, 0.1 * truth);
        EXPECT_NEAR(modulus, pad_modulus, 0.1 * pad_modulus);
        // The pad is homogeneous and thick, the tip radius the simulated
        // cantilever's: Hertz's fit gives the pad's modulus back, scaled by
        // the spring constant in use.
        EXPECT_NEAR(modulus, pad_modulus * used / truth, 0.02 * pad_modulus * used / truth);
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_motor_stage_gel_pad"));

        result.reached_end = true;
        session.stop();
    });

    ozu_end_to_end::expect_clean_end(outcome);
}

}  // namespace
