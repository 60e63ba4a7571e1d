// The main window's subscriptions: messages, progress, the log view and the
// About dialog, the wizards' steps, the workflows and the session.
//
// Callbacks that may arrive on a worker thread copy what they received into
// a task for the GUI thread and return; the task holds the window weakly and
// does nothing once the window is gone or being destroyed. The calibration
// chain (cantilever calibrated, camera/stage wizard finished) calls the
// top-level workflow directly on the emitting thread: its operations only
// drive its state machine and touch no widget.

#include "view/my_ozu_main_window_qt.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>

#include <boost/current_function.hpp>

#include <mutex>
#include <string>
#include <utility>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/ui/dyeable_progress_bar_qt.h"
#include "kvoqt/ui/widget_message_box_qt.h"
#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvoqt/util/log_widget_qt.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "view/main_area_qt.h"
#include "view/one_shot_answer.h"
#include "view/panel_setup_qt.h"
#include "view/widget_about_dlg_qt.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_spec_file_list_qt.h"
#include "view/workflow_wizard_camera_stage_calibration_qt.h"
#include "view/workflow_wizard_cantilever_calibration_expert_qt.h"
#include "view/workflow_wizard_cantilever_calibration_qt.h"
#include "view/workflow_wizard_spectroscopy_qt.h"

namespace kelvora::my_ozu::view {
namespace {

// The same logger name as in my_ozu_main_window_qt.cpp, so records from both files appear under
// one name.
constexpr const char* hookups_logger = "my_ozu_main_window_qt";

void hookups_log(kvostd::util::log_level level, const std::string& text) {
    kvostd::util::log(level, hookups_logger, text);
}

// Progress texts repeat their tail while only the leading percentage moves:
// such a text is shown but not logged again.
constexpr int hookups_progress_head = 15;

// Both texts must be longer than 15 characters before their tails count, so a short text never
// matches and is logged each time. Two texts of 20 characters that differ only within the first 15
// share the last five and give true. The empty label left by an idle status has no tail, so the
// next text is logged again.
bool hookups_same_progress_tail(const QString& current, const QString& next) {
    return current.size() > hookups_progress_head && next.size() > hookups_progress_head &&
           current.mid(hookups_progress_head) == next.mid(hookups_progress_head);
}

}  // namespace

// Hands a task for the window to the GUI thread from whichever thread the caller is on. The weak
// pointer is copied and the task moved into the closure, so the closure does not refer to the
// caller's arguments.
void my_ozu_main_window_qt::repost(const QPointer<my_ozu_main_window_qt>& window,
                                   std::function<void(my_ozu_main_window_qt&)> task) {
    kvostd::util::run_in_ui_thread([window, task = std::move(task)] {
        // Tested when the task runs, not when it is posted. hookups_active_ covers the time in
        // which the destructor has begun but the QPointer is not yet null; the null test has to
        // come first, since the flag is read through the pointer.
        if (window && window->hookups_active_) task(*window);
    });
}

void my_ozu_main_window_qt::keep_connection(tolvo::sigslot_connection connection) {
    // The destructor clears the list under the same lock.
    std::lock_guard lock(connection_lock_);
    connections_.push_back(std::move(connection));
}

void my_ozu_main_window_qt::show_error_message(const std::string& text) {
    hookups_log(kvostd::util::log_level::info, BOOST_CURRENT_FUNCTION);
    // While stop_session runs, the text goes to the exit message function and the box in the
    // set-up panel is left alone; by default that function is modal and waits for the operator.
    if (session_stopping_) {
        show_exit_message(text);
        return;
    }
    message_box_->show_error(text);
}

void my_ozu_main_window_qt::show_success_message(const std::string& text) {
    hookups_log(kvostd::util::log_level::info, BOOST_CURRENT_FUNCTION);
    message_box_->show_success(text);
}

void my_ozu_main_window_qt::show_confirm_message(const std::string& text, std::function<void(bool)> answer) {
    hookups_log(kvostd::util::log_level::info, BOOST_CURRENT_FUNCTION);
    message_box_->show_confirmation(text, answer);
}

void my_ozu_main_window_qt::connect_messages() {
    // The guard is made here, on the GUI thread; the slots only copy it.
    const QPointer<my_ozu_main_window_qt> self(this);
    auto& channels = kvostd::app_framework::app_messages::instance();
    // The message is the slot's own copy, so its text can be moved into the task.
    keep_connection(channels.error_channel.connect([self](kvostd::app_framework::message_base<0> message) {
        repost(self,
               [text = std::move(message.text_)](my_ozu_main_window_qt& window) { window.show_error_message(text); });
    }));
    keep_connection(channels.info_channel.connect([self](kvostd::app_framework::message_base<1> message) {
        repost(self, [message = std::move(message)](my_ozu_main_window_qt& window) {
            // One channel carries two kinds of message: with an answer function it is a question
            // for the confirmation box, without one a plain success text.
            if (message.answer_) {
                window.show_confirm_message(message.text_, one_shot_answer(message.answer_));
            } else {
                window.show_success_message(message.text_);
            }
        });
    }));
}

void my_ozu_main_window_qt::connect_progress() {
    // The label must start empty, because on_progress_text compares each new text with what the
    // label shows.
    form_->qlabel_status_message_->clear();
    form_->progress_bar->reset();
    const QPointer<my_ozu_main_window_qt> self(this);
    auto& progress = kvostd::app_framework::app_progress::instance();
    // The text arrives by reference and is copied into the task, which may run after the emitter's
    // string is gone.
    keep_connection(progress.connect_text([self](const std::string& text) {
        repost(self, [text](my_ozu_main_window_qt& window) { window.on_progress_text(text); });
    }));
    keep_connection(progress.connect_status([self](kvostd::app_framework::app_progress::status status) {
        repost(self, [status](my_ozu_main_window_qt& window) { window.on_progress_status(status); });
    }));
    // The bar runs to 1000, the maximum set in the form's setup, so 37 percent becomes 370.
    keep_connection(progress.connect_percent([self](int percent) {
        repost(self,
               [percent](my_ozu_main_window_qt& window) { window.form_->progress_bar->set_progress(percent * 10); });
    }));
}

void my_ozu_main_window_qt::on_progress_text(const std::string& text) {
    const QString next = QString::fromStdString(text);
    // Has to run before setText below, which overwrites the previous text used for the comparison.
    if (!hookups_same_progress_tail(form_->qlabel_status_message_->text(), next))
        hookups_log(kvostd::util::log_level::info, "Progress " + text);
    form_->qlabel_status_message_->setText(QCoreApplication::translate("my_ozu_main_window_qt", text.c_str()));
}

// Only idle changes widgets; busy is just logged, and the label and bar then move with the text
// and percent signals.
void my_ozu_main_window_qt::on_progress_status(kvostd::app_framework::app_progress::status status) {
    switch (status) {
        case kvostd::app_framework::app_progress::status::idle:
            hookups_log(kvostd::util::log_level::info, "Progress switch to idle");
            form_->qlabel_status_message_->clear();
            form_->progress_bar->reset();
            break;
        case kvostd::app_framework::app_progress::status::busy:
            hookups_log(kvostd::util::log_level::info, "Progress switch to running");
            break;
    }
}

void my_ozu_main_window_qt::connect_log_and_about() {
    // The close signals stay connected for the lives of the two windows,
    // which the window owns; they are not kept in the list.
    application::my_ozu_session* session = &session_;
    // Closing either window is reported to the workflow, because slot_toggle_log and
    // slot_toggle_about read the workflow's flags, not the widgets, to choose between showing and
    // hiding.
    log_widget_->connect_closed([session] { session->workflow_manager()->main_workflow().hide_log(); });
    about_dialog_->connect_closed([session] { session->workflow_manager()->main_workflow().hide_about(); });

    auto& flags = main_workflow().properties();
    keep_connection(
        flags.log_visible_.value_changed().connect([this](bool visible) { on_log_visible_changed(visible); }));
    keep_connection(
        flags.about_visible_.value_changed().connect([this](bool visible) { on_about_visible_changed(visible); }));
}

// Also called directly by setup_experiment_setup, once action_show_log_ exists. The action's text
// names what the next click does: Hide Log while the log shows.
void my_ozu_main_window_qt::on_log_visible_changed(bool visible) {
    if (!hookups_active_) return;
    log_widget_->setVisible(visible);
    action_show_log_->setText(QCoreApplication::translate("my_ozu_main_window_qt", visible ? "Hide Log" : "Show Log"));
}

void my_ozu_main_window_qt::on_about_visible_changed(bool visible) {
    if (!hookups_active_) return;
    about_dialog_->setVisible(visible);
}

// Takes the same wizard twice, as the wizard base for its current step and as the QWidget the
// panel takes. A step without an information widget passes null to the main area.
void my_ozu_main_window_qt::show_wizard_step(kvoqt::ui::workflow_wizard_base_qt* wizard, QWidget* wizard_widget) {
    if (!hookups_active_) return;
    form_->qwidget_main_area_->active_widget(information_widget_of(wizard));
    form_->panel_setup->active_widget(wizard_widget);
}

void my_ozu_main_window_qt::connect_camera_stage_wizard_step() {
    keep_connection(workflow_wizard_camera_stage_calibration_->current_step_changed_signal().connect([this] {
        // Steps may change while another page is in front; that page is then left alone, and
        // update_ui_controls shows the wizard's current step when its state comes up.
        if (!main_workflow().is_calibrating_camera_stage()) return;
        show_wizard_step(workflow_wizard_camera_stage_calibration_.get(),
                         workflow_wizard_camera_stage_calibration_.get());
    }));
}

void my_ozu_main_window_qt::connect_cantilever_wizard_step() {
    // Follows the same choice as setup_cantilever_wizard, so just the wizard that was initialised
    // is connected.
    if (expert_mode()) {
        keep_connection(workflow_wizard_cantilever_calibration_expert_->current_step_changed_signal().connect([this] {
            if (!main_workflow().is_calibrating_cantilever()) return;
            show_wizard_step(workflow_wizard_cantilever_calibration_expert_.get(),
                             workflow_wizard_cantilever_calibration_expert_.get());
        }));
        return;
    }
    keep_connection(workflow_wizard_cantilever_calibration_->current_step_changed_signal().connect([this] {
        if (!hookups_active_) return;
        auto* wizard = workflow_wizard_cantilever_calibration_.get();
        // Logged before the state test, so a step change is recorded even while the wizard is not
        // on screen.
        if (kvoqt::ui::workflow_wizard_step_qt* step = wizard->current_step())
            hookups_log(kvostd::util::log_level::info, "Cantilever step changed  " + step->title());
        if (!main_workflow().is_calibrating_cantilever()) return;
        show_wizard_step(wizard, wizard);
    }));
}

void my_ozu_main_window_qt::connect_spectroscopy_wizard_step() {
    // The wizard follows the set-up workflow in every top-level state; its
    // pages show only while the operator is on the measurement.
    keep_connection(workflow_wizard_spectroscopy_->current_step_changed_signal().connect([this] {
        if (!hookups_active_) return;
        using measurement_state = application::my_ozu_workflow_common::state;
        const auto state = main_workflow().state();
        // In idle_experiment_settings, for example, a new step returns here and the settings page
        // stays; in running_spectroscopy it goes on to show the step.
        if (state != measurement_state::idle_spectroscopy && state != measurement_state::running_spectroscopy &&
            state != measurement_state::offline_analysis)
            return;
        show_wizard_step(workflow_wizard_spectroscopy_.get(), workflow_wizard_spectroscopy_.get());
    }));
}

void my_ozu_main_window_qt::connect_workflow_signals() {
    const QPointer<my_ozu_main_window_qt> self(this);
    auto& manager = *session_.workflow_manager();
    application::my_ozu_session* session = &session_;

    keep_connection(manager.automated_spec().signals_pi().on_state_changed.connect(
        [self](kvostd::workflow::automated_spec_workflow_common::state state) {
            using automated_state = kvostd::workflow::automated_spec_workflow_common::state;
            // Other states are dropped on the emitting thread and leave the action as it is;
            // running disables it and idle enables it again.
            if (state != automated_state::idle && state != automated_state::running) return;
            repost(self, [state](my_ozu_main_window_qt& window) {
                window.action_calibrate_stage_camera_->setEnabled(state == automated_state::idle);
            });
        }));

    // These two only post events into the top-level workflow's machine.
    auto& signals = manager.main_workflow().signals_pi();
    keep_connection(signals.on_cantilever_calibrated.connect(
        [session] { session->workflow_manager()->main_workflow().prepare_spectroscopy(); }));
    // The state is captured by value at the emission; the workflow's can_ functions are asked
    // later, when update_ui_controls runs on the GUI thread.
    keep_connection(signals.on_state_changed.connect([self](application::my_ozu_workflow_common::state state) {
        repost(self, [state](my_ozu_main_window_qt& window) { window.update_ui_controls(state); });
    }));
    keep_connection(workflow_wizard_camera_stage_calibration_->wizard_finished_signal().connect(
        [session] { session->workflow_manager()->main_workflow().calibrate_cantilever(); }));

    keep_connection(session_.connect_measurement_loaded([self] {
        repost(self, [](my_ozu_main_window_qt& window) {
            window.image_area_->file_list()->refresh();
            // Read when the task runs. Live views show only for create_new; a loaded or imported
            // experiment hides them, by the same rule as in setup_experiment_setup.
            const auto type = window.session_.setup_properties_.instantiation_type_.get_value();
            window.image_area_->set_live_views_visible(type == application::my_ozu_session::create_new);
        });
    }));
}

}  // namespace kelvora::my_ozu::view
