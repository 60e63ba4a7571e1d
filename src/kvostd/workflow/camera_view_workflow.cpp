/*
 * Starts the camera core with the lens records read from two XML files, hands out the cameras, the
 * illumination and a laser switch, and writes the lens records back. init() comes first: it reads
 * the files, starts the core and fetches the three camera modules that the camera getters look
 * into. A file that can't be read never makes init() fail by itself; default records take its
 * place, and a message and a log entry tell what became of it. save(), stop() and shutdown() act
 * only while the core is started, and the two that end it differ in what a failed save does.
 */
#include "kvostd/workflow/camera_view_workflow.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kvostd/camera/cameras_user_config.h"
#include "kvostd/camera/lens_config_files.h"
#include "kvostd/core/camera_core.h"
#include "kvostd/core/camera_lens_configuration.h"
#include "kvostd/core/illumination_core.h"
#include "kvostd/core/scan_head_core.h"
#include "kvostd/illumination/device.h"
#include "kvostd/util/keep_backup_copy.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvostd::workflow {

namespace {

const char* const camera_view_logger = "camera_view_workflow";
const char* const lens_file_name = "camera_lens_configurations.xml";
const char* const selection_file_name = "user_camera_lens_stage_settings.xml";

// A path built from a wide string would follow the process locale.
std::filesystem::path folder_path(const std::wstring& folder) {
    return util::utf8_to_path(util::wide_to_utf8(folder));
}

void create_missing_parent(const std::filesystem::path& file) {
    if (std::filesystem::exists(file)) return;
    const auto parent = file.parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
}

// Before init() and after the core has stopped the module pointers are empty, so the getters then
// return a default-constructed device instead of dereferencing null.
camera::camera_device main_camera_of(const std::shared_ptr<camera::camera_module>& module) {
    return module ? module->main_camera() : camera::camera_device{};
}

camera::camera_device camera_of(const std::shared_ptr<camera::camera_module>& module,
                                camera::camera_device_category category) {
    return module ? module->camera(category) : camera::camera_device{};
}

}  // namespace

// Keeps a plain pointer to the workflow, which must therefore outlive this object. The slot
// captures this, so the object has to stay at the address it was built at; laser_device() builds
// it in place on the heap.
camera_view_workflow::laser_device_type::laser_device_type(camera_view_workflow& workflow)
    : workflow_(&workflow),
      connection_(
          workflow.scan_head_core_.laser_on().value_changed().connect([this](bool on) { laser_changed.emit(on); })) {}

bool camera_view_workflow::laser_device_type::laser_on() const {
    return workflow_->scan_head_core_.laser_on().get_value();
}

bool camera_view_workflow::laser_device_type::laser_controllable() const {
    return workflow_->scan_head_core_.is_laser_controllable();
}

void camera_view_workflow::laser_device_type::set_laser_on(bool on) {
    workflow_->scan_head_core_.laser_on().set_value(on, true);
}

camera_view_workflow::camera_view_workflow(core::camera_core& cameras, core::illumination_core& illumination,
                                           core::scan_head_core& scan_head)
    : workflow_module_base("camera_view_workflow"),
      camera_core_(cameras),
      illumination_core_(illumination),
      scan_head_core_(scan_head) {}

camera_view_workflow::~camera_view_workflow() = default;

// Gives the stored records, or a default Record when there is nothing usable. A missing file is
// the normal first start and returns quietly; everything else that yields no records ends in
// keep_unreadable_lens_file(), so the loss is reported and the old content isn't silently
// overwritten.
template <class Record>
Record camera_view_workflow::read_lens_file(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    std::string reason;
    switch (status.type()) {
        case fs::file_type::not_found:
            return Record{};
        case fs::file_type::regular:
            try {
                // A parse failure is turned into a reason here and leaves the switch by the break
                // below, so one damaged file doesn't keep the cameras from starting.
                return camera::from_xml<Record>(file);
            } catch (const std::exception& e) {
                reason = e.what();
            }
            break;
        case fs::file_type::directory:
            reason = "it is a folder";
            break;
        default:
            // A loop of symbolic links, a folder that may not be looked
            // into, a pipe or a device.
            reason = error ? error.message() : std::string("it is no regular file");
    }
    keep_unreadable_lens_file(file, reason);
    return Record{};
}

// Ends in one of three ways: a backup was made, the backup failed, or there was no regular file to
// back up. Only after a backup may save() write to this path again; in the other two cases the
// path goes on the list that write_lens_file() checks.
void camera_view_workflow::keep_unreadable_lens_file(const std::filesystem::path& file, const std::string& reason) {
    const std::string shown = util::path_to_utf8(file);
    // An entry that is no file (a folder, a loop of links) holds no lens
    // records to keep; it stays, and only the operator can clear it.
    std::error_code error;
    const bool is_file = std::filesystem::is_regular_file(file, error);
    // Drops an error left by the file check, so that a set error further down can only come from
    // the backup attempt.
    error.clear();
    std::filesystem::path backup;
    if (is_file) backup = util::keep_backup_copy(file, error);

    std::string message = "Could not read the lens file \"" + shown + "\"";
    std::string outcome;
    if (!backup.empty()) {
        outcome = "the file was kept as " + util::path_to_utf8(backup);
        message += ". The cameras use their default lenses; the old file is kept beside it as \"" +
                   util::path_to_utf8(backup.filename()) + "\".";
    } else {
        // Whatever is there stays, and save() does not write over it.
        lens_files_left_as_they_are_.push_back(file);
        if (error) {
            outcome = "the file could not be kept (" + error.message() + ") and is left as it is";
            message += ". The cameras use their default lenses; it could not be kept aside (" + error.message() +
                       ") and is left as it is.";
        } else {
            outcome = "it is left as it is";
            message += " (" + reason + "). The cameras use their default lenses; it is left as it is.";
        }
    }
    util::log(util::log_level::error, camera_view_logger,
              fmt::format("init() lens file {} could not be read: {}; the cameras use their default lenses, {}", shown,
                          reason, outcome));
    lens_file_messages_.push_back(std::move(message));
}

// Further calls return at once when an earlier one has completed. The messages and the list of
// untouched files are emptied before reading, so they describe this run only.
void camera_view_workflow::init(const std::wstring& folder) {
    if (initialized_) return;
    folder_ = folder;
    lens_file_messages_.clear();
    lens_files_left_as_they_are_.clear();

    const auto path = folder_path(folder_);
    core::camera_lens_configuration configuration;
    configuration.lenses = read_lens_file<std::vector<camera::camera_lens_config>>(path / lens_file_name);
    configuration.user_settings = read_lens_file<camera::cameras_user_config>(path / selection_file_name).config;

    camera_core_.start(configuration);
    // Set directly after start() so that stop() and shutdown() also act when one of the following
    // steps throws.
    core_started_ = true;

    overview_module_ = std::make_shared<camera::camera_module>(camera_core_.camera_module(2));
    umv_module_ = std::make_shared<camera::camera_module>(camera_core_.camera_module(3));
    head_module_ = std::make_shared<camera::camera_module>(camera_core_.camera_module(1));

    cameras_changed_connection_ =
        camera_core_.signals_pi().cameras_changed.connect([this] { cameras_changed_.emit(); });
    initialized_ = true;
}

void camera_view_workflow::save() {
    if (!core_started_) return;
    const auto path = folder_path(folder_);
    // A local copy, so the user settings can be moved out of it below without touching the core's
    // own.
    auto configuration = camera_core_.lens_configuration();
    // Each file is tried even when the other could not be written; the
    // failures are then reported together, one line for each file.
    std::string failures;
    auto attempt = [&failures](auto&& write) {
        try {
            write();
        } catch (const std::exception& e) {
            // The line break goes only between entries: with both writes failing as "a" and "b"
            // the text is "a", a line break, then "b"; with one failing it is that message alone.
            failures += (failures.empty() ? "" : "\n") + std::string(e.what());
        }
    };
    attempt([&] { write_lens_file(path / lens_file_name, configuration.lenses); });
    attempt([&] {
        write_lens_file(path / selection_file_name,
                        camera::cameras_user_config{std::move(configuration.user_settings)});
    });
    if (!failures.empty()) throw std::runtime_error(failures);
}

template <class Record>
void camera_view_workflow::write_lens_file(const std::filesystem::path& file, const Record& record) {
    // The comparison works because init() and save() build the path in the same way, from folder_
    // and the same file name. A skipped file is logged but doesn't count as a failure, so save()
    // doesn't throw for it.
    for (const auto& left : lens_files_left_as_they_are_)
        if (left == file) {
            util::log(util::log_level::error, camera_view_logger,
                      "save() lens file " + util::path_to_utf8(file) +
                          " not written: what could not be read there at init is left as it is");
            return;
        }
    // The folder may not exist yet, since init() accepts missing files without creating anything.
    create_missing_parent(file);
    camera::to_xml(file, record);
}

void camera_view_workflow::stop() {
    if (!core_started_) return;
    // A failed save throws before the core stops: the lens settings stay
    // with the running cameras, and a later stop can still write them.
    save();
    stop_core();
}

void camera_view_workflow::shutdown() {
    if (!core_started_) return;
    // The program ends whatever the save gives (a full disk): the cameras
    // stop, and the failure follows.
    std::exception_ptr failed_save;
    try {
        save();
    } catch (...) {
        failed_save = std::current_exception();
    }
    // Runs before the stored exception is rethrown, so the caller sees the failure with the
    // cameras already stopped and a repeated shutdown() does nothing.
    stop_core();
    if (failed_save) std::rethrow_exception(failed_save);
}

// The modules are released only after the core has stopped. From then on the camera getters return
// empty devices.
void camera_view_workflow::stop_core() {
    camera_core_.stop();
    core_started_ = false;
    overview_module_.reset();
    umv_module_.reset();
    head_module_.reset();
}

camera::camera_device camera_view_workflow::first_module_camera() const {
    return main_camera_of(overview_module_);
}

camera::camera_device camera_view_workflow::second_module_camera() const {
    return main_camera_of(umv_module_);
}

camera::camera_device camera_view_workflow::camera_device_category3() const {
    return camera_of(head_module_, camera::camera_device_category::side_view);
}

camera::camera_device camera_view_workflow::camera_device_category2() const {
    return camera_of(head_module_, camera::camera_device_category::top_view);
}

std::shared_ptr<illumination::device> camera_view_workflow::illumination() {
    return illumination_core_.device();
}

// Each call creates a new object with its own connection to the laser's value; the workflow keeps
// no reference to it.
std::shared_ptr<camera_view_workflow::laser_device_type> camera_view_workflow::laser_device() {
    return std::make_shared<laser_device_type>(*this);
}

camera_view_workflow::signal_refs camera_view_workflow::signals_pi() {
    // The references are matched by position, so their order must follow the members of
    // signal_refs. Of the four, only the first is emitted here, by the slot connected in init().
    return {signal_ref(cameras_changed_), signal_ref(unused_second_), signal_ref(unused_third_),
            signal_ref(unused_fourth_)};
}

}  // namespace kelvora::kvostd::workflow
