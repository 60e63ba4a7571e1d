// The controller's default files: they lie in the working directory and put
// the controller into a known state for a new experiment; the parameter and
// chart files it had before are recorded and given back when a started
// session ends.
//
// The earlier files are recorded once per session: the scan-head flow of the
// main window loads the defaults a second time, and recording then would
// replace the operator's own files by the defaults, which would never be
// given back.

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/application_control_workflow.h"

namespace kelvora::my_ozu::application {

namespace {

namespace util = kvostd::util;

const char* const default_files_logger = "my_ozu_session";

std::filesystem::path default_file_in_working_directory(const char* name) {
    return std::filesystem::current_path() / name;
}

bool controller_file_exists(const std::filesystem::path& file) {
    std::error_code error;
    return !file.empty() && std::filesystem::exists(file, error);
}

void log_default_files_error(const std::string& text) {
    util::log(util::log_level::error, default_files_logger, text);
}

}  // namespace

void my_ozu_session::load_default_chart_file() {
    const std::filesystem::path file = default_file_in_working_directory("my_ozu_default.chart");
    if (!controller_file_exists(file)) {
        log_default_files_error("load_default_chart_file() no file: " + util::path_to_utf8(file.filename()));
        return;
    }
    auto& control = started_manager("load_default_chart_file").application_control();
    bool recorded;
    {
        std::lock_guard lock(state_mutex_);
        recorded = !old_chart_file_.empty();
    }
    if (!recorded) {
        const std::filesystem::path current = control.current_chart_arrangement_file();
        std::lock_guard lock(state_mutex_);
        if (old_chart_file_.empty()) old_chart_file_ = current;
    }
    control.load_chart_arrangement(file);
}

void my_ozu_session::load_default_parameter_file() {
    const std::filesystem::path file =
        default_file_in_working_directory(current_hardware_setup() == session_properties::hardware_setup::motor_stage
                                              ? "my_ozu_default_ovo.par"
                                              : "my_ozu_default_umv.par");
    if (!controller_file_exists(file)) {
        log_default_files_error("Could not load parameter file: " + util::path_to_utf8(file.filename()));
        return;
    }
    auto& control = started_manager("load_default_parameter_file").application_control();
    bool recorded;
    {
        std::lock_guard lock(state_mutex_);
        recorded = !old_parameter_file_.empty();
    }
    if (!recorded) {
        const std::filesystem::path current = control.current_parameter_file();
        std::lock_guard lock(state_mutex_);
        if (old_parameter_file_.empty()) old_parameter_file_ = current;
    }
    control.load_parameter(file);
}

void my_ozu_session::load_default_stage_file() {
    const std::filesystem::path file =
        default_file_in_working_directory(current_hardware_setup() == session_properties::hardware_setup::motor_stage
                                              ? "my_ozu_default_ovo.stagex"
                                              : "my_ozu_default_umv.stagex");
    if (!controller_file_exists(file)) {
        log_default_files_error("Could not load stage file: " + util::path_to_utf8(file.filename()));
        return;
    }
    auto& control = started_manager("load_default_stage_file").application_control();
    try {
        control.load_stage_configuration(file);
    } catch (...) {
        log_default_files_error("Could not create a stage instance");
    }
}

void my_ozu_session::load_hed_calibration(const std::filesystem::path& file) {
    if (!controller_file_exists(file)) {
        log_default_files_error("Could not load hed calibration file: " + util::path_to_utf8(file));
        return;
    }
    started_manager("load_hed_calibration").application_control().load_calibration(file);
}

void my_ozu_session::set_last_hed_file(const std::filesystem::path& file) {
    app_->set_last_hed_file(util::utf8_to_wide(util::path_to_utf8(file)));
}

void my_ozu_session::connect_controller() {
    // Before a start job there is no connection to restart; the next start
    // job connects.
    if (workflow_manager_) workflow_manager_->application_control().reconnect_controller();
}

void my_ozu_session::restore_old_par_file() {
    std::filesystem::path file;
    {
        std::lock_guard lock(state_mutex_);
        file = old_parameter_file_;
    }
    if (!controller_file_exists(file)) {
        log_default_files_error("restore_old_par_file() no file: " + util::path_to_utf8(file));
        return;
    }
    started_manager("restore_old_par_file").application_control().load_parameter(file);
}

void my_ozu_session::restore_old_chart_file() {
    std::filesystem::path file;
    {
        std::lock_guard lock(state_mutex_);
        file = old_chart_file_;
    }
    if (!controller_file_exists(file)) {
        log_default_files_error("restore_old_chart_file() no file: " + util::path_to_utf8(file));
        return;
    }
    started_manager("restore_old_chart_file").application_control().load_chart_arrangement(file);
}

// No earlier stage file is ever recorded: the controller has no query for
// its current one. Kept so that one recorded later is given back as well.
void my_ozu_session::restore_old_stage_file() {
    std::filesystem::path file;
    {
        std::lock_guard lock(state_mutex_);
        file = old_stage_file_;
    }
    if (!controller_file_exists(file)) {
        log_default_files_error("restore_old_stage_file() no file: " + util::path_to_utf8(file));
        return;
    }
    started_manager("restore_old_stage_file").application_control().load_stage_configuration(file);
}

}  // namespace kelvora::my_ozu::application
