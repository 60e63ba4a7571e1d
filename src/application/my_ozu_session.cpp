#include "application/my_ozu_session.h"

#include <functional>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "application/build_identification.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/filesystem.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/application_control_workflow.h"
#include "kvostd/workflow/camera_view_workflow.h"

namespace kelvora::my_ozu::application {

namespace {

namespace util = kvostd::util;

const char* const session_logger = "my_ozu_session";
const char* const session_worker_logger = "my_ozu_session::ato";

std::filesystem::path session_folder_from_settings(kvostd::app_framework::app& application) {
    return util::utf8_to_path(util::wide_to_utf8(application.last_session()));
}

}  // namespace

my_ozu_session::my_ozu_session(kvostd::app_framework::app& application)
    : my_ozu_session(application, &util::filesystem::is_not_local_drive) {}

my_ozu_session::my_ozu_session(kvostd::app_framework::app& application, drive_classifier is_not_local_drive)
    : app_(&application),
      experiment_folder_(session_folder_from_settings(application)),
      worker_("my_ozu_session_ato",
              [](std::exception_ptr failure) {
                  util::log(util::log_level::error, session_worker_logger,
                            "Exception: " + util::exception_report(failure));
              }),
      is_not_local_drive_(std::move(is_not_local_drive)) {
    util::log(util::log_level::info, session_logger, "Starting");
    util::log(util::log_level::info, session_logger, "Version: " + version());
    util::log(util::log_level::info, session_logger, "Git-Branch: " + git_branch());
    util::log(util::log_level::info, session_logger, "Git-Commit: " + git_commit());

    setup_properties_.save_path_.set_value(experiment_folder_, true);
    setup_properties_.user_mode_type_.set_value(
        static_cast<session_properties::user_mode::type>(application.last_user_mode_type()), true);
    setup_properties_.hardware_setup_type_.set_value(
        static_cast<session_properties::hardware_setup::type>(application.last_hardware_setup()), true);

    // The largest key, placed behind its equals: every slot connected before,
    // and every slot of a smaller key, sees the type change before the name
    // and the import list follow it.
    setup_properties_.instantiation_type_.value_changed().add_slot(
        [this](instantiation_type type) { on_instantiation_type_changed(type); },
        std::numeric_limits<std::int64_t>::max(), true);

    // Each installation runs its validator once on the value held.
    setup_properties_.experiment_name_.set_validator([this](std::string name) {
        if (validate_experiment_name(name)) validate_experiment_path(setup_properties_.save_path_.get_value());
        return name;
    });
    setup_properties_.save_path_.set_validator([this](std::filesystem::path path) {
        if (validate_experiment_path(path) &&
            validate_experiment_name(setup_properties_.experiment_name_.get_value()) &&
            current_instantiation_type() == import_measurements)
            validate_import_paths(setup_properties_.import_paths_.get_value());
        return path;
    });
    setup_properties_.import_paths_.set_validator([this](std::vector<std::filesystem::path> paths) {
        if (validate_experiment_name(setup_properties_.experiment_name_.get_value()) && validate_import_paths(paths))
            validate_experiment_path(setup_properties_.save_path_.get_value());
        return paths;
    });
}

my_ozu_session::~my_ozu_session() {
    util::log(util::log_level::info, session_logger, "Stopping");
    // A running start job writes into members declared after its future, and
    // those go first: it must have ended before anything is destroyed. A job
    // that ends now in state 2 has changed the controller's files as well.
    if (start_future_.valid()) start_future_.wait();
    if (start_state_.load() == 2) {
        run_destructor_step("start_video()", [this] { workflow_manager_->application_control().start_video(); });
        run_destructor_step("data_storage_path()", [this] {
            std::filesystem::path previous;
            {
                std::lock_guard lock(state_mutex_);
                previous = previous_data_storage_path_;
            }
            data_storage_path(previous);
        });
        run_destructor_step("restore_old_par_file()", [this] { restore_old_par_file(); });
        run_destructor_step("restore_old_chart_file()", [this] { restore_old_chart_file(); });
        run_destructor_step("restore_old_stage_file()", [this] { restore_old_stage_file(); });
    }
    // The members then go in reverse declaration order: the connections
    // before the manager whose workflows they point into, the future before
    // the worker and the manager.
}

void my_ozu_session::stop() {
    // A save that fails (a full disk) must not keep the program open: each
    // step runs, each file that could not be written is logged once, the
    // operator is told once, and the program ends.
    std::vector<std::string> failures;
    auto attempt = [&failures](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            failures.emplace_back(e.what());
        } catch (...) {
            failures.push_back(util::exception_report());
        }
    };
    attempt([this] { save(); });
    // Only a start job makes a manager, and with it the camera view; before
    // that there is no camera to shut down.
    if (workflow_manager_) attempt([this] { workflow_manager_->camera_view().shutdown(); });
    // The settings and the stored calibrations ("application.xml") are
    // written now, while a failure can still be shown; when their owners go
    // at the program's end they find nothing changed to write.
    if (workflow_manager_) attempt([this] { workflow_manager_->store_coordinates(); });
    attempt([this] { app_->save_settings(); });
    connections_.clear();
    if (!failures.empty()) {
        std::string text = "Not everything could be saved at exit:";
        for (const std::string& failure : failures) {
            util::log(util::log_level::error, session_logger, "stop() " + failure);
            text += "\n" + failure;
        }
        kvostd::app_framework::send_message(kvostd::app_framework::app_messages::instance(),
                                            kvostd::app_framework::message_base<0>{std::move(text), {}});
    }
    app_->quit();
}

tolvo::sigslot_connection my_ozu_session::connect_measurements_changed(std::function<void()> slot) {
    return measurements_changed_.connect(std::move(slot));
}

tolvo::sigslot_connection my_ozu_session::connect_current_measurement_changed(
    std::function<void(const std::string&)> slot) {
    return current_measurement_changed_.connect(std::move(slot));
}

tolvo::sigslot_connection my_ozu_session::connect_measurement_loaded(std::function<void()> slot) {
    return measurement_loaded_.connect(std::move(slot));
}

my_ozu_session::instantiation_type my_ozu_session::current_instantiation_type() const {
    return setup_properties_.instantiation_type_.get_value();
}

void my_ozu_session::on_instantiation_type_changed(instantiation_type type) {
    switch (type) {
        case create_new:
            setup_properties_.experiment_name_.set_value("New Experiment", true);
            break;
        case load_existing:
            setup_properties_.experiment_name_.set_value("", true);
            break;
        case import_measurements:
            setup_properties_.experiment_name_.set_value("New Import", true);
            setup_properties_.import_paths_.set_value({}, true);
            break;
    }
}

bool my_ozu_session::validate_experiment_name(const std::string& name) {
    const instantiation_type type = current_instantiation_type();
    const bool valid = !(name.empty() && (type == create_new || type == import_measurements));
    setup_properties_.inputs_valid_.set_value(valid, true);
    setup_properties_.validation_message_.set_value(valid ? "" : "Empty Experiment Name", true);
    return valid;
}

bool my_ozu_session::validate_experiment_path(const std::filesystem::path& path) {
    const instantiation_type type = current_instantiation_type();
    const bool makes_new = type == create_new || type == import_measurements;
    std::string message;
    std::error_code error;
    if (is_not_local_drive_(path))
        message = "Network path is not supported";
    else if (makes_new && session_properties::session_file_exists(path))
        message = "Existing Experiment Found";
    else if (makes_new && !std::filesystem::exists(path, error))
        message = path.empty() ? "Empty Experiment Path" : "Invalid Experiment Path";
    else if (type == load_existing && !session_properties::session_file_exists(path))
        message = "No Existing Experiment Found";
    const bool valid = message.empty();
    setup_properties_.inputs_valid_.set_value(valid, true);
    setup_properties_.validation_message_.set_value(message, true);
    return valid;
}

bool my_ozu_session::validate_import_paths(const std::vector<std::filesystem::path>& paths) {
    const bool valid = current_instantiation_type() == import_measurements && !paths.empty();
    setup_properties_.inputs_valid_.set_value(valid, true);
    setup_properties_.validation_message_.set_value(valid ? "" : "Invalid Import Path(s)", true);
    return valid;
}

void my_ozu_session::run_destructor_step(const char* step, const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (...) {
        util::log(util::log_level::error, session_logger, std::string(step) + " failed: " + util::exception_report());
    }
}

}  // namespace kelvora::my_ozu::application
