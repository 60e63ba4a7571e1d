// The whole program on the simulated instrument, a measurement made through
// the spectroscopy wizard with the mouse and the keyboard only: the tool
// bar's "Measurement", a new measurement made current, a jog of the stage,
// the experiment picture taken with the overview camera, a grid clicked
// onto one of the sample holder's gel pads of known stiffness, its size, the
// elasticity fit and Start; at the end the grid's file, its maps and the
// results view's Young's modulus, which must be the pad's. Pictures of
// the main window on each step and after the run go to the test-pictures
// folder.

#include <gtest/gtest.h>

#include <QString>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_common.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/session_properties.h"
#include "end_to_end/earlier_calibration.h"
#include "end_to_end/measurement_views.h"
#include "end_to_end/measurement_walk.h"
#include "end_to_end/program_bench.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "simulator/cameras.h"
#include "simulator/controller.h"
#include "support/overview_stage_maps.h"
#include "support/qt_harness.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_launcher_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace {

namespace fs = std::filesystem;
namespace app = kelvora::my_ozu::application;
namespace core = kelvora::kvostd::core;
namespace sim = kelvora::simulator::instrument;
using app::my_ozu_session;
using kelvora::my_ozu::view::my_ozu_app_qt;
using ozu_end_to_end::measurement_walk;
using ozu_end_to_end::program_bench;
using ozu_end_to_end::program_limit;
using ozu_end_to_end::program_outcome;
using ozu_end_to_end::with_instrument;
using ozu_test::process_events_until;
using walk_top_state = app::my_ozu_workflow_common::state;
using walk_setup_state = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_common::state;
using walk_meta_state = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_common::meta_state;
using point = kelvora::kvostd::math::point_xy_template<double>;

// The overview camera's lens of an earlier session, correlated with the
// stage then.
const core::system_key walk_overview_lens = core::system_key::from_string("5d1c0a63-7e42-4b98-a3f1-2c6e8d907b14");

// The width of the sample that the default overview camera pictures.
double walk_overview_field() {
    namespace wc = kelvora::simulator::cameras;
    return wc::default_optics(wc::camera_view::overview).field_width;
}

// Where the grid goes: the centre of the sample holder's gel pad of 1 MPa.
const point walk_target{0.0, 7e-3};

class WizardMeasurement : public ozu_end_to_end::whole_program_test {};

TEST_F(WizardMeasurement, AGridClickedOnTheOverviewPictureIsMeasuredThroughTheWizard) {
    program_bench bench(with_instrument::simulated);
    ozu_end_to_end::store_overview_lens(bench.user_folder, walk_overview_lens, "5x");
    ozu_end_to_end::store_coordinates(bench.user_folder, [](core::coordinates_core& stored) {
        ozu_test::add_overview_maps(stored, walk_overview_lens, core::stage_setup_system_key, walk_overview_field());
        stored.position_for(core::cantilever_element_key, core::stage_setup_system_key, {0.0, 0.0});
    });
    const fs::path experiment_folder = bench.root / "experiments" / "wizard";
    fs::create_directories(experiment_folder);
    sim::world& world = sim::default_world();
    const double target_modulus = world.specimen().material_at(walk_target.x, walk_target.y).youngs_modulus;

    const program_outcome outcome = bench.run([&](my_ozu_app_qt& application, program_outcome& result) {
        // A new experiment in the basic user mode, started from the launcher.
        my_ozu_session& session = *application.session();
        auto& inputs = session.setup_properties_;
        inputs.instantiation_type_.set_value(my_ozu_session::create_new, true);
        inputs.experiment_name_.set_value("Wizard", true);
        inputs.save_path_.set_value(experiment_folder, true);
        inputs.hardware_setup_type_.set_value(app::session_properties::hardware_setup::motor_stage, true);
        inputs.user_mode_type_.set_value(app::session_properties::user_mode::basic, true);
        ASSERT_TRUE(inputs.inputs_valid_.get_value()) << inputs.validation_message_.get_value();
        auto* launcher = application.launcher();
        ASSERT_NE(launcher, nullptr);
        ASSERT_TRUE(bench.start_from_the_launcher(*launcher));
        auto& window = *launcher->main_window();
        window.showNormal();
        window.resize(1280, 800);
        auto& manager = *session.workflow_manager();
        ozu_end_to_end::complete_the_calibrations(manager);
        auto* area = window.findChild<kelvora::my_ozu::view::widget_image_area_qt*>();
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(process_events_until(
            [&] { return area->current_camera().current_lens().uid() == walk_overview_lens; }, program_limit))
            << "the overview camera's lens is not the stored one";

        // "Measurement" in the tool bar shows the wizard.
        ASSERT_TRUE(ozu_end_to_end::click_tool_bar(window, QStringLiteral("Measurement")));
        kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt* wizard = nullptr;
        ASSERT_TRUE(process_events_until([&] {
            wizard = window.findChild<kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt*>();
            return wizard != nullptr && wizard->isVisible() &&
                   manager.main_workflow().state() == walk_top_state::idle_spectroscopy;
        })) << static_cast<int>(manager.main_workflow().state());
        measurement_walk walk(session, *wizard, *area, *bench.time);
        auto& setup = manager.automated_spectroscopy_setup();

        // 1. The measurement "m2", added and made current.
        ASSERT_TRUE(walk.go_to("Measurement Definition"));
        ASSERT_TRUE(walk.add_measurement(QStringLiteral("m2")));
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_wizard_measurement_definition"));

        // 2. A jog of the stage to the right.
        ASSERT_TRUE(walk.go_to("Stage Control"));
        EXPECT_EQ(setup.state(), walk_setup_state::stage_move);
        const double x_before = world.stage_position().x;
        EXPECT_TRUE(walk.jog("stage_right", [&] { return world.stage_position().x != x_before; }));
        ASSERT_TRUE(process_events_until([&] { return !world.stage_moving(); }, program_limit));
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_wizard_stage_control"));

        // 3. The experiment picture with the overview camera.
        ASSERT_TRUE(walk.go_to("Experiment Picture"));
        EXPECT_EQ(setup.state(), walk_setup_state::image_capture);
        const auto tip = world.stage_position();
        ASSERT_TRUE(walk.take_picture());
        const cv::Mat picture = walk.automated().experiment_image()->frame();
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_wizard_experiment_picture"));

        // 4. The set-up: "Grid Size" 2 x 2, a click on the target in the
        // experiment view places a grid, the elasticity fit with the
        // simulated tip's radius, and Start.
        ASSERT_TRUE(walk.go_to("Setup"));
        EXPECT_EQ(setup.state(), walk_setup_state::spectroscopy_setup);
        ASSERT_TRUE(walk.show_experiment_view());
        // The size is what the next grid takes; 2 x 2 is offered first, so a
        // larger one is chosen before it.
        auto& definition = walk.automated().properties();
        const auto definition_size = [&] {
            return std::to_string(definition.x_point_count_.get_value()) + "x" +
                   std::to_string(definition.y_point_count_.get_value());
        };
        for (const char* size : {"4x4", "2x2"}) {
            ASSERT_TRUE(walk.choose_grid_size(QString::fromLatin1(size)));
            EXPECT_TRUE(process_events_until([&] { return definition_size() == size; })) << definition_size();
        }
        const point aim =
            ozu_test::overview_pixel_of(walk_target, {tip.x, tip.y}, picture.cols, picture.rows, walk_overview_field());
        ASSERT_TRUE(aim.x >= 0.0 && aim.y >= 0.0 && aim.x < picture.cols && aim.y < picture.rows)
            << "the target lies outside the picture, at " << aim.x << ", " << aim.y;
        ASSERT_TRUE(walk.place_grid(QPointF(aim.x, aim.y)));
        const auto grid = walk.automated().spec_maps()->at(0);
        const auto placement = kelvora::kvostd::spectroscopy::get_grid_placement(grid);
        EXPECT_EQ(placement.x_point_count, 2u);
        EXPECT_EQ(placement.y_point_count, 2u);
        // On the stage, the grid lies on the target's region.
        ASSERT_TRUE(grid->image_position.has_value());
        const double grid_x = grid->image_position->center_x_on_stage;
        const double grid_y = grid->image_position->center_y_on_stage;
        EXPECT_EQ(world.specimen().material_at(grid_x, grid_y).youngs_modulus, target_modulus)
            << "the grid lies at " << grid_x << ", " << grid_y;
        ASSERT_TRUE(walk.switch_elasticity_fit_on(world.cantilever().tip_radius));
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_wizard_setup"));

        ASSERT_TRUE(walk.run_to_the_end());

        // 5. The end: the grid's file in the measurement's folder, its maps,
        // and the forward Young's modulus of the target's region.
        const auto grids = walk.automated().spec_maps();
        ASSERT_EQ(grids->size(), 1u);
        EXPECT_EQ(grids->at(0)->status, 2);
        EXPECT_TRUE(fs::is_regular_file(experiment_folder / "m2" / grids->at(0)->kvd_file)) << grids->at(0)->kvd_file;
        EXPECT_EQ(setup.meta_state(), walk_meta_state::read_only);
        QWidget* page = wizard->current_step()->information_widget();
        ASSERT_NE(page, nullptr);
        const ozu_end_to_end::measurement_views shown(*page);
        EXPECT_TRUE(process_events_until([&] { return shown.map_shown(2, 2); }, measurement_walk::run_limit))
            << shown.describe(2, 2);
        const double modulus = walk.result(*page, "Young's Modulus E", 0);
        // The curves were converted with the spring constant the thermal
        // tune applied: the simulated cantilever's.
        const double spring_constant = walk.automated().data_provider_xy().spring_constant();
        std::printf(
            "forward Young's modulus on the target (%.4g Pa): %.6g Pa (spring constant %.4g N/m, tip radius "
            "%.4g m)\n",
            target_modulus, modulus, spring_constant, world.cantilever().tip_radius);
        EXPECT_EQ(spring_constant, world.cantilever().spring_constant);
        // The simulated curves' noise gives the modulus to well within a
        // percent; a spring constant off by a few percent shows.
        EXPECT_NEAR(modulus, target_modulus, 0.02 * target_modulus);
        EXPECT_TRUE(ozu_end_to_end::save_shown_window(window, "ozu_wizard_after_run"));

        result.reached_end = true;
        session.stop();
    });

    ozu_end_to_end::expect_clean_end(outcome);
}

}  // namespace
