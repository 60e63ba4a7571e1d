#pragma once

// The window of a started session: a vertical tool bar, the plots'
// parameter bar, the side panel (a wizard, the experiment settings or the
// welcome page), the main area, a status text and a one-pixel progress bar.
//
// The pages follow the top-level workflow: every state puts one page into
// the side panel and one widget into the main area and decides which tool
// bar actions are enabled and which one is checked (update_ui_controls).
// The first four actions only ask the workflow for a state change; the page
// follows when the new state arrives. Workflows are fetched anew from the
// session's workflow manager for every use, never kept.
//
// The window owns the four wizards (only the cantilever wizard of the
// session's user mode is ever initialised), the experiment settings panel,
// the message box, and two parentless windows: the log view and the About
// dialog. The destructor detaches the log view from the log records before
// anything else goes. Created by the launcher over a started session, then
// init() once, before it is shown. GUI thread only.

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/my_ozu_workflow_common.h"
#include "kvostd/app_framework/app_progress.h"
#include "tolvo/sigslot_connection.h"

class QAction;
class QCloseEvent;
class QHBoxLayout;
class QLabel;
class QToolBar;
class QVBoxLayout;

namespace kelvora::my_ozu::application {
class my_ozu_session;
class my_ozu_workflow;
}  // namespace kelvora::my_ozu::application

namespace kelvora::kvoqt::ui {
class dyeable_progress_bar_qt;
class widget_message_box_qt;
class widget_params_bar_qt;
class workflow_wizard_base_qt;
}  // namespace kelvora::kvoqt::ui

namespace kelvora::kvoqt::util {
class log_widget_qt;
}

namespace kelvora::my_ozu::view {

class main_area_qt;
class panel_setup_qt;
class setup_experiment_qt;
class widget_about_dlg_qt;
class widget_image_area_qt;
class workflow_wizard_camera_stage_calibration_qt;
class workflow_wizard_cantilever_calibration_expert_qt;
class workflow_wizard_cantilever_calibration_qt;
class workflow_wizard_spectroscopy_qt;

// The window's widgets, built the way uic builds a form; the names are the
// widgets' object names.
struct my_ozu_main_window_form {
    QWidget* centralwidget_ = nullptr;
    QHBoxLayout* centralwidget_layout_ = nullptr;
    kvoqt::ui::widget_params_bar_qt* widget_parameters_bar_ = nullptr;
    QWidget* widget_main_window_content_ = nullptr;
    QVBoxLayout* widget_main_window_content_layout_ = nullptr;
    QWidget* main_area = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    panel_setup_qt* panel_setup = nullptr;
    QWidget* qwidget_camera_maps_graphs_ = nullptr;
    QVBoxLayout* layout_camera_maps_graphs_ = nullptr;
    QHBoxLayout* layout_cam_graphs_ = nullptr;
    main_area_qt* qwidget_main_area_ = nullptr;
    QHBoxLayout* qhbox_layout_status = nullptr;
    QLabel* qlabel_status_message_ = nullptr;
    QWidget* widget_status_bar = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    kvoqt::ui::dyeable_progress_bar_qt* progress_bar = nullptr;

    void setup(QMainWindow* window);
};

class my_ozu_main_window_qt : public QMainWindow {
    Q_OBJECT

public:
    // The program whose second instance Open starts.
    using program_path_function = std::function<QString()>;
    // Shows an error text in a box of its own that the operator closes.
    using exit_message_function = std::function<void(const std::string& text)>;

    // The session must be started and outlive the window.
    explicit my_ozu_main_window_qt(application::my_ozu_session& session, QWidget* parent = nullptr);
    ~my_ozu_main_window_qt() override;

    my_ozu_main_window_qt(const my_ozu_main_window_qt&) = delete;
    my_ozu_main_window_qt& operator=(const my_ozu_main_window_qt&) = delete;

    // Once, after construction and before the window is shown. From here on
    // the window shows the application's messages, beginning with those the
    // session's start held for it.
    void init();
    // Applies the state's pages and actions.
    void update_ui_controls(application::my_ozu_workflow_common::state state);

    // Returns the function replaced; an empty one restores the default,
    // QCoreApplication::applicationFilePath.
    static program_path_function set_program_path(program_path_function path);
    // How an error that the session reports while the program ends (a save
    // that failed) reaches the operator: the message band ends with the
    // window, so such a text is shown by this function before the program
    // ends. Returns the function replaced; an empty one restores the
    // default, a modal warning box.
    static exit_message_function set_exit_message(exit_message_function show);

    // The message band in the side panel: a red, a green and an orange page.
    // The answer is called with true on confirm and false on decline. While
    // the session stops, an error goes to the exit message instead.
    void show_error_message(const std::string& text);
    void show_success_message(const std::string& text);
    void show_confirm_message(const std::string& text, std::function<void(bool)> answer);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Exit and closing the window: stops the session, which ends the
    // program; errors it reports meanwhile go to the exit message.
    void stop_session();
    static void show_exit_message(const std::string& text);

private Q_SLOTS:
    void slot_prepare_spec();
    void slot_stage_video_calibration();
    void slot_cantilever_calibration();
    void slot_setup_experiment();
    void slot_open_application();
    void slot_toggle_log();
    void slot_toggle_about();

private:
    friend struct my_ozu_main_window_test_access;

    application::my_ozu_workflow& main_workflow() const;
    // Chooses the cantilever wizard, for its set-up and for showing it alike.
    bool expert_mode() const;

    void setup_experiment_setup();
    void setup_tool_bar();
    void setup_camera_stage_wizard();
    void setup_cantilever_wizard();
    void setup_spec_setup();

    // Subscriptions to the messages, the progress tracker, the log view and
    // About dialog, the workflows and the session; what arrives on a worker
    // thread is reposted to the GUI thread (my_ozu_main_window_hookups.cpp).
    void connect_messages();
    void connect_progress();
    void connect_log_and_about();
    void connect_workflow_signals();
    void connect_camera_stage_wizard_step();
    void connect_cantilever_wizard_step();
    void connect_spectroscopy_wizard_step();
    void keep_connection(tolvo::sigslot_connection connection);
    // Runs `task` on the GUI thread unless the window is gone or going by
    // then.
    static void repost(const QPointer<my_ozu_main_window_qt>& window,
                       std::function<void(my_ozu_main_window_qt&)> task);
    // The wizard's current step's page, or null where a wizard has no step
    // yet.
    static QWidget* information_widget_of(kvoqt::ui::workflow_wizard_base_qt* wizard);
    void show_wizard_step(kvoqt::ui::workflow_wizard_base_qt* wizard, QWidget* wizard_widget);
    void on_progress_text(const std::string& text);
    void on_progress_status(kvostd::app_framework::app_progress::status status);
    void on_log_visible_changed(bool visible);
    void on_about_visible_changed(bool visible);

    std::unique_ptr<my_ozu_main_window_form> form_;
    // Guards connections_ only.
    std::recursive_mutex connection_lock_;
    std::vector<tolvo::sigslot_connection> connections_;
    widget_image_area_qt* image_area_ = nullptr;
    std::unique_ptr<workflow_wizard_camera_stage_calibration_qt> workflow_wizard_camera_stage_calibration_;
    std::unique_ptr<workflow_wizard_cantilever_calibration_qt> workflow_wizard_cantilever_calibration_;
    std::unique_ptr<workflow_wizard_cantilever_calibration_expert_qt> workflow_wizard_cantilever_calibration_expert_;
    std::unique_ptr<workflow_wizard_spectroscopy_qt> workflow_wizard_spectroscopy_;
    std::unique_ptr<setup_experiment_qt> setup_experiment_;
    std::unique_ptr<kvoqt::ui::widget_message_box_qt> message_box_;
    QToolBar* tool_bar_ = nullptr;
    QAction* action_calibrate_stage_camera_ = nullptr;
    QAction* action_calibrate_cantilever_ = nullptr;
    QAction* action_measurement_ = nullptr;
    QAction* action_experiment_settings_ = nullptr;
    QAction* action_open_ = nullptr;
    QAction* action_show_log_ = nullptr;
    QAction* action_about_ = nullptr;
    QAction* action_exit_ = nullptr;
    std::unique_ptr<kvoqt::util::log_widget_qt> log_widget_;
    std::unique_ptr<widget_about_dlg_qt> about_dialog_;
    application::my_ozu_session& session_;
    // Cleared first thing in the destructor: neither a reposted task still
    // queued nor a signal of a widget being destroyed may touch the members
    // after that. Read and written on the GUI thread only.
    bool hookups_active_ = true;
    // The session stops (Exit, closing the window). GUI thread only.
    bool session_stopping_ = false;
};

}  // namespace kelvora::my_ozu::view
