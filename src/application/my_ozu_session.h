#pragma once

// The program's session: what the launcher edits before an experiment is
// open, and, once a start job has run, the owner of the workflow manager and
// the experiment.
//
// The launcher's inputs are scientific properties in `setup_properties_`.
// Their validators never change a value: they run the checks, which write
// the verdict to `inputs_valid_` and the reason to `validation_message_`
// (both with notification, so the launcher's slots run inside the set), and
// the chains make those two describe the first failing check or the last
// passing one. Each check reads the instantiation type itself, and a chain
// copies the other properties' values one at a time under their own mutexes,
// never holding two, so the launcher and the start job may set properties
// from different threads.
//
// Members are declared in the order they must be destroyed in reverse:
// the connections to workflow signals go before the manager that owns those
// workflows, and the start job's future (which waits for a running job)
// before the worker and the manager the job uses.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/my_ozu_experiment.h"
#include "application/session_properties.h"
#include "kvostd/app_framework/app.h"
#include "kvostd/app_framework/app_session.h"
#include "kvostd/mt/active_thread_object.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/sci_property_base.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::my_ozu::application {

class my_ozu_workflow_manager;

class my_ozu_session : public kvostd::app_framework::app_session {
public:
    enum instantiation_type : std::int32_t { create_new = 0, load_existing = 1, import_measurements = 2 };

    // True when a folder does not lie on a local drive: experiment folders
    // there are refused.
    using drive_classifier = std::function<bool(const std::filesystem::path&)>;

    template <class T>
    using property = kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<T>>;

    struct setup_properties {
        property<instantiation_type> instantiation_type_{create_new};
        property<std::string> experiment_name_{"New Experiment"};
        property<std::filesystem::path> save_path_;
        property<std::vector<std::filesystem::path>> import_paths_;
        property<session_properties::user_mode::type> user_mode_type_{session_properties::user_mode::basic};
        property<session_properties::hardware_setup::type> hardware_setup_type_{
            session_properties::hardware_setup::motor_stage};
        // Outputs: written by the checks only.
        property<bool> inputs_valid_{false};
        property<std::string> validation_message_;
    };

    // Runs on the GUI thread; the application object outlives the session.
    // The folders are classified by util::filesystem::is_not_local_drive.
    explicit my_ozu_session(kvostd::app_framework::app& application);
    my_ozu_session(kvostd::app_framework::app& application, drive_classifier is_not_local_drive);
    ~my_ozu_session() override;

    // Runs start_my_ozu.
    void start(bool flag) override;
    bool is_starting() override { return start_state_.load() == 1; }
    bool is_started() override { return start_state_.load() == 2; }
    // Saves the experiment, shuts the camera view down (writing the lens
    // files), writes the settings and the stored calibrations, drops the
    // connections to workflow signals and ends the application's event
    // loop. Every step runs; the saves that failed are logged and told to
    // the operator in one message, each with its reason.
    void stop() override;
    // Writes the measurements and the session file; the session file keeps
    // listing the measurements that the load left out.
    void save() override;
    // Reads the session file of the experiment folder and the measurements
    // it lists. A measurement that cannot be read (its folder or a file
    // missing, a file that does not parse) is left out, with an error line,
    // and the operator is told once which ones were, by a held start-up
    // message; its files are left as they are. Throws
    // unreadable_experiment_error (unreadable_experiment.h), naming the file
    // and the reason, when the session file cannot be read, or when none of
    // the measurements loaded and one of them did not parse.
    void do_from_file() override;

    // The experiment. The experiment, its folders and the data storage path
    // are guarded by one mutex held only while they are read or changed,
    // never across a signal, a workflow or controller call, or a file write:
    // workflow threads call save() while the GUI thread switches.
    void create_new_experiment();
    void create_measurement(const std::string& name);
    // Throws unreadable_experiment_error when save_path_ holds no session
    // file, and what do_from_file throws.
    void load_existing_session();
    void load_measurement(const std::string& name);
    std::vector<std::string> measurement_names() const;
    std::string current_measurement_name() const;
    bool current_measurement_has_data() const;
    std::string experiment_name() const;
    // Creates that one folder (not its parents) when missing and makes it
    // the controller's storage folder; an empty path is handed on as well.
    void data_storage_path(const std::filesystem::path& path);
    std::filesystem::path data_storage_path() const;
    std::shared_ptr<kvostd::util::experiment_image> load_experiment_picture_from_file() const;
    // Writes the workflow's picture into the current measurement's folder;
    // a picture this session wrote there, or read from there, is not
    // written again while its files are there. Throws what the picture's
    // save throws.
    void save_experiment_picture_to_file();
    std::filesystem::path application_data_folder() const { return app_->data_folder(); }
    session_properties::user_mode::type user_mode() const { return setup_properties_.user_mode_type_.get_value(); }
    // Posts the reading of a measured grid's recorded curves to the worker.
    void post_load_selected_grid(std::uint64_t index);
    // Entry writers elsewhere take this lock too, so a save never writes a
    // half-changed entry.
    std::unique_lock<std::mutex> lock_for_save() const { return std::unique_lock<std::mutex>(save_mutex_); }

    // Results recording and import of kvd files.
    // Builds a new experiment whose measurement "default" holds one measured
    // entry per file of import_paths_ that describes a spectroscopy map;
    // the others are skipped and listed. Throws
    // kvostd::io::no_spec_kvd_files_error when files were given and none
    // could be imported.
    void import_spec_data();
    std::vector<std::filesystem::path> failed_import_files() const;
    // Once per start job, after the experiment exists: keeps the experiment
    // on disk in step with the workflows. The slots run on the emitting
    // workflow's thread.
    void connect_workflow_signals();
    // The name alone of the newest ".kvd" file directly in the folder; empty
    // when there is none.
    static std::filesystem::path get_latest_spec_kvd_file_from_folder(const std::filesystem::path& folder);

    // Starting. start_my_ozu returns at once; its job builds a new workflow
    // manager, prepares the controller and the cameras, checks readiness and
    // creates, loads or imports the experiment. Read the exception slots only
    // after is_starting() turned false: the job writes them before its last
    // change of the start state. A running job is waited for by the next
    // start and by the destructor. The readiness queries are false while no
    // start job has built a manager.
    void start_my_ozu(bool start_anyway);
    bool is_hardware_ready(bool relaxed);
    bool is_controller_connected();
    bool is_stage_connected();
    bool is_overview_camera_connected();
    bool is_microscope_camera_connected();
    bool is_inverted_microscope() const;

    // The controller's default files in the working directory, chosen by the
    // hardware set-up. A missing file is logged and skipped; a file the
    // controller refuses throws. The controller's own parameter and chart
    // files are recorded at the first default load of the session only, so
    // that later loads cannot replace them by the defaults, and are loaded
    // again by the restores when a started session ends. These need a
    // workflow manager (std::logic_error before the first start job), except
    // connect_controller, which leaves connecting to the next start then.
    void load_default_chart_file();
    void load_default_parameter_file();
    void load_default_stage_file();
    void load_hed_calibration(const std::filesystem::path& file);
    void set_last_hed_file(const std::filesystem::path& file);
    void connect_controller();
    void restore_old_par_file();
    void restore_old_chart_file();
    void restore_old_stage_file();

    // Messages for the operator that start jobs raised while no window
    // listened (a lens file that could not be read, measurements an opened
    // experiment was left without) are held until a main window listens: it
    // calls send_start_up_messages, which sends each once on the
    // application's error channel. A text already held is not held again,
    // so a start repeated after a failed one adds no second copy.
    void send_start_up_messages();

    std::exception_ptr start_exception() const { return start_exception_; }
    std::exception_ptr import_exception() const { return import_exception_; }
    // Null until a start job has built one.
    my_ozu_workflow_manager* workflow_manager() const { return workflow_manager_.get(); }

    // A slot connected while its signal emits is first called by the next
    // emission.
    tolvo::sigslot_connection connect_measurements_changed(std::function<void()> slot);
    tolvo::sigslot_connection connect_current_measurement_changed(std::function<void(const std::string&)> slot);
    tolvo::sigslot_connection connect_measurement_loaded(std::function<void()> slot);

    // The checks behind the validators: each writes the verdict and its
    // message to the output properties and returns the verdict.
    bool validate_experiment_name(const std::string& name);
    bool validate_experiment_path(const std::filesystem::path& path);
    bool validate_import_paths(const std::vector<std::filesystem::path>& paths);

    setup_properties setup_properties_;

private:
    friend struct my_ozu_session_test_access;
    friend struct my_ozu_session_start_test_access;

    void on_instantiation_type_changed(instantiation_type type);
    // An empty experiment in the folder: nothing of the one before (its
    // measurements, the names a load left out, its picture) reaches the
    // next one's files. Under state_mutex_.
    void begin_experiment(const std::filesystem::path& folder);
    instantiation_type current_instantiation_type() const;
    // One step of giving the controller back what a started session changed:
    // a failure is logged and the next step runs, since the destructor must
    // not throw.
    static void run_destructor_step(const char* step, const std::function<void()>& body) noexcept;
    void load_selected_grid(std::uint64_t index);
    // save_experiment_picture_to_file for a new picture of the workflow: a
    // failure is logged and told to the operator, then thrown on, so that
    // whoever took the picture drops it and puts back the previous one.
    void store_experiment_picture();
    // The manager, or std::logic_error naming the operation when no start
    // job has built one yet.
    my_ozu_workflow_manager& started_manager(const char* operation) const;
    std::shared_ptr<my_ozu_measurement> current_measurement() const;
    // The two result files of a grid; with `record_kvd_file` also the
    // newest kvd file as the grid's measurement file.
    void write_grid_results(std::uint64_t index, bool record_kvd_file);
    bool run_start_job(bool start_anyway);
    void hold_start_up_message(const std::string& text);
    void install_new_workflow_manager();
    session_properties::hardware_setup::type current_hardware_setup() const;

    mutable std::mutex state_mutex_;
    mutable std::mutex save_mutex_;

    kvostd::app_framework::app* app_;
    my_ozu_experiment experiment_;
    // Kept from the session file so that saving a loaded experiment does not
    // drop it.
    std::optional<std::string> overview_lens_config_name_;
    std::filesystem::path experiment_folder_;
    std::filesystem::path data_storage_path_;
    std::filesystem::path previous_data_storage_path_;
    std::filesystem::path old_parameter_file_;
    std::filesystem::path old_chart_file_;
    std::filesystem::path old_stage_file_;
    std::vector<std::filesystem::path> failed_import_files_;
    // The picture a measurement folder holds as this session last wrote or
    // read it there.
    struct stored_picture {
        std::filesystem::path folder;
        std::shared_ptr<kvostd::util::experiment_image> picture;
    };
    stored_picture stored_picture_;
    // Under state_mutex_.
    std::vector<std::string> start_up_messages_;
    // The measurements of the session file that the last load left out.
    // Under state_mutex_.
    std::set<std::string> unread_measurement_names_;
    std::unique_ptr<my_ozu_workflow_manager> workflow_manager_;
    tolvo::sigslot_unorderedslots::signal<void()> measurements_changed_;
    tolvo::sigslot_unorderedslots::signal<void(const std::string&)> current_measurement_changed_;
    tolvo::sigslot_unorderedslots::signal<void()> measurement_loaded_;
    kvostd::mt::active_thread_object worker_;
    // 0 not started or the last start failed, 1 a start job runs, 2 the last
    // start job succeeded.
    std::atomic<std::int32_t> start_state_{0};
    std::future<bool> start_future_;
    tolvo::sigslot_scoped_connections connections_;
    std::exception_ptr start_exception_;
    std::exception_ptr import_exception_;

    drive_classifier is_not_local_drive_;
};

}  // namespace kelvora::my_ozu::application
