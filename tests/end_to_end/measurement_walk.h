#pragma once

// A measurement through the spectroscopy wizard as the operator makes it,
// only with the mouse and the keyboard: the tool bar's "Measurement", the
// wizard's step bar, a new measurement made current, a jog of the stage,
// "Take Picture", a click on the still picture that places a grid, its size,
// the elasticity fit, the control bar's Start and the results view. Each
// step waits for the state it leads to and says what it found instead.
//
// The walk works on the wizard and the image area wherever they are laid
// out (the main window, or a test window beside them); the GUI thread's
// events are processed while it waits.
//
// Some steps run with program time at another pace. The jog, at the wall
// clock's: the operator holds the button for a while of real time, and a
// time line many times faster would carry the stage that much further, under
// load out of the picture. The picture and the automatic lens/stage
// correlation, at half of it (frame_wait_pace): the workflow waits for
// camera frames within a bound of program time, and the simulated cameras
// draw and hand on their frames in real time, so a faster time line would
// use up the bound while they do.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointF>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QWidget>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_common.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/mt/time_source.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/workflow/automated_spec_recorder.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "support/program_pace.h"
#include "support/qt_harness.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_still_image_qt.h"
#include "view/widget_video_stream_qt.h"
#include "view/widget_wizard_step_button_qt.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace ozu_end_to_end {

// The line edit of a form row labelled `label` that shows when `in` does,
// or null.
inline QLineEdit* shown_field(QWidget& in, const char* label) {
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
inline double table_value(const QTableWidget& table, const char* row_name, int column) {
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

// Types `text` into the edit and confirms it with Return.
inline void type_into(QLineEdit& edit, const QString& text) {
    edit.setFocus();
    edit.selectAll();
    QTest::keyClicks(&edit, text);
    QTest::keyClick(&edit, Qt::Key_Return);
    ozu_test::process_pending_events();
}

// The tool bar button of the window's action named `text`, clicked once it
// is enabled.
inline ::testing::AssertionResult click_tool_bar(QWidget& window, const QString& text) {
    for (auto* bar : window.findChildren<QToolBar*>()) {
        for (QAction* action : bar->actions()) {
            if (action->text() != text) continue;
            auto* button = bar->widgetForAction(action);
            if (button == nullptr) return ::testing::AssertionFailure() << "no button for " << text.toStdString();
            if (!ozu_test::process_events_until([&] { return button->isVisible() && button->isEnabled(); }))
                return ::testing::AssertionFailure() << text.toStdString() << " is not offered";
            QTest::mouseClick(button, Qt::LeftButton);
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "no tool bar action " << text.toStdString();
}

// Presses `button`, keeps it pressed until `until` holds (at most `limit`)
// and releases it; whether `until` came to hold.
inline bool hold_pressed_until(QAbstractButton& button, const std::function<bool()>& until,
                               std::chrono::milliseconds limit) {
    QTest::mousePress(&button, Qt::LeftButton);
    const bool held = ozu_test::process_events_until(until, limit);
    QTest::mouseRelease(&button, Qt::LeftButton);
    return held;
}

using ozu_test::frame_wait_pace;
using ozu_test::program_pace;
using ozu_test::wall_clock_pace;

// The key of the picture the image area's live view shows; 0 for none.
inline qint64 live_picture_key(kelvora::my_ozu::view::widget_image_area_qt& area) {
    const auto* video = area.video_stream();
    return video->has_image() ? video->pixmap().cacheKey() : 0;
}

// After a camera switch, the live picture is back: the camera streams, the
// view shows a frame other than `shown_before` (see live_picture_key) and the
// window's status bar no longer reads "Changing Camera". An operator waits
// for that before "Take Picture": the program waits only a few seconds for
// the camera's next frame, and a switch still under way can take longer.
inline bool live_picture_back(kelvora::my_ozu::view::widget_image_area_qt& area, qint64 shown_before) {
    const auto* status = area.window()->findChild<QLabel*>(QStringLiteral("qlabel_status_message_"));
    return area.current_camera().is_live() && live_picture_key(area) != shown_before &&
           (status == nullptr || !status->text().startsWith(QStringLiteral("Changing Camera")));
}

// "Measurement" in the tool bar of the main window `window`, and its wizard
// shown with the program's workflow idle in spectroscopy; `wizard` is that
// wizard (null after a failure).
inline ::testing::AssertionResult open_the_measurement_wizard(
    QWidget& window, kelvora::my_ozu::application::my_ozu_session& session,
    kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt*& wizard) {
    wizard = nullptr;
    auto clicked = click_tool_bar(window, QStringLiteral("Measurement"));
    if (!clicked) return clicked;
    auto& main = session.workflow_manager()->main_workflow();
    kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt* shown = nullptr;
    if (!ozu_test::process_events_until([&] {
            shown = window.findChild<kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt*>();
            return shown != nullptr && shown->isVisible() &&
                   main.state() == kelvora::my_ozu::application::my_ozu_workflow_common::state::idle_spectroscopy;
        }))
        return ::testing::AssertionFailure() << "no measurement wizard; the workflow is in state "
                                             << static_cast<int>(main.state());
    wizard = shown;
    return ::testing::AssertionSuccess();
}

class measurement_walk {
public:
    // A run of a few curves and a picture: seconds of real time, much more
    // on a loaded machine or under the sanitizers.
    static constexpr std::chrono::seconds run_limit{300};

    measurement_walk(kelvora::my_ozu::application::my_ozu_session& session,
                     kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt& wizard,
                     kelvora::my_ozu::view::widget_image_area_qt& area, kelvora::kvostd::mt::scaled_time_source& time)
        : session_(session), wizard_(wizard), area_(area), time_(time) {}

    kelvora::kvostd::workflow::automated_spec_workflow& automated() {
        return session_.workflow_manager()->automated_spec();
    }
    kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt& wizard() { return wizard_; }
    kelvora::my_ozu::view::widget_still_image_qt& still() { return *area_.still_image(); }
    std::string current_step() const {
        return wizard_.has_current_step() ? wizard_.current_step()->title() : std::string("(none)");
    }
    // The current step's form.
    QWidget& form() { return *wizard_.current_step()->widget(); }

    // A widget of `W` named `name` below `in`; a failure when there is none.
    template <class W>
    W* part(QWidget& in, const char* name) {
        auto* found = in.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    kelvora::my_ozu::view::widget_wizard_step_button_qt* bar_button(const std::string& title) {
        for (auto* button : wizard_.findChildren<kelvora::my_ozu::view::widget_wizard_step_button_qt*>())
            if (!button->isHidden() && button->step()->title() == title) return button;
        return nullptr;
    }
    bool step_button_enabled(const std::string& title) {
        auto* button = bar_button(title);
        auto* inner = button ? button->findChild<QPushButton*>(QStringLiteral("qpush_button_")) : nullptr;
        return inner != nullptr && inner->isEnabled();
    }
    // A click on a step button of the bar; true when the button took it and
    // its step became the wizard's.
    ::testing::AssertionResult go_to(const std::string& title) {
        if (bar_button(title) == nullptr) return ::testing::AssertionFailure() << "no step button " << title;
        if (!step_button_enabled(title)) return ::testing::AssertionFailure() << title << " is disabled";
        QTest::mouseClick(bar_button(title)->findChild<QPushButton*>(QStringLiteral("qpush_button_")), Qt::LeftButton);
        if (!ozu_test::process_events_until([&] { return current_step() == title; }))
            return ::testing::AssertionFailure() << "the wizard stays on " << current_step();
        return ::testing::AssertionSuccess();
    }

    // On the measurement definition step: "Add New" with `name`, the new
    // measurement chosen and "Set to Current".
    ::testing::AssertionResult add_measurement(const QString& name) {
        QWidget& definition = form();
        auto* new_name = part<QLineEdit>(definition, "lineEdit_new_name_");
        auto* add = part<QPushButton>(definition, "pushButton_add_new_");
        auto* measurements = part<QComboBox>(definition, "comboBox_available_measurements_");
        auto* set_current = part<QPushButton>(definition, "pushButton_set_to_current_");
        if (!new_name || !add || !measurements || !set_current)
            return ::testing::AssertionFailure() << "not on the measurement definition step";
        type_into(*new_name, name);
        QTest::mouseClick(add, Qt::LeftButton);
        if (!ozu_test::process_events_until([&] { return measurements->findText(name) >= 0; }))
            return ::testing::AssertionFailure() << name.toStdString() << " is not offered";
        measurements->setCurrentIndex(measurements->findText(name));
        QTest::mouseClick(set_current, Qt::LeftButton);
        if (!ozu_test::process_events_until([&] { return session_.current_measurement_name() == name.toStdString(); }))
            return ::testing::AssertionFailure()
                   << "the current measurement is " << session_.current_measurement_name();
        return ::testing::AssertionSuccess();
    }

    // On the stage move step: the jog button `button` ("stage_right", ...)
    // held until `moved` holds, then released.
    ::testing::AssertionResult jog(const char* button, const std::function<bool()>& moved) {
        auto* jog = part<QPushButton>(form(), button);
        if (jog == nullptr) return ::testing::AssertionFailure() << "no jog button " << button;
        const wall_clock_pace pace(time_);
        const bool did = hold_pressed_until(*jog, moved, std::chrono::seconds(20));
        ozu_test::process_pending_events();
        if (!did) return ::testing::AssertionFailure() << "the stage did not move";
        return ::testing::AssertionSuccess();
    }

    // On the image capture step: "Take Picture", once offered and the live
    // picture shows (after a camera switch the program waits only a few
    // seconds for a frame), and the picture handed to the measurement.
    ::testing::AssertionResult take_picture() {
        auto* take = part<QPushButton>(form(), "qpush_button_take_picture_");
        if (take == nullptr) return ::testing::AssertionFailure() << "not on the image capture step";
        const qint64 shown = live_picture_key(area_);
        if (!ozu_test::process_events_until([&] { return take->isEnabled() && live_picture_back(area_, shown); },
                                            run_limit))
            return ::testing::AssertionFailure() << "Take Picture is not offered with a live picture";
        const auto before = automated().experiment_image();
        const frame_wait_pace pace(time_);
        QTest::mouseClick(take, Qt::LeftButton);
        if (!ozu_test::process_events_until(
                [&] {
                    const auto picture = automated().experiment_image();
                    return picture != nullptr && picture != before && !picture->frame().empty();
                },
                run_limit))
            return ::testing::AssertionFailure() << "no picture reached the measurement";
        return ::testing::AssertionSuccess();
    }

    // The image area's experiment view, shown with the picture fitted into
    // it as laid out: a click then lands where it is aimed.
    ::testing::AssertionResult show_experiment_view() {
        auto* button = area_.findChild<QPushButton*>(QStringLiteral("qpush_button_experiment_view_"));
        if (button == nullptr) return ::testing::AssertionFailure() << "no experiment view button";
        if (!ozu_test::process_events_until([&] { return button->isVisible() && button->isEnabled(); }))
            return ::testing::AssertionFailure() << "the experiment view is not offered";
        QTest::mouseClick(button, Qt::LeftButton);
        const auto fitted = [&] {
            auto& view = still();
            const auto picture = automated().experiment_image();
            if (!view.isVisible() || !view.has_image() || picture == nullptr) return false;
            const QRect shown(view.mapFromScene(QPointF(0.0, 0.0)),
                              view.mapFromScene(QPointF(picture->frame().cols, picture->frame().rows)));
            const QRect inside = view.viewport()->rect().adjusted(-2, -2, 2, 2);
            return inside.contains(shown) &&
                   (shown.width() * 10 >= inside.width() * 9 || shown.height() * 10 >= inside.height() * 9);
        };
        if (!ozu_test::process_events_until(fitted)) {
            auto& view = still();
            const auto picture = automated().experiment_image();
            auto failure = ::testing::AssertionFailure() << "the picture is not shown fitted";
            if (picture != nullptr && view.has_image()) {
                const QRect shown(view.mapFromScene(QPointF(0.0, 0.0)),
                                  view.mapFromScene(QPointF(picture->frame().cols, picture->frame().rows)));
                const QRect inside = view.viewport()->rect();
                failure << ": " << picture->frame().cols << " x " << picture->frame().rows << " pixels show at ("
                        << shown.left() << ", " << shown.top() << ") to (" << shown.right() << ", " << shown.bottom()
                        << ") of a view " << inside.width() << " x " << inside.height()
                        << (view.isVisible() ? "" : ", hidden");
            }
            return failure;
        }
        return ::testing::AssertionSuccess();
    }

    // The image area's experiment view, with pixel `pixel` of the picture
    // in sight. The view fits a picture when it gets it and keeps that
    // scale when the steps' pages make it narrower, so it may not show the
    // whole picture.
    ::testing::AssertionResult look_at(const QPointF& pixel) {
        auto* button = area_.findChild<QPushButton*>(QStringLiteral("qpush_button_experiment_view_"));
        if (button == nullptr) return ::testing::AssertionFailure() << "no experiment view button";
        if (!ozu_test::process_events_until([&] { return button->isVisible() && button->isEnabled(); }))
            return ::testing::AssertionFailure() << "the experiment view is not offered";
        QTest::mouseClick(button, Qt::LeftButton);
        if (!ozu_test::process_events_until([&] {
                auto& view = still();
                return view.isVisible() && view.has_image() &&
                       view.viewport()->rect().adjusted(8, 8, -8, -8).contains(view.mapFromScene(pixel));
            }))
            return ::testing::AssertionFailure() << "pixel " << pixel.x() << ", " << pixel.y() << " is not in sight";
        return ::testing::AssertionSuccess();
    }

    // A left click on the still picture at a pixel of the experiment
    // picture.
    void click_picture(const QPointF& pixel) {
        auto& view = still();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.mapFromScene(pixel));
        ozu_test::process_pending_events();
    }
    std::size_t grid_count() {
        const auto grids = automated().spec_maps();
        return grids ? grids->size() : 0;
    }
    // A click that places one more grid, with its marker on the picture.
    ::testing::AssertionResult place_grid(const QPointF& pixel) {
        const std::size_t before = grid_count();
        click_picture(pixel);
        if (!ozu_test::process_events_until(
                [&] { return grid_count() == before + 1 && still().grid_items().size() == before + 1; }))
            return ::testing::AssertionFailure()
                   << "grids: " << grid_count() << ", markers " << still().grid_items().size();
        return ::testing::AssertionSuccess();
    }

    // The simple set-up form's "Grid Size", chosen as `size` ("2x2").
    ::testing::AssertionResult choose_grid_size(const QString& size) {
        auto* sizes = part<QComboBox>(form(), "combo_box_grid_size");
        if (sizes == nullptr) return ::testing::AssertionFailure() << "no Grid Size";
        const int index = sizes->findText(size);
        if (index < 0) return ::testing::AssertionFailure() << size.toStdString() << " is not offered";
        sizes->setCurrentIndex(index);
        ozu_test::process_pending_events();
        return ::testing::AssertionSuccess();
    }

    // The analysis set-up's elasticity fit switched on by a click, with the
    // tip radius typed in as shown (nm).
    ::testing::AssertionResult switch_elasticity_fit_on(double tip_radius) {
        auto* analysis = part<QWidget>(form(), "widget_analysis_setup_");
        auto* enabled = analysis ? part<QCheckBox>(*analysis, "checkBox_enabled_") : nullptr;
        if (enabled == nullptr) return ::testing::AssertionFailure() << "no analysis set-up";
        if (enabled->isChecked()) return ::testing::AssertionFailure() << "the fit is on already";
        enabled->click();
        QLineEdit* radius = shown_field(*analysis, "Tip Radius");
        if (radius == nullptr) return ::testing::AssertionFailure() << "no Tip Radius";
        type_into(*radius, QString::number(tip_radius * 1e9));
        return ::testing::AssertionSuccess();
    }

    // The control bar's Start, clicked once it is offered, as an operator
    // does; true when the run has begun (or already ended). A grid placed a
    // moment ago still has the instrument moving to it (the window's
    // progress bar shows the move), and the bar offers Start only once that
    // move has ended: the walk waits for it while program time runs on.
    ::testing::AssertionResult start(const std::function<bool()>& begun) {
        auto* start = part<QPushButton>(form(), "pushButton_spec_start_stop_");
        if (start == nullptr) return ::testing::AssertionFailure() << "no Start";
        if (!ozu_test::process_events_until([&] { return start->isVisible() && start->isEnabled(); }, run_limit))
            return ::testing::AssertionFailure() << "Start is not offered";
        // An error told meanwhile (a refused click says why) ends the wait.
        std::mutex told_mutex;
        std::vector<std::string> told;
        const auto first_told = [&] {
            std::lock_guard lock(told_mutex);
            return told.empty() ? std::string() : told.front();
        };
        auto listening = kelvora::kvostd::app_framework::app_messages::instance().error_channel.connect(
            [&](kelvora::kvostd::app_framework::message_base<0> message) {
                std::lock_guard lock(told_mutex);
                told.push_back(message.text_);
            });
        QTest::mouseClick(start, Qt::LeftButton);
        const bool began = ozu_test::process_events_until([&] { return begun() || !first_told().empty(); }, run_limit);
        listening.disconnect();
        if (!first_told().empty()) return ::testing::AssertionFailure() << "the click was refused: " << first_told();
        if (!began) return ::testing::AssertionFailure() << "the run did not begin";
        return ::testing::AssertionSuccess();
    }

    // "Start Measurement" and the run to its end, which reports "done" once
    // and never "aborted".
    ::testing::AssertionResult run_to_the_end() {
        ozu_test::automated_spec_recorder told(automated());
        const auto ended = [&] { return told.count("done") + told.count("aborted") > 0; };
        auto started = start([&] { return ended() || !automated().idle(); });
        if (!started) return started;
        if (!ozu_test::process_events_until([&] { return ended() && automated().idle(); }, run_limit))
            return ::testing::AssertionFailure() << "the run did not end: " << testing::PrintToString(told.seen());
        if (told.count("done") != 1 || told.count("aborted") != 0)
            return ::testing::AssertionFailure() << testing::PrintToString(told.seen());
        return ::testing::AssertionSuccess();
    }

    // The results view's average of `row` in `column` (0 forward), once it
    // shows a number; 0 when it never does.
    double result(QWidget& page, const char* row, int column) {
        auto* averages = part<QTableWidget>(page, "table_averages");
        if (averages == nullptr) return 0.0;
        double value = 0.0;
        ozu_test::process_events_until(
            [&] {
                value = table_value(*averages, row, column);
                return value > 0.0;
            },
            run_limit);
        return value;
    }

private:
    kelvora::my_ozu::application::my_ozu_session& session_;
    kelvora::my_ozu::view::workflow_wizard_spectroscopy_qt& wizard_;
    kelvora::my_ozu::view::widget_image_area_qt& area_;
    kelvora::kvostd::mt::scaled_time_source& time_;
};

}  // namespace ozu_end_to_end
