// The session's start job and the readiness of the instrument.
//
// The job runs on a thread of std::async and reports through the start state
// and the two exception slots only; it writes the slots before its last
// exchange of the state, which the launcher polls. The launcher's choices
// are read from their properties at each use, under their own mutexes, as
// the launcher may still write them.

#include <boost/current_function.hpp>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/io/no_spec_kvd_files_error.h"
#include "kvostd/stage/external_z_axis_npoint.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/application_control_workflow.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_view_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"

namespace kelvora::my_ozu::application {

namespace {

namespace util = kvostd::util;
using hardware_setup = session_properties::hardware_setup;
using setup_meta_state = kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;

const char* const start_logger = "my_ozu_session";

std::wstring start_job_wide_path(const std::filesystem::path& path) {
    return util::utf8_to_wide(util::path_to_utf8(path));
}

// The camera is tested for being set before is_ready() is asked, so an empty one counts as not
// ready.
bool start_job_camera_ready(const kvostd::camera::camera_device& camera) {
    return camera && camera.is_ready();
}

}  // namespace

void my_ozu_session::start(bool flag) { start_my_ozu(flag); }

void my_ozu_session::start_my_ozu(bool start_anyway) {
    util::log(util::log_level::info, start_logger, BOOST_CURRENT_FUNCTION);
    // One job at a time: the slots and the manager belong to the running one.
    if (start_future_.valid()) start_future_.wait();
    // Set only after the wait: the earlier job ends by writing 0 or 2 here, which would otherwise
    // overwrite the 1 of the new start. The slots are cleared at this point for the same reason,
    // before the new job can write them.
    start_state_.exchange(1);
    start_exception_ = nullptr;
    import_exception_ = nullptr;
    start_future_ = std::async(std::launch::async | std::launch::deferred,
                               [this, start_anyway] { return run_start_job(start_anyway); });
}

// Returns true together with state 2, and false together with state 0. State 0 with both exception
// slots empty means the hardware was not ready; otherwise the slot that is set tells whether the
// import found nothing usable or something else threw.
bool my_ozu_session::run_start_job(bool start_anyway) {
    try {
        connections_.clear();
        // The launcher's choices are stored before anything is connected or checked, so they are
        // remembered even if this start fails later.
        app_->set_last_user_mode_type(setup_properties_.user_mode_type_.get_value());
        app_->set_last_hardware_setup(current_hardware_setup());
        install_new_workflow_manager();
        // Taken after the install, since a reference from before it would point into the destroyed
        // manager.
        my_ozu_workflow_manager& manager = *workflow_manager_;

        if (current_instantiation_type() == create_new) manager.main_workflow().connect_controller();
        manager.application_control().shutdown_video();
        if (current_instantiation_type() == create_new) {
            auto& camera_view = manager.camera_view();
            camera_view.init(start_job_wide_path(app_->data_folder()));
            for (const std::string& text : camera_view.lens_file_messages()) hold_start_up_message(text);
            auto& z_axis = manager.lens_stage_correlation().properties().stage_has_z_axis;
            // Any other setup leaves the z axis property as the new manager created it.
            if (current_hardware_setup() == hardware_setup::motor_stage)
                z_axis.set_value(true, true);
            else if (is_inverted_microscope())
                z_axis.set_value(false, true);
            load_default_stage_file();
        }

        // Only a new experiment can be turned away here; for loading and importing the check
        // returns true once a manager exists. No experiment has been created or loaded yet at this
        // point, and no workflow signal is connected.
        if (!is_hardware_ready(current_instantiation_type() == create_new ? start_anyway : true)) {
            start_state_.exchange(0);
            return false;
        }
        {
            // Copied before the switch below creates or loads an experiment, so it keeps the
            // storage path that was current when this start began.
            std::lock_guard lock(state_mutex_);
            previous_data_storage_path_ = data_storage_path_;
        }

        setup_meta_state meta = setup_meta_state::editable;
        switch (current_instantiation_type()) {
            case create_new:
                create_new_experiment();
                manager.application_control().auto_capture(true);
                break;
            case load_existing:
                manager.main_workflow().enter_offline_analysis();
                load_existing_session();
                manager.application_control().auto_capture(true);
                meta = setup_meta_state::read_only;
                break;
            case import_measurements:
                manager.main_workflow().enter_offline_analysis();
                // Either saves the new experiment or throws, so the load after it runs only on a
                // saved one. An empty path list is saved too. If two of three files are skipped,
                // the third is still imported and import_exception_ holds the error of the last
                // skipped file.
                import_spec_data();
                load_existing_session();
                manager.application_control().auto_capture(true);
                meta = setup_meta_state::read_only;
                break;
        }
        // Set before the signals are connected, because their slots read this state: with
        // read_only, a changed grid list or picture is not stored.
        manager.automated_spectroscopy_setup().meta_state(meta);
        std::filesystem::path folder;
        {
            std::lock_guard lock(state_mutex_);
            folder = experiment_folder_;
        }
        // Reached only when the switch did not throw, so a failed start does not replace the
        // remembered last session.
        app_->set_last_session(start_job_wide_path(folder));
        // Connected only now, so grid list or picture changes signalled while the experiment was
        // being created or loaded trigger no save from here.
        connect_workflow_signals();

        if (current_instantiation_type() == create_new) {
            load_default_parameter_file();
            load_default_chart_file();
            manager.automated_spec().external_z_axis_npoint().init(app_->data_folder() / "external_z_axis_npoint");
        }
        // A partly successful import still reaches state 2 with the skipped file's error in the
        // slot; starting anyway drops that error. An import without a single usable file throws
        // instead and never gets here, so it is reported even then.
        if (start_anyway) import_exception_ = nullptr;
        start_state_.exchange(2);
        return true;
    } catch (const kvostd::io::no_spec_kvd_files_error& error) {
        util::log(util::log_level::warning, start_logger, "No compliant kvd files found");
        // Replaces the error of the last skipped file, which import_spec_data had put in the same
        // slot. start_exception_ stays empty.
        import_exception_ = std::make_exception_ptr(error);
    } catch (...) {
        start_exception_ = std::current_exception();
    }
    start_state_.exchange(0);
    return false;
}

// Keeps a text for send_start_up_messages, and drops it if the same text is already waiting. Once
// sent, the same text can be held again.
void my_ozu_session::hold_start_up_message(const std::string& text) {
    std::lock_guard lock(state_mutex_);
    if (std::find(start_up_messages_.begin(), start_up_messages_.end(), text) == start_up_messages_.end())
        start_up_messages_.push_back(text);
}

void my_ozu_session::send_start_up_messages() {
    std::vector<std::string> texts;
    {
        std::lock_guard lock(state_mutex_);
        // The swap empties the held list under the lock, so a text added during the sending waits
        // for the next call and none goes out twice.
        texts.swap(start_up_messages_);
    }
    // Sent outside the lock: the channel's slots may ask the session.
    for (std::string& text : texts)
        kvostd::app_framework::send_message(kvostd::app_framework::app_messages::instance(),
                                            kvostd::app_framework::message_base<0>{std::move(text), {}});
}

void my_ozu_session::install_new_workflow_manager() {
    // Built before the exchange: if the constructor throws, workflow_manager_ still holds the
    // earlier manager.
    auto fresh = std::make_unique<my_ozu_workflow_manager>();
    // The earlier manager goes only once the new one is in place, and after
    // the connections into its workflows were dropped.
    std::unique_ptr<my_ozu_workflow_manager> earlier = std::exchange(workflow_manager_, std::move(fresh));
    earlier.reset();
}

// `relaxed` does not enter the answer: a start anyway is checked like any
// other start, and the head cameras, which would not change the answer
// either, are not asked.
bool my_ozu_session::is_hardware_ready(bool /*relaxed*/) {
    if (!workflow_manager_) return false;
    my_ozu_workflow_manager& manager = *workflow_manager_;
    // Stays false for a setup that is neither of the two below, and a new experiment is then
    // refused.
    bool camera_ready = false;
    const hardware_setup::type setup = current_hardware_setup();
    if (setup == hardware_setup::motor_stage)
        camera_ready = is_overview_camera_connected();
    else if (is_inverted_microscope())
        camera_ready = is_microscope_camera_connected();
    // Loaded and imported experiments need no instrument, so the camera result counts only for a
    // new one. There, controller, stage and camera must all be present: a connected controller and
    // stage with an unready camera still give false.
    if (current_instantiation_type() != create_new) return true;
    auto& control = manager.application_control();
    return control.controller_available() && control.has_stage_instance() && camera_ready;
}

// Like the three queries below, answers false until a first start has installed a manager.
bool my_ozu_session::is_controller_connected() {
    return workflow_manager_ && workflow_manager_->application_control().controller_available();
}

bool my_ozu_session::is_stage_connected() {
    return workflow_manager_ && workflow_manager_->application_control().has_stage_instance();
}

bool my_ozu_session::is_overview_camera_connected() {
    if (!workflow_manager_) return false;
    auto& camera_view = workflow_manager_->camera_view();
    // The camera is fetched only once the camera view is initialized; the order of the two
    // operands matters.
    return camera_view.initialized() && start_job_camera_ready(camera_view.first_module_camera());
}

bool my_ozu_session::is_microscope_camera_connected() {
    if (!workflow_manager_) return false;
    auto& camera_view = workflow_manager_->camera_view();
    return camera_view.initialized() && start_job_camera_ready(camera_view.second_module_camera());
}

bool my_ozu_session::is_inverted_microscope() const {
    return current_hardware_setup() == hardware_setup::inverted_microscope;
}

session_properties::hardware_setup::type my_ozu_session::current_hardware_setup() const {
    return setup_properties_.hardware_setup_type_.get_value();
}

}  // namespace kelvora::my_ozu::application
