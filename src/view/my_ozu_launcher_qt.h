#pragma once

// The program's first window: the operator chooses how the session starts
// (create a new experiment, load an existing one, or import measurement
// files for offline analysis), fills in name, experiment folder, import
// files, user mode and hardware set-up, and reads the session's validation
// message. Every input is bound both ways to the session's setup
// properties; the launcher keeps no copy of its own, and the session's
// validators alone decide what is valid.
//
// While another copy of the program runs, only loading and importing are
// offered: both start the session for offline analysis, away from the
// instrument the other copy drives.
//
// Start runs the session's start job while the launcher keeps handling
// events, then shows one outcome: an experiment that cannot be read (which
// file and why, with the form as it was), another start error (the form
// comes back and the error goes to the application's default exception
// handler), files that could not be imported, the instrument parts that are
// missing (readiness report, with Retry), or the main window, which the
// launcher owns while it hides itself.
//
// GUI thread only. Session properties may change on the start job's thread;
// those changes reach the widgets through the GUI-thread hand-off and are
// dropped once the launcher is gone. Closing the launcher ends the program.

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/my_ozu_session.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::my_ozu::view {

class my_ozu_main_window_qt;

class my_ozu_launcher_qt : public QWidget {
    Q_OBJECT

public:
    // What a file choice asks for; the directory only when one is set.
    struct file_request {
        QString caption;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QString name_filter;
        std::optional<QString> directory;
    };
    // The chosen entries, or nothing when the operator cancels.
    using file_chooser = std::function<std::optional<QStringList>(QWidget* parent, const file_request& request)>;
    // Running copies of the program, this one included.
    using instance_counter = std::function<std::uint64_t()>;

    // The session outlives the launcher.
    explicit my_ozu_launcher_qt(application::my_ozu_session* session, QWidget* parent = nullptr);
    ~my_ozu_launcher_qt() override;

    my_ozu_launcher_qt(const my_ozu_launcher_qt&) = delete;
    my_ozu_launcher_qt& operator=(const my_ozu_launcher_qt&) = delete;

    // Shows the text (UTF-8, as written, never as markup) with the warning
    // icon; an empty text hides both.
    void set_status_text(const std::string& text);
    // Hides the mode buttons and disables the inputs while a start runs.
    void set_busy(bool busy);

    // The inputs each mode enables or disables; nothing is hidden.
    // The name, import-file and hardware set-up inputs with their labels.
    void enable_mode_inputs(bool name, bool import_files, bool hardware_setup);
    void show_create_new_inputs();
    void show_load_existing_inputs();
    void show_import_inputs();

    void on_create_new_toggled(bool checked);
    void on_load_existing_toggled(bool checked);
    void on_import_measurements_toggled(bool checked);

    void check_other_instances();
    void choose_import_files();
    void choose_experiment_home();
    void show_import_paths(const std::vector<std::filesystem::path>& paths);

    // The start as a restart of the application begins it, without waiting
    // for Start.
    void begin_start_up();
    // Busy form, then the start; returns once the start job has ended and
    // its outcome is shown.
    void start_up(bool start_anyway);
    // Starts the session, handles events until its job has ended and shows
    // the outcome. Errors never leave it: they are handed to the
    // application's default exception handler after the form came back.
    void wait_for_session_start(bool start_anyway);
    // The form as before the start, the mode chosen again.
    void handle_start_failure();
    // Failed files with Start Anyway when some files were imported, else
    // that no file was usable, with Start.
    void show_import_errors();
    // Which file of the experiment could not be read and why, with Start;
    // the mode and the inputs stay as the operator chose them.
    void show_unreadable_experiment(const std::string& message);
    // One line per missing part of the instrument, with Retry.
    void show_hardware_status();

    // The window of the last successful start; null before one.
    my_ozu_main_window_qt* main_window() const { return main_window_.get(); }

    // Each returns the function replaced; an empty one restores the default
    // (a modal QFileDialog, or the count of processes of this executable).
    static file_chooser set_import_files_chooser(file_chooser chooser);
    static file_chooser set_experiment_home_chooser(file_chooser chooser);
    static instance_counter set_instance_counter(instance_counter counter);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Draws the style-sheet background, and with it the window's frame line.
    void paintEvent(QPaintEvent* event) override;

private:
    struct form;

    void connect_session();
    void connect_buttons();
    void retry_start_up();
    void start_up_anyway();
    void show_busy_bar();
    void hide_progress_message();
    void open_main_window();
    void select_instantiation_type(application::my_ozu_session::instantiation_type type);
    void set_start_enabled(bool enabled);

    std::unique_ptr<form> form_;
    std::unique_ptr<my_ozu_main_window_qt> main_window_;
    application::my_ozu_session* session_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::my_ozu::view
