#pragma once

// What an operator does in the program's windows to start an experiment and
// to calibrate the instrument, as steps that whole-program scenarios share.
// Each step drives the program only through its widgets (clicks on buttons,
// tool-bar actions, the stage arrows and the live video) and reads the
// workflows and the simulated world only to know when the program has got
// where a step leads and where the camera shows what; it waits on states,
// never on durations. Steps that fail end with a fatal failure: call them
// under ASSERT_NO_FATAL_FAILURE.
//
// The calibrations run on the simulated instrument's default sample: the
// stage and cameras first (reference search, the lens correction passed by,
// the lens correlated with the stage by the procedure the set-up uses, the
// tip clicked), then the cantilever through the simple wizard of the user
// mode Basic.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QTest>
#include <QToolBar>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_common.h"
#include "application/my_ozu_workflow_manager.h"
#include "end_to_end/measurement_walk.h"
#include "end_to_end/program_bench.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/microscope_view.h"
#include "support/qt_harness.h"
#include "view/my_ozu_main_window_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_stage_control_qt.h"
#include "view/widget_video_stream_qt.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"
#include "view/workflow_wizard_cantilever_calibration_qt.h"

namespace ozu_end_to_end {

// The tool-bar action of the main window with this text; null when none.
inline QAction* tool_bar_action(QWidget& window, const QString& text) {
    for (auto* bar : window.findChildren<QToolBar*>())
        for (QAction* action : bar->actions())
            if (action->text() == text) return action;
    return nullptr;
}

// Clicks the push button of that name within `widget` once it is shown and
// enabled.
inline void click_button(QWidget& widget, const char* name) {
    QPushButton* button = nullptr;
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            button = widget.findChild<QPushButton*>(QString::fromLatin1(name));
            return button != nullptr && button->isVisible() && button->isEnabled();
        },
        program_limit))
        << name << " is not offered: "
        << (button == nullptr ? "none" : button->isVisible() ? "disabled" : "hidden");
    QTest::mouseClick(button, Qt::LeftButton);
}

// Clicks the live video where it shows pixel `pixel` of the camera's frame.
inline void click_live_video(kelvora::my_ozu::view::widget_image_area_qt& area,
                             const ozu_test::microscope_point& pixel) {
    auto* view = area.video_stream();
    ASSERT_TRUE(view->isVisible());
    const QPoint at = view->mapFromScene(QPointF(pixel.x, pixel.y));
    ASSERT_TRUE(view->viewport()->rect().contains(at)) << pixel.x << ", " << pixel.y << " shows at " << at.x() << ", "
                                                       << at.y();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// The wizard shows this page with the workflow in this state.
template <class Wizard, class Status>
::testing::AssertionResult wizard_reaches(Wizard& wizard, const std::string& title, Status status,
                                          const std::function<Status()>& current) {
    const bool reached = ozu_test::process_events_until(
        [&] { return wizard.has_current_step() && wizard.current_step()->title() == title && current() == status; },
        program_limit);
    if (reached) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wanted " << title << " in state " << static_cast<int>(status) << ", on "
                                         << (wizard.has_current_step() ? wizard.current_step()->title() : "no page")
                                         << " in state " << static_cast<int>(current());
}

// Holds the arrow `name` of the stage control on `page` pressed until
// `arrived` holds, lets it go and waits until the stage stands.
inline void hold_stage_arrow(QWidget& page, const char* name, const std::function<bool()>& arrived) {
    auto* control = page.findChild<kelvora::my_ozu::view::widget_stage_control_qt*>();
    ASSERT_NE(control, nullptr);
    auto* arrow = control->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(arrow, nullptr) << name;
    ASSERT_TRUE(ozu_test::process_events_until([&] { return arrow->isVisible() && arrow->isEnabled(); }, program_limit))
        << name << " is not offered";
    ASSERT_TRUE(hold_pressed_until(*arrow, arrived, program_limit)) << "held " << name << " in vain";
    auto& world = kelvora::simulator::instrument::default_world();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !world.stage_moving(); }, program_limit));
}

// Moves the stage with the arrows of the stage control on `page` until the
// live video shows what `shown` follows within `tolerance` pixels of
// `wanted` (per axis), one axis after the other, turning back after an
// overshoot. The slowest speed first: the arrows move the stage for as long
// as they are held, until the GUI thread sees the target reached.
//
// On the inverted microscope "stage_right" and "stage_forth" move the stage
// in +x and +y, which show the sample further right and further up.
inline void bring_into_view_with_the_stage_arrows(QWidget& page,
                                                  const std::function<ozu_test::microscope_point()>& shown,
                                                  const ozu_test::microscope_point& wanted,
                                                  const ozu_test::microscope_point& tolerance) {
    auto* control = page.findChild<kelvora::my_ozu::view::widget_stage_control_qt*>();
    ASSERT_NE(control, nullptr);
    auto* speed = control->findChild<QSlider*>(QStringLiteral("stage_speed_slider"));
    ASSERT_NE(speed, nullptr);
    ASSERT_TRUE(ozu_test::process_events_until([&] { return speed->isVisible() && speed->isEnabled(); }));
    QTest::keyClick(speed, Qt::Key_Home);
    auto& world = kelvora::simulator::instrument::default_world();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return world.stage_speed_percent() == speed->minimum(); }));

    struct axis {
        const char* name;
        double ozu_test::microscope_point::*coordinate;
        const char* lowers;  // the arrow that moves the picture's content to lower pixels
        const char* raises;
    };
    for (const axis& a : {axis{"x", &ozu_test::microscope_point::x, "stage_left", "stage_right"},
                          axis{"y", &ozu_test::microscope_point::y, "stage_forth", "stage_back"}}) {
        const auto off = [&] { return shown().*a.coordinate - wanted.*a.coordinate; };
        const double within = tolerance.*a.coordinate;
        for (int turn = 0; turn < 6 && std::abs(off()) > within; ++turn) {
            const double side = off() > 0.0 ? 1.0 : -1.0;
            ASSERT_NO_FATAL_FAILURE(
                hold_stage_arrow(page, side > 0.0 ? a.lowers : a.raises, [&] { return off() * side <= 0.0; }));
        }
        ASSERT_LE(std::abs(off()), within) << a.name << " stays " << off() << " pixels off";
    }
}

// The lens/stage correlation page, by the procedure the program chose for
// the set-up. Automatic: Start, and the program tracks what it sees. By
// hand, on the inverted microscope: the operator brings the cell nearest
// the sample's origin (50 um across) below the tip into the live video
// with the page's stage arrows (program time at the wall clock's pace
// meanwhile), presses Start, and at each stop clicks the cell where the
// video shows it and confirms. From anywhere in that place the cell stays
// in the part of the picture the window shows (columns 0 to 1200 at
// 1280 x 800) over the procedure's step up and step to the right (100 um,
// 480 pixels each), never under the cantilever's shadow (rows 540 to 660
// left of the centre column), and the tip ends over bare glass, its
// distance from any cell's centre twice that cell's size or more. A
// picture of the window before Start is saved as
// `<prefix>_lens_stage_correlation`.
inline void correlate_lens_and_stage(QWidget& window, kelvora::my_ozu::application::my_ozu_session& session,
                                     kelvora::kvostd::mt::scaled_time_source& time, const std::string& prefix) {
    namespace wf = kelvora::kvostd::workflow;
    using camera_stage_state = wf::camera_stage_calibration_workflow_common::state;
    using lens_state = wf::lens_stage_correlation_workflow_common::state;
    auto& manager = *session.workflow_manager();
    auto& camera_stage = manager.camera_stage_calibration();
    auto& lens_correlation = manager.lens_stage_correlation();
    auto* wizard = window.findChild<kelvora::my_ozu::view::workflow_wizard_camera_stage_calibration_qt*>();
    auto* area = window.findChild<kelvora::my_ozu::view::widget_image_area_qt*>();
    ASSERT_NE(wizard, nullptr);
    ASSERT_NE(area, nullptr);
    const std::function<camera_stage_state()> status = [&] { return camera_stage.status(); };
    const auto page = [&] { return wizard->current_step()->widget(); };
    ASSERT_TRUE(
        wizard_reaches(*wizard, "Lens and Stage Correlation", camera_stage_state::idle_lens_stage_correlation, status));
    const bool by_hand = lens_correlation.init_mode() == 1;

    auto& world = kelvora::simulator::instrument::default_world();
    const ozu_test::microscope_view view;
    const auto cell = ozu_test::cell_near_origin(world);
    const ozu_test::microscope_point cell_centre{cell.centre_x, cell.centre_y};
    const auto cell_shown = [&] {
        const auto tip = world.tip_sample_point();
        return view.pixel_of(cell_centre, {tip.x, tip.y});
    };
    if (by_hand) {
        const wall_clock_pace jog(time);
        ASSERT_NO_FATAL_FAILURE(bring_into_view_with_the_stage_arrows(*page(), cell_shown, {595.0, 840.0}, {75.0, 120.0}));
    }
    EXPECT_TRUE(save_shown_window(window, prefix + "_lens_stage_correlation"));
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qbutton_start_cancel_"));
    if (by_hand) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("position " + std::to_string(i));
            ASSERT_TRUE(ozu_test::process_events_until(
                [&] {
                    auto* confirm = page()->findChild<QPushButton*>(QStringLiteral("qbutton_manual_confirm_"));
                    return lens_correlation.state() == lens_state::waiting_for_position && confirm != nullptr &&
                           confirm->isVisible();
                },
                program_limit));
            const auto pixel = cell_shown();
            ASSERT_TRUE(view.in_frame(pixel)) << pixel.x << ", " << pixel.y;
            // A frame of this stop shows the cell there.
            EXPECT_TRUE(ozu_test::process_events_until(
                [&] {
                    return ozu_test::brightness_against_glass(area->current_camera().last_frame(), pixel) > 1.25;
                },
                program_limit))
                << pixel.x << ", " << pixel.y;
            ASSERT_NO_FATAL_FAILURE(click_live_video(*area, pixel));
            ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qbutton_manual_confirm_"));
        }
    }
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return lens_correlation.state() == lens_state::idle && lens_correlation.correlated(); }, program_limit));
}

// "Calibrate\nStage/Camera", from the start page to the confirmed
// cantilever position, which completes the wizard; the window then goes on
// to the cantilever calibration. The stage reference search runs; the lens
// correction is passed by (on a camera without lenses after naming one
// `new_lens_name`); the lens and stage are correlated as the set-up has it
// (see above); the tip is clicked at the picture's centre. Pictures of the
// window on the lens correction and the lens/stage correlation pages are
// saved as `<prefix>_lens_correction` and `<prefix>_lens_stage_correlation`.
inline void calibrate_stage_and_cameras(QWidget& window, kelvora::my_ozu::application::my_ozu_session& session,
                                        kelvora::kvostd::mt::scaled_time_source& time, const std::string& prefix,
                                        const std::string& new_lens_name = "UMV 10x") {
    namespace wf = kelvora::kvostd::workflow;
    using camera_stage_state = wf::camera_stage_calibration_workflow_common::state;
    using cantilever_state = wf::cantilever_stage_correlation_workflow_common::state;
    auto& manager = *session.workflow_manager();
    auto& camera_stage = manager.camera_stage_calibration();
    auto& cantilever_correlation = manager.cantilever_stage_correlation();
    auto* wizard = window.findChild<kelvora::my_ozu::view::workflow_wizard_camera_stage_calibration_qt*>();
    auto* area = window.findChild<kelvora::my_ozu::view::widget_image_area_qt*>();
    ASSERT_NE(wizard, nullptr);
    ASSERT_NE(area, nullptr);
    const std::function<camera_stage_state()> status = [&] { return camera_stage.status(); };
    const auto page = [&] { return wizard->current_step()->widget(); };

    ASSERT_TRUE(click_tool_bar(window, QStringLiteral("Calibrate\nStage/Camera")));
    ASSERT_TRUE(ozu_test::process_events_until([&] { return wizard->isVisible() && wizard->has_current_step(); }));

    // The reference search from the start page runs and completes.
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qpush_button_stage_reference_"));
    ASSERT_TRUE(wizard_reaches(*wizard, "Referencing Stage", camera_stage_state::idle_stage_referencing, status));
    ASSERT_NO_FATAL_FAILURE(click_button(*wizard, "qpush_button_next_"));
    ASSERT_TRUE(ozu_test::process_events_until([&] { return camera_stage.stage_referenced(); }, program_limit));
    ASSERT_TRUE(wizard_reaches(*wizard, "Referencing Stage", camera_stage_state::idle_stage_referencing, status));

    // The lens correction: passed by. A camera that comes without lenses
    // (the microscope's) lists none, and its stand-in lens cannot be
    // correlated: the operator names the lens it has first.
    ASSERT_NO_FATAL_FAILURE(click_button(*wizard, "qpush_button_next_"));
    ASSERT_TRUE(wizard_reaches(*wizard, "Camera Lens Setup", camera_stage_state::idle_lens_correction, status));
    auto* lenses = page()->findChild<QComboBox*>(QStringLiteral("combo_box_available_lenses_"));
    ASSERT_NE(lenses, nullptr);
    if (lenses->count() == 0) {
        ASSERT_NO_FATAL_FAILURE(click_button(*page(), "button_open_new_lens_"));
        auto* name = page()->findChild<QLineEdit*>(QStringLiteral("qline_edit_new_lens_name_"));
        ASSERT_NE(name, nullptr);
        ASSERT_TRUE(ozu_test::process_events_until([&] { return name->isVisible(); }));
        QTest::keyClicks(name, QString::fromStdString(new_lens_name));
        ASSERT_NO_FATAL_FAILURE(click_button(*page(), "button_new_lens_"));
        ASSERT_TRUE(ozu_test::process_events_until([&] {
            return lenses->currentText() == QString::fromStdString(new_lens_name) &&
                   area->current_camera().current_lens().name() == new_lens_name;
        }));
    }
    EXPECT_TRUE(save_shown_window(window, prefix + "_lens_correction"));
    ASSERT_NO_FATAL_FAILURE(click_button(*wizard, "qpush_button_next_"));

    ASSERT_NO_FATAL_FAILURE(correlate_lens_and_stage(window, session, time, prefix));
    ASSERT_NO_FATAL_FAILURE(click_button(*wizard, "qpush_button_next_"));

    // The cantilever position: the cameras show the tip at the picture's centre.
    ASSERT_TRUE(
        wizard_reaches(*wizard, "Cantilever Position", camera_stage_state::idle_lens_cantilever_correlation, status));
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qbutton_start_"));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return cantilever_correlation.state() == cantilever_state::select_absolute_marker; }, program_limit));
    const cv::Mat frame = area->current_camera().last_frame();
    ASSERT_NO_FATAL_FAILURE(click_live_video(*area, {(frame.cols - 1) / 2.0, (frame.rows - 1) / 2.0}));
    ASSERT_TRUE(
        ozu_test::process_events_until([&] { return cantilever_correlation.has_cantilever_marker(); }, program_limit));
    // The confirmed tip stores the position and completes the wizard.
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qbutton_confirm_umv_cantilever_position_"));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return cantilever_correlation.idle() && cantilever_correlation.has_cantilever_position() &&
                   camera_stage.status() == camera_stage_state::idle_start && camera_stage.calibrated();
        },
        program_limit));
}

// The simple cantilever wizard that the main window shows after the stage
// and cameras, walked from the environment to Next on the deflection
// sensitivity: a thermal tune run to a valid fit, the experiment picture
// from the shown camera, the cross-talk compensation, a deflection
// calibration on the glass under the tip whose result is used, and the
// environment page again, calibrated. Pictures of the window on the thermal
// tune and the deflection sensitivity pages are saved as
// `<prefix>_thermal_tune` and `<prefix>_deflection_sensitivity`.
inline void calibrate_the_cantilever_through_the_simple_wizard(QWidget& window,
                                                               kelvora::my_ozu::application::my_ozu_session& session,
                                                               const std::string& prefix) {
    namespace wf = kelvora::kvostd::workflow;
    using state = wf::cantilever_calibration_workflow_common::state;
    using quality = wf::thermal_tune_workflow_common::result_quality;
    auto& manager = *session.workflow_manager();
    auto& calibration = manager.cantilever_calibration();
    auto& thermal_tune = calibration.thermal_tune();
    auto& compensation = calibration.comp_dc();
    auto& deflection = calibration.deflection_sensitivity();
    auto& camera_stage = manager.camera_stage_calibration();
    auto* wizard = window.findChild<kelvora::my_ozu::view::workflow_wizard_cantilever_calibration_qt*>();
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return manager.main_workflow().state() ==
                       kelvora::my_ozu::application::my_ozu_workflow_common::state::idle_calibrating_cantilever &&
                   wizard->isVisible();
        },
        program_limit));
    const std::function<state()> status = [&] { return calibration.status(); };
    const auto page = [&] { return wizard->current_step()->widget(); };
    const auto next = [&] { click_button(*wizard, "qpush_button_next_"); };

    // The first page offers only Next.
    const auto offered = [&](const char* name) {
        auto* button = wizard->findChild<QPushButton*>(QString::fromLatin1(name));
        return button != nullptr && button->isVisible();
    };
    ASSERT_TRUE(wizard_reaches(*wizard, "Cantilever Environment", state::idle_environment, status));
    EXPECT_FALSE(offered("qpush_button_previous_"));
    EXPECT_FALSE(offered("qpush_button_cancel_"));
    ASSERT_NO_FATAL_FAILURE(next());
    ASSERT_TRUE(wizard_reaches(*wizard, "Laser Alignment", state::idle_laser_align_0, status));
    ASSERT_NO_FATAL_FAILURE(next());

    // The thermal tune, stopped once its fit is valid.
    ASSERT_TRUE(wizard_reaches(*wizard, "Spring Constant by Thermal Tune", state::idle_thermal_tune, status));
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "pushButton_control_"));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return status() == state::running_thermal_tune &&
                   thermal_tune.results().result_quality_.get_value() == quality::valid;
        },
        program_limit));
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "pushButton_control_"));
    ASSERT_TRUE(wizard_reaches(*wizard, "Spring Constant by Thermal Tune", state::idle_thermal_tune, status));
    EXPECT_TRUE(save_shown_window(window, prefix + "_thermal_tune"));
    ASSERT_NO_FATAL_FAILURE(next());

    // The experiment picture from the camera the set-up shows.
    ASSERT_TRUE(wizard_reaches(*wizard, "Experiment Picture", state::idle_take_picture, status));
    auto* before = camera_stage.experiment_picture().get();
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qpush_button_take_picture_"));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            const auto picture = camera_stage.experiment_picture();
            return picture != nullptr && picture.get() != before && status() == state::idle_take_picture;
        },
        program_limit));
    ASSERT_NO_FATAL_FAILURE(next());

    ASSERT_TRUE(wizard_reaches(*wizard, "Laser Alignment", state::idle_laser_align_1, status));
    ASSERT_NO_FATAL_FAILURE(next());
    ASSERT_TRUE(wizard_reaches(*wizard, "Stage Control", state::idle_stage_move, status));
    ASSERT_NO_FATAL_FAILURE(next());

    // The cross-talk compensation: Next runs it, Next again passes.
    ASSERT_TRUE(wizard_reaches(*wizard, "Deflection Cross-Talk Compensation", state::idle_comp_dc, status));
    ASSERT_NO_FATAL_FAILURE(next());
    ASSERT_TRUE(ozu_test::process_events_until([&] { return compensation.idle() && compensation.calibrated(); },
                                               program_limit));
    ASSERT_TRUE(wizard_reaches(*wizard, "Deflection Cross-Talk Compensation", state::idle_comp_dc, status));
    ASSERT_NO_FATAL_FAILURE(next());

    // The deflection sensitivity, on the hard glass under the tip, reads the
    // simulated cantilever's; its result used, Next completes.
    ASSERT_TRUE(wizard_reaches(*wizard, "Deflection Sensitivity", state::idle_deflection_sens_calib, status));
    auto& world = kelvora::simulator::instrument::default_world();
    ASSERT_EQ(world.material_under_tip().youngs_modulus, world.specimen().background().youngs_modulus);
    auto& deflection_properties = deflection.properties();
    const auto& measured = deflection_properties.deflection_sensitivity_result_.average_deflection;
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qpush_button_start_"));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return status() == state::idle_deflection_sens_calib && deflection.idle() && measured.get_value() > 0.0; },
        program_limit));
    const double truth = world.cantilever().deflection_sensitivity;
    EXPECT_NEAR(measured.get_value(), truth, 0.02 * truth);
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qpush_button_use_results_"));
    EXPECT_EQ(deflection_properties.current_deflection_sensitivity_.get_value(), measured.get_value());
    EXPECT_TRUE(save_shown_window(window, prefix + "_deflection_sensitivity"));
    ASSERT_NO_FATAL_FAILURE(next());
    ASSERT_TRUE(wizard_reaches(*wizard, "Cantilever Environment", state::idle_environment, status));
    ASSERT_TRUE(calibration.calibrated());
}

}  // namespace ozu_end_to_end
