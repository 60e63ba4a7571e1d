// A whole measurement through the spectroscopy wizard on a new experiment on
// the simulated instrument, in the expert user mode, as the operator goes
// through it: a measurement added and made current, a jog of the stage, the
// experiment picture taken with the overview camera (the camera/stage
// wizard beside it hands the picture to the measurement), a grid placed by
// a click on the picture, its points set in the form, and the control bar's
// Start. Pictures of the wizard and the measurement page go to the
// test-pictures folder.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "application/session_properties.h"
#include "end_to_end/earlier_calibration.h"
#include "end_to_end/measurement_views.h"
#include "end_to_end/measurement_walk.h"
#include "kvoqt/ui/marker_colors.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/camera/lens/factories.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/spectroscopy/calculator_elasticity.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "simulator/cameras.h"
#include "support/force_curve_data_set.h"
#include "support/overview_stage_maps.h"
#include "support/qt_harness.h"
#include "tolvo/sigslot_connection.h"
#include "view/main_area_qt.h"
#include "view/session_fixture.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_measurement_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/workflow_manager_test_access.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace {

namespace wf = kelvora::kvostd::workflow;
namespace run_core = kelvora::kvostd::core;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::widget_still_image_qt;
using kelvora::my_ozu::view::workflow_wizard_camera_stage_calibration_qt;
using kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt;
using ozu_test::session_fixture;
using run_top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;
using run_setup_state = wf::automated_spectroscopy_setup_workflow_common::state;

// The width of the sample that the default overview camera pictures.
double run_overview_field() {
    namespace wc = kelvora::simulator::cameras;
    return wc::default_optics(wc::camera_view::overview).field_width;
}

// The simulated sample's cluster of 1 MPa: centre and modulus.
constexpr double run_cluster_x = 1.8e-3;
constexpr double run_cluster_y = 0.9e-3;
constexpr double run_cluster_modulus = 1e6;

class SpectroscopyWizardRunTest : public ozu_test::widget_test {
protected:
    void SetUp() override {
        widget_test::SetUp();
        reset_elasticity();
        // The picture waits for camera frames within a bound of program
        // time, and frames are drawn in real time (slowly under the
        // sanitizers and load): program time runs as real time here.
        fixture_ = std::make_unique<session_fixture>(session_fixture::kind::new_session,
                                                     session_fixture::camera_installer{}, 1.0);
        auto& session = fixture_->session();
        session.setup_properties_.user_mode_type_.set_value(
            kelvora::my_ozu::application::session_properties::user_mode::expert, true);
        window_ = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window_.get());
        wizard_ = new workflow_wizard_spectroscopy_qt(window_.get());
        wizard_->setFixedWidth(380);
        main_area_ = new kelvora::my_ozu::view::main_area_qt(window_.get());
        area_ = new widget_image_area_qt(window_.get());
        params_bar_ = new kelvora::kvoqt::ui::widget_params_bar_qt(window_.get());
        params_bar_->set_height_reference(window_.get());
        layout->addWidget(wizard_);
        layout->addWidget(main_area_, 1);
        layout->addWidget(params_bar_);
        // As the main window binds the area and hands the set-up on.
        area_->video_stream()->init(session);
        area_->still_image()->init(session);
        area_->file_list()->init(&session);
        fixture_->main_workflow().set_hardware_setup(
            kelvora::kvostd::util::utf8_to_wide(fixture_->data_home().string()), 0);
        camera_stage_ = std::make_unique<workflow_wizard_camera_stage_calibration_qt>();
        camera_stage_->init(session, area_);
        wizard_->init(session, area_, params_bar_);
        // As the main window shows the current step's information widget.
        step_shown_ = wizard_->current_step_changed_signal().connect(
            [this] { main_area_->active_widget(wizard_->current_step()->information_widget()); });
        main_area_->active_widget(wizard_->current_step()->information_widget());
        window_->resize(1280, 800);
        walk_ = std::make_unique<ozu_end_to_end::measurement_walk>(session, *wizard_, *area_,
                                                                   *fixture_->instrument()->time);
    }
    void TearDown() override {
        walk_.reset();
        step_shown_.disconnect();
        camera_stage_.reset();
        window_.reset();
        fixture_.reset();
        reset_elasticity();
        widget_test::TearDown();
    }

    // The elasticity calculator is one for the process and the test's
    // click toggles it: off, with its own tip radius and no fits kept, as a
    // program starts, before and after the test.
    static void reset_elasticity() {
        auto& elasticity = kelvora::kvostd::spectroscopy::calculator_elasticity::shared_properties();
        elasticity.enabled_.set_value(false, true);
        elasticity.hertz_.geometry_.set_value(ozu_test::elasticity_enabled::default_tip_radius, true);
        elasticity.clear_cache();
    }

    wf::automated_spec_workflow& automated() { return fixture_->automated(); }

    // What the calibrations would have left: the overview camera's lens
    // correlated with the stage, the cantilever at the stage origin, the
    // stage referenced and the cantilever's three results; then the
    // top-level workflow on its measurement step.
    void complete_the_calibrations(kelvora::kvostd::camera::camera_device& camera) {
        auto& manager = fixture_->manager();
        auto& coordinates = kelvora::my_ozu::application::my_ozu_workflow_manager_test_access::coordinates(manager);
        ozu_test::add_overview_maps(coordinates, camera.current_lens().uid(), run_core::stage_setup_system_key,
                                    run_overview_field());
        coordinates.position_for(run_core::cantilever_element_key, run_core::stage_setup_system_key, {0.0, 0.0});
        // The simulated cantilever's spring constant, which the curves'
        // forces and the indentation rest on, applied as the thermal tune's
        // step does: until then the instrument keeps the nominal one of the
        // cantilever chosen at the start, and every modulus scales with it.
        ozu_end_to_end::complete_the_calibrations(manager, fixture_->instrument()->world);
        ASSERT_TRUE(ozu_test::process_events_until([&] { return manager.camera_stage_calibration().calibrated(); },
                                                   std::chrono::seconds(60)));
        fixture_->main_workflow().prepare_spectroscopy();
        ASSERT_TRUE(ozu_test::process_events_until([&] {
            return fixture_->state() == run_top_state::idle_spectroscopy;
        })) << static_cast<int>(fixture_->state());
    }

    std::unique_ptr<session_fixture> fixture_;
    std::unique_ptr<QWidget> window_;
    workflow_wizard_spectroscopy_qt* wizard_ = nullptr;
    kelvora::my_ozu::view::main_area_qt* main_area_ = nullptr;
    widget_image_area_qt* area_ = nullptr;
    kelvora::kvoqt::ui::widget_params_bar_qt* params_bar_ = nullptr;
    tolvo::sigslot_connection step_shown_;
    std::unique_ptr<workflow_wizard_camera_stage_calibration_qt> camera_stage_;
    std::unique_ptr<ozu_end_to_end::measurement_walk> walk_;
};

TEST_F(SpectroscopyWizardRunTest, AGridPlacedOnThePictureIsMeasuredThroughTheWizardsSteps) {
    using category = kelvora::kvostd::camera::camera_device_category;
    ASSERT_TRUE(ozu_test::show_and_activate(*window_));
    area_->show_overview_camera();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return area_->current_camera().category() == category::overview; },
                                               std::chrono::seconds(20)));
    kelvora::kvostd::camera::camera_device camera = area_->current_camera();
    camera.add_lens(kelvora::kvostd::camera::lens::create("5x", camera.category()));
    camera.select_lens("5x");
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !camera.last_frame().empty(); }, std::chrono::seconds(20)));
    ASSERT_NO_FATAL_FAILURE(complete_the_calibrations(camera));
    auto& session = fixture_->session();
    auto& setup = fixture_->setup();

    auto& walk = *walk_;
    const auto run_limit = ozu_end_to_end::measurement_walk::run_limit;

    // 1. The measurement: "m2" added and made current.
    ASSERT_EQ(walk.current_step(), "Measurement Definition");
    ASSERT_TRUE(walk.add_measurement(QStringLiteral("m2")));

    // 2. A jog of the stage to the right.
    ASSERT_TRUE(walk.go_to("Stage Control"));
    EXPECT_EQ(setup.state(), run_setup_state::stage_move);
    auto& world = fixture_->instrument()->world;
    const double x_before = world.stage_position().x;
    EXPECT_TRUE(walk.jog("stage_right", [&] { return world.stage_position().x != x_before; }));
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !world.stage_moving(); }, run_limit));

    // 3. The experiment picture with the overview camera; it reaches the
    // measurement through the camera/stage wizard.
    ASSERT_TRUE(walk.go_to("Experiment Picture"));
    EXPECT_EQ(setup.state(), run_setup_state::image_capture);
    const auto tip = world.stage_position();
    ASSERT_TRUE(walk.take_picture());
    const cv::Mat picture = automated().experiment_image()->frame();
    // Where the overview camera drew the 1 MPa cluster of the simulated
    // sample.
    const auto aim = ozu_test::overview_pixel_of({run_cluster_x, run_cluster_y}, {tip.x, tip.y}, picture.cols,
                                                 picture.rows, run_overview_field());
    const QPointF cluster(aim.x, aim.y);

    // 4. The set-up step: a click on the picture places a grid, the form
    // gives it 2 x 2 points.
    ASSERT_TRUE(walk.go_to("Setup"));
    EXPECT_EQ(setup.state(), run_setup_state::spectroscopy_setup);
    auto* still = area_->still_image();
    EXPECT_EQ(still->current_interaction_mode(), widget_still_image_qt::place_grids);
    ASSERT_TRUE(walk.show_experiment_view());
    ASSERT_TRUE(walk.place_grid(cluster));
    QWidget& form = walk.form();
    ozu_end_to_end::type_into(*walk.part<QLineEdit>(form, "spin_box_points_in_width_"), QStringLiteral("2"));
    ozu_end_to_end::type_into(*walk.part<QLineEdit>(form, "spin_box_points_in_height_"), QStringLiteral("2"));
    const auto placement = kelvora::kvostd::spectroscopy::get_grid_placement(automated().spec_maps()->at(0));
    EXPECT_EQ(placement.x_point_count, 2u);
    EXPECT_EQ(placement.y_point_count, 2u);

    // The elasticity fit on, with the simulated tip's radius (shown in nm).
    const double radius = world.cantilever().tip_radius;
    ASSERT_TRUE(walk.switch_elasticity_fit_on(radius));

    // 5. The control bar's Start runs the measurement; meanwhile clicks on
    // the picture add nothing and the earlier steps are locked.
    ozu_test::automated_spec_recorder told(automated());
    ASSERT_TRUE(
        walk.start([&] { return told.count("done") > 0 || setup.state() == run_setup_state::spectroscopy_running; }));
    if (told.count("done") == 0) {
        walk.click_picture(QPointF(picture.cols / 4.0, picture.rows / 4.0));
        EXPECT_EQ(walk.grid_count(), 1u);
        EXPECT_FALSE(walk.step_button_enabled("Stage Control"));
        EXPECT_FALSE(walk.step_button_enabled("Experiment Picture"));
    }
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return told.count("done") + told.count("aborted") > 0 && automated().idle(); }, run_limit))
        << testing::PrintToString(told.seen());
    EXPECT_EQ(told.count("done"), 1u) << testing::PrintToString(told.seen());

    // 6. The end: the set-up step stays, read-only, without grid editing;
    // the page shows the grid's curve and its 2 x 2 maps.
    EXPECT_EQ(walk.current_step(), "Setup");
    EXPECT_FALSE(walk.part<QPushButton>(form, "pushButton_import_parameters")->isEnabled());
    EXPECT_EQ(still->current_interaction_mode(), widget_still_image_qt::none);
    // The set-up's return from the run and its turn to read-only reach the
    // bar as two updates; the second may still be queued.
    EXPECT_TRUE(ozu_test::process_events_until([&] { return !walk.step_button_enabled("Stage Control"); }));
    walk.click_picture(QPointF(picture.cols / 4.0, picture.rows / 4.0));
    EXPECT_EQ(walk.grid_count(), 1u);
    QWidget* page = wizard_->current_step()->information_widget();
    ASSERT_NE(page, nullptr);
    automated().select_grid(0);
    session.post_load_selected_grid(0);
    const ozu_end_to_end::measurement_views shown(*page);
    EXPECT_TRUE(ozu_test::process_events_until([&] { return shown.all_shown(2, 2); }, run_limit))
        << shown.describe(2, 2);

    // The forward Young's modulus of the four curves on the cluster, as
    // the results view shows it.
    const double modulus = walk.result(*page, "Young's Modulus E", 0);
    const double spring_constant = automated().data_provider_xy().spring_constant();
    std::printf("forward Young's modulus on the 1 MPa cluster: %.4g Pa (spring constant %.4g N/m, tip radius %.4g m)\n",
                modulus, spring_constant, radius);
    EXPECT_EQ(spring_constant, fixture_->instrument()->world.cantilever().spring_constant);
    // Curves of the simulated instrument's noise give the modulus to well
    // within a percent; a spring constant off by a few percent shows.
    EXPECT_NEAR(modulus, run_cluster_modulus, 0.02 * run_cluster_modulus);

    // Pictures: the wizard on its set-up step, and the page beside it with
    // the finished grid's marker in its status colour (unselected).
    const QImage wizard_picture = ozu_test::save_picture(*wizard_, "workflow_wizard_spectroscopy_qt_run_setup");
    EXPECT_TRUE(ozu_test::shows_something(wizard_picture));
    automated().unselect_grid();
    ozu_test::process_pending_events();
    ASSERT_TRUE(page->isVisible());
    const QImage page_picture = ozu_test::save_picture(*page, "workflow_wizard_spectroscopy_qt_run_page");
    EXPECT_TRUE(ozu_test::shows_something(page_picture));
    ASSERT_EQ(still->grid_items().size(), 1u);
    const auto* marker = still->grid_items().front();
    EXPECT_EQ(marker->grid()->status, 2);
    // The finished grid's colour, as the picture draws it.
    EXPECT_EQ(marker->inner_color(), kelvora::kvoqt::ui::marker_color_green);
}

}  // namespace
