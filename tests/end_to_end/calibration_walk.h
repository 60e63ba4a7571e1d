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
// The calibrations run on the simulated instrument's default sample holder:
// the stage and cameras first (reference search, the lens correction, the
// lens correlated with the stage by the procedure the set-up uses, the tip
// found in the picture), then the cantilever through the simple wizard of
// the user mode Basic.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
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
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_common.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/session_properties.h"
#include "end_to_end/measurement_walk.h"
#include "end_to_end/program_bench.h"
#include "kvoqt/ui/widget_message_text_qt.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "simulator/cameras.h"
#include "simulator/controller.h"
#include "simulator/world.h"
#include "support/microscope_view.h"
#include "support/overview_stage_maps.h"
#include "support/qt_harness.h"
#include "view/my_ozu_app_qt.h"
#include "view/my_ozu_launcher_qt.h"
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

// A new experiment `name` in `folder` on the hardware set-up `setup`, user
// mode Basic, started from the launcher: the main window, shown at 1280 x
// 800, has nothing calibrated and does not offer "Measurement". `window` is
// that window (null after a fatal failure).
inline void start_a_new_experiment(program_bench& bench, kelvora::my_ozu::view::my_ozu_app_qt& application,
                                   const std::string& name, const std::filesystem::path& folder,
                                   kelvora::my_ozu::application::session_properties::hardware_setup::type setup,
                                   kelvora::my_ozu::view::my_ozu_main_window_qt*& window) {
    namespace app = kelvora::my_ozu::application;
    window = nullptr;
    app::my_ozu_session& session = *application.session();
    auto& inputs = session.setup_properties_;
    inputs.instantiation_type_.set_value(app::my_ozu_session::create_new, true);
    inputs.experiment_name_.set_value(name, true);
    inputs.save_path_.set_value(folder, true);
    if (inputs.hardware_setup_type_.get_value() != setup) inputs.hardware_setup_type_.set_value(setup, true);
    ASSERT_EQ(inputs.user_mode_type_.get_value(), app::session_properties::user_mode::basic);
    ASSERT_TRUE(inputs.inputs_valid_.get_value()) << inputs.validation_message_.get_value();
    auto* launcher = application.launcher();
    ASSERT_NE(launcher, nullptr);
    ASSERT_TRUE(bench.start_from_the_launcher(*launcher));
    window = launcher->main_window();
    ASSERT_NE(window, nullptr);
    window->showNormal();
    window->resize(1280, 800);
    auto& manager = *session.workflow_manager();
    ASSERT_FALSE(manager.camera_stage_calibration().calibrated());
    ASSERT_FALSE(manager.cantilever_calibration().calibrated());
    QAction* measurement = tool_bar_action(*window, QStringLiteral("Measurement"));
    ASSERT_NE(measurement, nullptr);
    EXPECT_FALSE(measurement->isEnabled());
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
// overshoot: at the slider's slowest speed raised by `page_steps` page steps
// until the axis's first overshoot, at the slowest from then on. The arrows
// move the stage for as long as they are held, until the GUI thread sees the
// target reached, so an overshoot grows with the speed and with how long a
// busy GUI thread takes to look again. Which way an arrow moves the picture
// depends on the set-up (the motor stage runs "stage_right" towards -x): as
// an operator would, the walk lets go of an arrow that moves the picture
// away from the target and holds the opposite one.
inline void bring_into_view_with_the_stage_arrows(QWidget& page,
                                                  const std::function<ozu_test::microscope_point()>& shown,
                                                  const ozu_test::microscope_point& wanted,
                                                  const ozu_test::microscope_point& tolerance, int page_steps = 0) {
    auto* control = page.findChild<kelvora::my_ozu::view::widget_stage_control_qt*>();
    ASSERT_NE(control, nullptr);
    auto* speed = control->findChild<QSlider*>(QStringLiteral("stage_speed_slider"));
    ASSERT_NE(speed, nullptr);
    ASSERT_TRUE(ozu_test::process_events_until([&] { return speed->isVisible() && speed->isEnabled(); }));
    auto& world = kelvora::simulator::instrument::default_world();
    const auto set_speed = [&](int steps) {
        QTest::keyClick(speed, Qt::Key_Home);
        for (int i = 0; i < steps; ++i) QTest::keyClick(speed, Qt::Key_PageUp);
        return ozu_test::process_events_until([&] { return world.stage_speed_percent() == speed->value(); });
    };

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
        // Far enough to see the picture move the wrong way.
        constexpr double away = 20.0;
        const char* lowers = a.lowers;
        const char* raises = a.raises;
        ASSERT_TRUE(set_speed(page_steps));
        bool slowest = page_steps == 0;
        for (int turn = 0; turn < 8 && std::abs(off()) > within; ++turn) {
            const double before = off();
            const double side = before > 0.0 ? 1.0 : -1.0;
            ASSERT_NO_FATAL_FAILURE(hold_stage_arrow(page, side > 0.0 ? lowers : raises, [&] {
                return off() * side <= 0.0 || (off() - before) * side > away;
            }));
            // Moved away: the other arrow. Past the target (however far):
            // the right arrow, slower.
            if ((off() - before) * side > 0.0) {
                std::swap(lowers, raises);
            } else if (off() * side < 0.0 && !slowest) {
                ASSERT_TRUE(set_speed(0));
                slowest = true;
            }
        }
        ASSERT_LE(std::abs(off()), within) << a.name << " stays " << off() << " pixels off";
    }
}

// The live video's next frames once the stage stands: a frame the view
// shows after a stand-still began, and the camera's last frame from then on.
inline cv::Mat frame_after_the_stage_stopped(kelvora::my_ozu::view::widget_image_area_qt& area) {
    auto& world = kelvora::simulator::instrument::default_world();
    EXPECT_TRUE(ozu_test::process_events_until([&] { return !world.stage_moving(); }, program_limit));
    // Two pictures shown after that: the first may have been taken before.
    for (int i = 0; i < 2; ++i) {
        const qint64 shown = live_picture_key(area);
        EXPECT_TRUE(ozu_test::process_events_until([&] { return live_picture_key(area) != shown; }, program_limit));
    }
    return area.current_camera().last_frame().clone();
}

// The lens/stage correlation page, by the procedure the program chose for
// the set-up. Automatic: Start, and the program tracks what it sees. By
// hand, on the inverted microscope: at the stage's start position the live
// video shows the sample's finder mark, the brightest thing in it; the
// operator presses Start and at each of the three stops clicks the mark
// where the video shows it (found in the camera's picture, as an operator
// finds it) and confirms. A picture of the window before Start is saved as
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
    if (by_hand) {
        const auto mark = ozu_test::brightest_blob(frame_after_the_stage_stopped(*area));
        ASSERT_TRUE(mark.has_value()) << "the live video shows nothing recognisable";
    }
    EXPECT_TRUE(save_shown_window(window, prefix + "_lens_stage_correlation"));
    // The automatic procedure's tracking waits for camera frames within a
    // bound of program time, as the picture does, while the page searches
    // every frame for objects.
    std::optional<program_pace> tracking;
    if (!by_hand) tracking.emplace(time, ozu_test::detecting_frame_wait_factor);
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qbutton_start_cancel_"));
    if (by_hand) {
        std::optional<ozu_test::microscope_point> last;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("position " + std::to_string(i));
            ASSERT_TRUE(ozu_test::process_events_until(
                [&] {
                    auto* confirm = page()->findChild<QPushButton*>(QStringLiteral("qbutton_manual_confirm_"));
                    return lens_correlation.state() == lens_state::waiting_for_position && confirm != nullptr &&
                           confirm->isVisible();
                },
                program_limit));
            const auto mark = ozu_test::brightest_blob(frame_after_the_stage_stopped(*area));
            ASSERT_TRUE(mark.has_value()) << "the mark is out of sight";
            std::printf("lens/stage correlation by hand: the mark shows at %.1f, %.1f\n", mark->centre.x,
                        mark->centre.y);
            // Each stop moves the picture by the page's Move Distance.
            if (last) {
                EXPECT_GT(std::hypot(mark->centre.x - last->x, mark->centre.y - last->y), 100.0);
            }
            last = mark->centre;
            ASSERT_NO_FATAL_FAILURE(click_live_video(*area, mark->centre));
            ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qbutton_manual_confirm_"));
        }
    }
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return lens_correlation.state() == lens_state::idle && lens_correlation.correlated(); }, program_limit));
}

// What the walk does on the page "Camera Lens Setup". The page shows the
// operator its lens group only and keeps the correction group hidden, wired
// all the same: `run_on_the_slide` starts the correction with that group's
// Start (a click no operator can make) to check that it completes on the
// holder's calibration slide, then leaves the unsaved result as the page
// asks. An operator passes the page by.
enum class lens_correction_step { passed_by, run_on_the_slide };

// Runs the lens correction of the camera the image area shows from the
// page's hidden Start, saves a picture of the window while it collects
// views (the board with its corners drawn) as `<prefix>_lens_correction`,
// and waits for its accepted result, which the page keeps on the current
// lens as an unsaved correction. Next then asks whether to leave it
// unsaved; the walk answers yes in the window's message band.
inline void correct_the_lens_on_the_slide(QWidget& window, kelvora::my_ozu::application::my_ozu_session& session,
                                          QWidget& page, const std::string& prefix) {
    auto& correction = session.workflow_manager()->lens_correction();
    auto* area = window.findChild<kelvora::my_ozu::view::widget_image_area_qt*>();
    ASSERT_NE(area, nullptr);
    auto* start = page.findChild<QPushButton*>(QStringLiteral("qpush_button_start_stop_"));
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isVisible()) << "the correction group is for the program, not the operator";
    const auto views = [&] { return correction.properties().captured_frames.load(); };
    start->click();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !correction.idle() && views() >= 3; }, program_limit))
        << views() << " views";
    EXPECT_TRUE(save_shown_window(window, prefix + "_lens_correction"));
    // 25 views at the capture interval, each after a stage move across the
    // travel: minutes of program time.
    ASSERT_TRUE(ozu_test::process_events_until([&] { return correction.idle(); }, 3 * program_limit))
        << views() << " views";
    ASSERT_TRUE(correction.calibrated()) << "rejected after " << views() << " views, error "
                                         << correction.properties().result.projection_error << " px";
    EXPECT_EQ(views(), correction.properties().frame_count);
    const double error = correction.properties().result.projection_error;
    std::printf("lens correction of the overview on the holder's slide: %llu views, re-projection error %.3f px\n",
                static_cast<unsigned long long>(views()), error);
    EXPECT_GT(error, 0.0);
    EXPECT_LE(error, correction.properties().max_projection_error);

    // The page keeps the result on the current lens, switched on, unsaved.
    const std::string unsaved = "New Configuration(not saved)";
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        const auto lens = area->current_camera().current_lens();
        return lens.current_correction().name == unsaved && lens.correction_enabled();
    })) << area->current_camera().current_lens().current_correction().name;
    EXPECT_EQ(area->current_camera().current_lens().current_correction().focal_length_x,
              correction.properties().result.focal_length_x);

    // Next asks first, in the window's message band.
    auto* wizard = window.findChild<kelvora::my_ozu::view::workflow_wizard_camera_stage_calibration_qt*>();
    ASSERT_NE(wizard, nullptr);
    ASSERT_NO_FATAL_FAILURE(click_button(*wizard, "qpush_button_next_"));
    QLabel* asked = nullptr;
    ASSERT_TRUE(ozu_test::process_events_until([&] {
        for (auto* label : window.findChildren<QLabel*>(QStringLiteral("qlabel_info_message_")))
            if (label->isVisible() && label->text() == QStringLiteral("Current Camera Lens is not saved")) asked = label;
        return asked != nullptr;
    }));
    EXPECT_EQ(wizard->current_step()->title(), "Camera Lens Setup");
    QWidget* message = asked;
    while (message != nullptr && qobject_cast<kelvora::kvoqt::ui::widget_message_text_qt*>(message) == nullptr)
        message = message->parentWidget();
    ASSERT_NE(message, nullptr);
    ASSERT_NO_FATAL_FAILURE(click_button(*message, "qbutton_info_message_confirmed_"));
}

// "Calibrate\nStage/Camera", from the start page to the confirmed
// cantilever position, which completes the wizard; the window then goes on
// to the cantilever calibration. The stage reference search runs; on the
// lens page a camera without lenses gets one named `new_lens_name`, and the
// lens correction runs or is passed by as `lens_step` says; the lens and
// stage are correlated as the set-up has it (see above); then the tip. In
// the microscope's picture the tip is clicked at the centre and confirmed.
// In the overview's the operator clicks the sample under the tip (at the
// centre), which the stage then moves to the picture's centring target,
// confirms it there, brings it back under the tip with the stage arrows and
// confirms that. Pictures of the window on the lens correction, the
// lens/stage correlation and the cantilever position pages are saved as
// `<prefix>_lens_correction`, `<prefix>_lens_stage_correlation` and
// `<prefix>_cantilever_position`.
inline void calibrate_stage_and_cameras(QWidget& window, kelvora::my_ozu::application::my_ozu_session& session,
                                        kelvora::kvostd::mt::scaled_time_source& time, const std::string& prefix,
                                        lens_correction_step lens_step = lens_correction_step::passed_by,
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

    // The lens correction: passed by (the page shows only its lens group). A
    // camera that comes without lenses (the microscope's) lists none, and
    // its stand-in lens cannot be correlated: the operator names the lens it
    // has first.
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
    if (lens_step == lens_correction_step::run_on_the_slide) {
        // A view is taken at the capture interval of program time when the
        // last search found the board, and each search costs real time.
        const frame_wait_pace searching(time);
        ASSERT_NO_FATAL_FAILURE(correct_the_lens_on_the_slide(window, session, *page(), prefix));
    } else {
        EXPECT_TRUE(save_shown_window(window, prefix + "_lens_correction"));
    }
    ASSERT_NO_FATAL_FAILURE(click_button(*wizard, "qpush_button_next_"));

    ASSERT_NO_FATAL_FAILURE(correlate_lens_and_stage(window, session, time, prefix));
    ASSERT_NO_FATAL_FAILURE(click_button(*wizard, "qpush_button_next_"));

    // The cantilever position: the cameras show the tip at the picture's centre.
    ASSERT_TRUE(
        wizard_reaches(*wizard, "Cantilever Position", camera_stage_state::idle_lens_cantilever_correlation, status));
    const bool by_a_feature = cantilever_correlation.reference_marker_value() == 0;
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qbutton_start_"));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return cantilever_correlation.state() ==
                   (by_a_feature ? cantilever_state::select_marker : cantilever_state::select_absolute_marker);
        },
        program_limit));
    auto& world = kelvora::simulator::instrument::default_world();
    ASSERT_TRUE(ozu_test::process_events_until([&] { return !world.stage_moving(); }, program_limit));
    const cv::Mat frame = area->current_camera().last_frame();
    const ozu_test::microscope_point centre{(frame.cols - 1) / 2.0, (frame.rows - 1) / 2.0};
    const auto under_the_tip = world.tip_sample_point();
    ASSERT_NO_FATAL_FAILURE(click_live_video(*area, centre));
    ASSERT_TRUE(
        ozu_test::process_events_until([&] { return cantilever_correlation.has_cantilever_marker(); }, program_limit));
    EXPECT_TRUE(save_shown_window(window, prefix + "_cantilever_position"));
    if (by_a_feature) {
        // The clicked feature (what lay under the tip) moves to the picture's
        // centring target; the operator confirms it there and brings it back
        // under the tip with the stage arrows, quickly (it moved millimetres
        // away), watching the overview picture.
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] {
                const auto tip = world.tip_sample_point();
                return cantilever_correlation.state() == cantilever_state::select_marker && !world.stage_moving() &&
                       std::hypot(tip.x - under_the_tip.x, tip.y - under_the_tip.y) > 1e-4;
            },
            program_limit))
            << "the feature was not centred";
        EXPECT_TRUE(save_shown_window(window, prefix + "_cantilever_position_centred"));
        ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qbutton_confirm_feature_position_"));
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] { return cantilever_correlation.state() == cantilever_state::move_to_marker; }, program_limit));
        namespace wc = kelvora::simulator::cameras;
        const double field = wc::default_optics(wc::camera_view::overview).field_width;
        const auto feature_shown = [&] {
            const auto tip = world.tip_sample_point();
            const auto pixel = ozu_test::overview_pixel_of({under_the_tip.x, under_the_tip.y}, {tip.x, tip.y},
                                                           frame.cols, frame.rows, field);
            return ozu_test::microscope_point{pixel.x, pixel.y};
        };
        const wall_clock_pace jog(time);
        // 4 pixels: 0.1 mm on the holder.
        ASSERT_NO_FATAL_FAILURE(bring_into_view_with_the_stage_arrows(*page(), feature_shown, centre, {4.0, 4.0}, 1));
    }
    // The confirmed tip stores the position and completes the wizard; the
    // feature's procedure leaves the page for Next to complete it.
    ASSERT_NO_FATAL_FAILURE(click_button(
        *page(), by_a_feature ? "qbutton_confirm_cantilever_position" : "qbutton_confirm_umv_cantilever_position_"));
    if (by_a_feature) {
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] { return cantilever_correlation.idle() && cantilever_correlation.has_cantilever_position(); },
            program_limit));
        ASSERT_NO_FATAL_FAILURE(click_button(*wizard, "qpush_button_next_"));
    }
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] {
            return cantilever_correlation.idle() && cantilever_correlation.has_cantilever_position() &&
                   camera_stage.status() == camera_stage_state::idle_start && camera_stage.calibrated();
        },
        program_limit))
        << "cantilever position: state " << static_cast<int>(cantilever_correlation.state()) << ", set "
        << cantilever_correlation.has_cantilever_position() << "; camera/stage state "
        << static_cast<int>(camera_stage.status()) << ", on " << wizard->current_step()->title();
}

// The simple cantilever wizard that the main window shows after the stage
// and cameras, walked from the environment to Next on the deflection
// sensitivity: a thermal tune run to a valid fit whose spring constant is
// used, the experiment picture from the shown camera, the cross-talk
// compensation, a deflection calibration on the glass under the tip whose
// result is used, and the environment page again, calibrated. Pictures of the window on the thermal
// tune and the deflection sensitivity pages are saved as
// `<prefix>_thermal_tune` and `<prefix>_deflection_sensitivity`.
inline void calibrate_the_cantilever_through_the_simple_wizard(QWidget& window,
                                                               kelvora::my_ozu::application::my_ozu_session& session,
                                                               kelvora::kvostd::mt::scaled_time_source& time,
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

    // The thermal tune, stopped at its first valid fit. Each result cycle
    // fits the spectra averaged so far, and the spring constant differs from
    // cycle to cycle by a few per cent; program time runs slowly meanwhile,
    // so that the Stop comes before the next cycle however loaded the
    // machine is and the walk uses the same spring constant every time.
    ASSERT_TRUE(wizard_reaches(*wizard, "Spring Constant by Thermal Tune", state::idle_thermal_tune, status));
    {
        const program_pace slowly(time, 0.05);
        ASSERT_NO_FATAL_FAILURE(click_button(*page(), "pushButton_control_"));
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] {
                return status() == state::running_thermal_tune &&
                       thermal_tune.results().result_quality_.get_value() == quality::valid;
            },
            program_limit));
        ASSERT_NO_FATAL_FAILURE(click_button(*page(), "pushButton_control_"));
    }
    ASSERT_TRUE(wizard_reaches(*wizard, "Spring Constant by Thermal Tune", state::idle_thermal_tune, status));
    // The measured spring constant replaces the catalogue's in the
    // instrument only when it is used.
    ASSERT_NO_FATAL_FAILURE(click_button(*page(), "pushButton_use_spring_constant_"));
    ASSERT_TRUE(ozu_test::process_events_until(
        [&] { return thermal_tune.results().result_quality_.get_value() == quality::applied; }));
    EXPECT_TRUE(save_shown_window(window, prefix + "_thermal_tune"));
    ASSERT_NO_FATAL_FAILURE(next());

    // The experiment picture from the camera the set-up shows, once its live
    // picture is back (the page switches to it).
    auto* area = window.findChild<kelvora::my_ozu::view::widget_image_area_qt*>();
    ASSERT_NE(area, nullptr);
    const qint64 shown = live_picture_key(*area);
    ASSERT_TRUE(wizard_reaches(*wizard, "Experiment Picture", state::idle_take_picture, status));
    ASSERT_TRUE(ozu_test::process_events_until([&] { return live_picture_back(*area, shown); }, program_limit));
    auto* before = camera_stage.experiment_picture().get();
    {
        const frame_wait_pace pace(time);
        ASSERT_NO_FATAL_FAILURE(click_button(*page(), "qpush_button_take_picture_"));
        ASSERT_TRUE(ozu_test::process_events_until(
            [&] {
                const auto picture = camera_stage.experiment_picture();
                return picture != nullptr && picture.get() != before && status() == state::idle_take_picture;
            },
            program_limit));
    }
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
