// A whole measurement through the spectroscopy wizard on a new experiment on
// the simulated instrument, in the expert user mode, as the operator goes
// through it: a measurement added and made current, a jog of the stage, the
// experiment picture taken with the overview camera (the camera/stage
// wizard beside it hands the picture to the measurement), a grid placed by
// a click on the picture, its points set in the form, and the control bar's
// Start. Pictures of the wizard and the measurement page go to the
// test-pictures folder.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "application/session_properties.h"
#include "end_to_end/measurement_views.h"
#include "kvoqt/ui/marker_colors.h"
#include "kvoqt/ui/sci_line_edit_qt.h"
#include "kvoqt/ui/widget_params_bar_qt.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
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
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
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
#include "view/widget_wizard_step_button_qt.h"
#include "view/workflow_manager_test_access.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace {

namespace wf = kelvora::kvostd::workflow;
namespace run_core = kelvora::kvostd::core;
using kelvora::kvoqt::ui::workflow_wizard_step_qt;
using kelvora::my_ozu::view::widget_image_area_qt;
using kelvora::my_ozu::view::widget_still_image_qt;
using kelvora::my_ozu::view::widget_wizard_step_button_qt;
using kelvora::my_ozu::view::workflow_wizard_camera_stage_calibration_qt;
using kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt;
using ozu_test::session_fixture;
using run_top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;
using run_setup_state = wf::automated_spectroscopy_setup_workflow_common::state;

// A run of four curves and a picture: seconds of real time, much more on a
// loaded machine or under the sanitizers.
constexpr std::chrono::seconds run_limit{300};

// The width of the sample that the default overview camera pictures.
double run_overview_field() {
    namespace wc = kelvora::simulator::cameras;
    return wc::default_optics(wc::camera_view::overview).field_width;
}

// The simulated sample's cluster of 1 MPa: centre and modulus.
constexpr double run_cluster_x = 1.8e-3;
constexpr double run_cluster_y = 0.9e-3;
constexpr double run_cluster_modulus = 1e6;

// The line edit of a form row labelled `label` that shows when `in` does,
// or null.
QLineEdit* run_shown_field(QWidget& in, const char* label) {
    for (auto* rows : in.findChildren<QFormLayout*>()) {
        for (int row = 0; row < rows->rowCount(); ++row) {
            auto* name = rows->itemAt(row, QFormLayout::LabelRole);
            auto* field = rows->itemAt(row, QFormLayout::FieldRole);
            auto* text = name ? qobject_cast<QLabel*>(name->widget()) : nullptr;
            auto* edit = field ? qobject_cast<QLineEdit*>(field->widget()) : nullptr;
            if (text != nullptr && edit != nullptr && text->text() == QString::fromLatin1(label) &&
                edit->isVisibleTo(&in))
                return edit;
        }
    }
    return nullptr;
}

// The value of a results table's cell such as "1.002 MPa" in the unit's
// base; 0 for a cell without a number.
double run_table_value(const QTableWidget& table, const char* row_name, int column) {
    for (int row = 0; row < table.rowCount(); ++row) {
        const auto* header = table.verticalHeaderItem(row);
        if (header == nullptr || header->text() != QString::fromUtf8(row_name)) continue;
        const auto* cell = table.item(row, column);
        if (cell == nullptr) return 0.0;
        const QStringList parts = cell->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        const double number = parts.value(0).toDouble(&ok);
        if (!ok) return 0.0;
        const QString unit = parts.value(1);
        if (unit.startsWith(QLatin1Char('k'))) return number * 1e3;
        if (unit.startsWith(QLatin1Char('M'))) return number * 1e6;
        if (unit.startsWith(QLatin1Char('G'))) return number * 1e9;
        return number;
    }
    return 0.0;
}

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
    }
    void TearDown() override {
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

    widget_wizard_step_button_qt* bar_button(const std::string& title) {
        for (auto* button : wizard_->findChildren<widget_wizard_step_button_qt*>())
            if (!button->isHidden() && button->step()->title() == title) return button;
        ADD_FAILURE() << "no step button " << title;
        return nullptr;
    }
    bool step_button_enabled(const std::string& title) {
        widget_wizard_step_button_qt* button = bar_button(title);
        auto* inner = button ? button->findChild<QPushButton*>(QStringLiteral("qpush_button_")) : nullptr;
        return inner != nullptr && inner->isEnabled();
    }
    // A click on a step button, as the operator makes it; true when the
    // button took it and its step became the wizard's.
    ::testing::AssertionResult go_to(const std::string& title) {
        if (!step_button_enabled(title)) return ::testing::AssertionFailure() << title << " is disabled";
        QTest::mouseClick(bar_button(title)->findChild<QPushButton*>(QStringLiteral("qpush_button_")), Qt::LeftButton);
        if (!ozu_test::process_events_until(
                [&] { return wizard_->has_current_step() && wizard_->current_step()->title() == title; }))
            return ::testing::AssertionFailure() << "the wizard stays on " << wizard_->current_step()->title();
        return ::testing::AssertionSuccess();
    }
    template <class W>
    W* part(QWidget* in, const char* name) {
        auto* found = in->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void type_into(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        ozu_test::process_pending_events();
    }
    // A left click on the still picture at a pixel of the experiment picture.
    void click_picture(const QPointF& pixel) {
        widget_still_image_qt* still = area_->still_image();
        QTest::mouseClick(still->viewport(), Qt::LeftButton, Qt::NoModifier, still->mapFromScene(pixel));
        ozu_test::process_pending_events();
    }
    std::size_t grid_count() {
        const auto grids = automated().spec_maps();
        return grids ? grids->size() : 0;
    }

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
        fixture_->instrument()->world.stage_reference_search();
        // The simulated cantilever's spring constant, which the curves'
        // forces and the indentation rest on, applied as the thermal tune's
        // step does: until then the instrument keeps the nominal one of the
        // cantilever chosen at the start, and every modulus scales with it.
        manager.thermal_tune().results().spring_constant_sader_.set_value(
            fixture_->instrument()->world.cantilever().spring_constant, true);
        manager.thermal_tune().apply_result();
        manager.cantilever_calibration().comp_dc().result().set_value(1e-3, true);
        manager.deflection_sensitivity().properties().current_deflection_sensitivity_.set_value(5e-8, true);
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

    // 1. The measurement: "m2" added and made current.
    ASSERT_EQ(wizard_->current_step()->title(), "Measurement Definition");
    QWidget* definition = wizard_->current_step()->widget();
    type_into(part<QLineEdit>(definition, "lineEdit_new_name_"), QStringLiteral("m2"));
    QTest::mouseClick(part<QPushButton>(definition, "pushButton_add_new_"), Qt::LeftButton);
    auto* measurements = part<QComboBox>(definition, "comboBox_available_measurements_");
    ASSERT_TRUE(ozu_test::process_events_until([&] { return measurements->findText(QStringLiteral("m2")) >= 0; }));
    measurements->setCurrentIndex(measurements->findText(QStringLiteral("m2")));
    QTest::mouseClick(part<QPushButton>(definition, "pushButton_set_to_current_"), Qt::LeftButton);
    ASSERT_TRUE(ozu_test::process_events_until([&] { return session.current_measurement_name() == "m2"; }))
        << session.current_measurement_name();

    // 2. A jog of the stage to the right.
    ASSERT_TRUE(go_to("Stage Control"));
    EXPECT_EQ(setup.state(), run_setup_state::stage_move);
    auto& world = fixture_->instrument()->world;
    const double x_before = world.stage_position().x;
    auto* right = part<QPushButton>(wizard_->current_step()->widget(), "stage_right");
    ASSERT_NE(right, nullptr);
    QTest::mousePress(right, Qt::LeftButton);
    EXPECT_TRUE(
        ozu_test::process_events_until([&] { return world.stage_position().x != x_before; }, std::chrono::seconds(20)));
    QTest::mouseRelease(right, Qt::LeftButton);
    ozu_test::process_pending_events();

    // 3. The experiment picture with the overview camera; it reaches the
    // measurement through the camera/stage wizard.
    ASSERT_TRUE(go_to("Experiment Picture"));
    EXPECT_EQ(setup.state(), run_setup_state::image_capture);
    auto* take = part<QPushButton>(wizard_->current_step()->widget(), "qpush_button_take_picture_");
    ASSERT_TRUE(ozu_test::process_events_until([&] { return take->isEnabled(); }));
    QTest::mouseClick(take, Qt::LeftButton);
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            const auto picture = automated().experiment_image();
            return picture != nullptr && !picture->frame().empty();
        },
        run_limit));
    const cv::Mat picture = automated().experiment_image()->frame();
    // Where the overview camera drew the 1 MPa cluster of the simulated
    // sample: its picture spans the default overview's field, centred on the
    // sample point under the tip, sample +x to the left and +y down.
    const auto tip = world.stage_position();
    const double pixels_per_metre = picture.cols / run_overview_field();
    const QPointF cluster((picture.cols - 1) / 2.0 + (tip.x - run_cluster_x) * pixels_per_metre,
                          (picture.rows - 1) / 2.0 + (run_cluster_y - tip.y) * pixels_per_metre);

    // 4. The set-up step: a click on the picture places a grid, the form
    // gives it 2 x 2 points.
    ASSERT_TRUE(go_to("Setup"));
    EXPECT_EQ(setup.state(), run_setup_state::spectroscopy_setup);
    auto* still = area_->still_image();
    EXPECT_EQ(still->current_interaction_mode(), widget_still_image_qt::place_grids);
    area_->show_experiment_view();
    // Shown, with the picture fitted into the view as laid out: a click then
    // lands where the test aims it.
    const auto picture_fitted = [&] {
        if (!still->isVisible() || !still->has_image()) return false;
        const QRect shown(still->mapFromScene(QPointF(0.0, 0.0)),
                          still->mapFromScene(QPointF(picture.cols, picture.rows)));
        const QRect view = still->viewport()->rect().adjusted(-2, -2, 2, 2);
        return view.contains(shown) &&
               (shown.width() * 10 >= view.width() * 9 || shown.height() * 10 >= view.height() * 9);
    };
    ASSERT_TRUE(ozu_test::process_events_until(picture_fitted));
    click_picture(cluster);
    ASSERT_TRUE(ozu_test::process_events_until([&] { return grid_count() == 1 && still->grid_items().size() == 1; }))
        << grid_count();
    QWidget* form = wizard_->current_step()->widget();
    type_into(part<QLineEdit>(form, "spin_box_points_in_width_"), QStringLiteral("2"));
    type_into(part<QLineEdit>(form, "spin_box_points_in_height_"), QStringLiteral("2"));
    const auto placement = kelvora::kvostd::spectroscopy::get_grid_placement(automated().spec_maps()->at(0));
    EXPECT_EQ(placement.x_point_count, 2u);
    EXPECT_EQ(placement.y_point_count, 2u);

    // The elasticity fit on, with the simulated tip's radius (shown in nm).
    QWidget* analysis = part<QWidget>(form, "widget_analysis_setup_");
    part<QCheckBox>(analysis, "checkBox_enabled_")->click();
    QLineEdit* tip_radius = run_shown_field(*analysis, "Tip Radius");
    ASSERT_NE(tip_radius, nullptr);
    const double radius = fixture_->instrument()->world.cantilever().tip_radius;
    type_into(tip_radius, QString::number(radius * 1e9));

    // 5. The control bar's Start runs the measurement; meanwhile clicks on
    // the picture add nothing and the earlier steps are locked.
    ozu_test::automated_spec_recorder told(automated());
    auto* start = part<QPushButton>(form, "pushButton_spec_start_stop_");
    ASSERT_TRUE(ozu_test::process_events_until([&] { return start->isEnabled(); }));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return told.count("done") > 0 || setup.state() == run_setup_state::spectroscopy_running; }, run_limit));
    if (told.count("done") == 0) {
        click_picture(QPointF(picture.cols / 4.0, picture.rows / 4.0));
        EXPECT_EQ(grid_count(), 1u);
        EXPECT_FALSE(step_button_enabled("Stage Control"));
        EXPECT_FALSE(step_button_enabled("Experiment Picture"));
    }
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return told.count("done") + told.count("aborted") > 0 && automated().idle(); }, run_limit))
        << testing::PrintToString(told.seen());
    EXPECT_EQ(told.count("done"), 1u) << testing::PrintToString(told.seen());

    // 6. The end: the set-up step stays, read-only, without grid editing;
    // the page shows the grid's curve and its 2 x 2 maps.
    EXPECT_EQ(wizard_->current_step()->title(), "Setup");
    EXPECT_FALSE(part<QPushButton>(form, "pushButton_import_parameters")->isEnabled());
    EXPECT_EQ(still->current_interaction_mode(), widget_still_image_qt::none);
    EXPECT_FALSE(step_button_enabled("Stage Control"));
    click_picture(QPointF(picture.cols / 4.0, picture.rows / 4.0));
    EXPECT_EQ(grid_count(), 1u);
    QWidget* page = wizard_->current_step()->information_widget();
    ASSERT_NE(page, nullptr);
    automated().select_grid(0);
    session.post_load_selected_grid(0);
    const ozu_end_to_end::measurement_views shown(*page);
    EXPECT_TRUE(ozu_test::process_events_until([&] { return shown.all_shown(2, 2); }, run_limit))
        << shown.describe(2, 2);

    // The forward Young's modulus of the four curves on the cluster, as
    // the results view shows it.
    auto* averages = part<QTableWidget>(page, "table_averages");
    ASSERT_NE(averages, nullptr);
    double modulus = 0.0;
    EXPECT_TRUE(ozu_test::process_events_until(
        [&] {
            modulus = run_table_value(*averages, "Young's Modulus E", 0);
            return modulus > 0.0;
        },
        run_limit));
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
