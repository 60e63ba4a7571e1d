// The session's experiment: creating, loading, switching and saving it, its
// pictures, and reading a selected grid's recorded curves on the worker.

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "application/measurement_folder.h"
#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "application/unreadable_experiment.h"
#include "kvostd/app_framework/app_messages.h"
#include "kvostd/app_framework/app_progress.h"
#include "kvostd/io/kvd_meta_info.h"
#include "kvostd/spectroscopy/deflection_sensitivity_unit.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/util/xml_file.h"
#include "kvostd/workflow/application_control_workflow.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"

namespace kelvora::my_ozu::application {

namespace {

namespace util = kvostd::util;

const char* const experiment_logger = "my_ozu_session";
// Status an entry must have before its recorded curves are read, and which every entry of a new
// experiment's measurement must have before the set-up turns read-only.
constexpr std::int32_t measured_status = 2;
// The largest 64-bit value, so it can never be a real index into a grid list. load_selected_grid
// tests for it before it looks anything up.
constexpr std::uint64_t no_grid_selected = std::numeric_limits<std::uint64_t>::max();

// Close the operator's message about an experiment that could not be read
// whole: a failed load writes nothing.
constexpr const char* experiment_not_opened = "The experiment was not opened; its files are left as they are.";
// The closing sentence follows the number of measurements left out: one line takes this text, two
// or more take the plural below.
constexpr const char* experiment_opened_without_one =
    "The experiment was opened without it; its files are left as they are.";
constexpr const char* experiment_opened_without_several =
    "The experiment was opened without them; their files are left as they are.";

// Has no line break at its end. Callers add one and then the closing sentence, so a missing file
// and one that does not parse give the operator the same layout.
std::string unreadable_session_file_line(const std::filesystem::path& file, const std::string& reason) {
    return "Cannot read the session file \"" + util::path_to_utf8(file) + "\": " + reason;
}

// Why a measurement of the session file gave nothing (no error) or failed:
// the file, by its name in the measurement folder, and the reason.
std::string unreadable_measurement_line(const std::filesystem::path& experiment_folder, const std::string& name,
                                        const std::exception* error) {
    // The common start of each result below, for example: Cannot read measurement "scan": its
    // folder does not exist.
    std::string line = "Cannot read measurement \"" + name + "\": ";
    if (error) {
        // An error that carries its file is shortened to the bare file name, since the line
        // already names the measurement. Other exceptions give their what() text unchanged.
        if (const auto* unreadable = dynamic_cast<const util::unreadable_xml_file_error*>(error))
            return line + util::path_to_utf8(unreadable->file.filename()) + ": " +
                   util::xml_read_failure_reason(*error, unreadable->file);
        return line + error->what();
    }
    // Without an exception the cause is worked out afterwards, from the outside in: first the
    // name, before a path is built from it, then the folder, then the files in it.
    // missing_measurement_path returns the folder itself when that is what is absent, and an empty
    // path when nothing is. The last return therefore covers a load that gave nothing although all
    // files are present.
    if (!is_valid_measurement_name(name)) return line + "not a valid measurement name";
    const std::filesystem::path folder = prepare_measurement_folder_path(experiment_folder, name);
    const std::filesystem::path missing = kvostd::spectroscopy::missing_measurement_path(folder);
    if (missing == folder) return line + "its folder does not exist";
    if (!missing.empty()) return line + util::path_to_utf8(missing.filename()) + ": does not exist";
    return line + "nothing could be read";
}

// The error's text for the log, with the file it names when the text does
// not.
std::string measurement_failure_log_text(const std::exception& error) {
    std::string text = error.what();
    if (const auto* unreadable = dynamic_cast<const util::unreadable_xml_file_error*>(&error)) {
        const std::string file = util::path_to_utf8(unreadable->file);
        if (text.find(file) == std::string::npos) text += " (" + file + ")";
    }
    return text;
}

// Ends each line with a break and puts the closing sentence last, so two unreadable measurements
// give a text of three lines.
std::string experiment_message(const std::vector<std::string>& lines, const char* closing) {
    std::string message;
    for (const std::string& line : lines) message += line + "\n";
    return message + closing;
}

// Only a bare file name may be joined to the measurement folder: the name
// comes from a file on disk.
bool is_bare_file_name(const std::filesystem::path& name) {
    // Both separators are refused whatever the platform: "map.kvd" passes, while "sub/map.kvd",
    // "sub\map.kvd", ".." and an empty name do not.
    const std::string text = util::path_to_utf8(name);
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
           text.find('\\') == std::string::npos;
}

}  // namespace

// Some callers use the returned manager. Others call this only for its check, as their first
// statement, so that a missing manager throws while the experiment is still untouched.
my_ozu_workflow_manager& my_ozu_session::started_manager(const char* operation) const {
    if (!workflow_manager_)
        KVO_THROW(std::logic_error(std::string("my_ozu_session::") + operation +
                                   "() needs the workflow manager, which only a start job creates"));
    return *workflow_manager_;
}

// Returns a shared pointer copied under the lock, so the measurement stays alive for the caller
// even if another thread switches or replaces the experiment. Null when no measurement is current.
std::shared_ptr<my_ozu_measurement> my_ozu_session::current_measurement() const {
    std::lock_guard lock(state_mutex_);
    return experiment_.current_measurement_;
}

void my_ozu_session::create_new_experiment() {
    // Refused before anything changes: the experiment would be half made.
    started_manager("create_new_experiment");
    // Name and folder are copied out of the properties before state_mutex_ is taken, so a
    // property's mutex and this one are never held together.
    const std::string name = setup_properties_.experiment_name_.get_value();
    const std::filesystem::path folder = setup_properties_.save_path_.get_value();
    {
        std::lock_guard lock(state_mutex_);
        // Has to come first: it replaces the whole experiment_, so a name or measurement set
        // earlier would be lost.
        begin_experiment(folder);
        experiment_.name_ = name;
        experiment_.add_measurement("default");
    }
    // Called after the block has released state_mutex_, because load_measurement locks it again
    // and std::mutex is not recursive.
    load_measurement("default");
}

// Leaves data_storage_path_ and the workflows alone. They follow when load_measurement makes a
// measurement of the new experiment current.
void my_ozu_session::begin_experiment(const std::filesystem::path& folder) {
    experiment_ = my_ozu_experiment{};
    experiment_folder_ = folder;
    overview_lens_config_name_.reset();
    unread_measurement_names_.clear();
    // Forgetting the picture matters when the same folder is used again: a matching record would
    // make save_experiment_picture_to_file treat the picture as already written.
    stored_picture_ = {};
}

// The outcome is decided under the lock and announced after it is released, so a slot may call
// measurement_names() or another locking method without deadlock. A refused name changes nothing
// and is reported through current_measurement_changed_ alone, with the reason as its text.
void my_ozu_session::create_measurement(const std::string& name) {
    enum { added, exists, invalid } outcome = added;
    {
        std::lock_guard lock(state_mutex_);
        if (!is_valid_measurement_name(name))
            outcome = invalid;
        else if (!experiment_.add_measurement(name))
            outcome = exists;
    }
    switch (outcome) {
        case added:
            measurements_changed_.emit();
            current_measurement_changed_.emit("");
            break;
        case exists:
            current_measurement_changed_.emit("Measurement '" + name + "' already exists.");
            break;
        case invalid:
            current_measurement_changed_.emit("Measurement name '" + name + "' is not valid.");
            break;
    }
}

// Fails in two different ways. Without a session file it throws before begin_experiment, so the
// experiment that was open stays in memory. Once the file is found the old experiment is dropped,
// and an error from do_from_file leaves no measurements behind.
void my_ozu_session::load_existing_session() {
    started_manager("load_existing_session");
    const std::filesystem::path folder = setup_properties_.save_path_.get_value();
    if (!session_properties::session_file_exists(folder)) {
        const std::string text = "No session description found at " + util::path_to_utf8(folder);
        util::log(util::log_level::error, experiment_logger, "load_existing_session() " + text);
        KVO_THROW(unreadable_experiment_error(
            unreadable_experiment_pl{
                unreadable_session_file_line(folder / session_properties::file_name, "does not exist") + "\n" +
                experiment_not_opened},
            text));
    }
    {
        // A load that fails leaves an empty experiment, which no save writes.
        std::lock_guard lock(state_mutex_);
        // Also sets experiment_folder_, which is where do_from_file takes its folder from, so it
        // must run before that call.
        begin_experiment(folder);
    }
    do_from_file();
    // When do_from_file has already made a measurement current, this call returns at its first
    // check and emits nothing. measurement_loaded_ was then emitted once during that load and is
    // emitted again below, so its slots must cope with running twice.
    load_measurement(current_measurement_name());
    measurement_loaded_.emit();
}

// Works in three stages: parse the session file into a local record, read the listed measurements
// one by one, then choose the current one. Nothing in experiment_ changes until the first stage
// has succeeded.
void my_ozu_session::do_from_file() {
    started_manager("do_from_file");
    std::filesystem::path folder;
    {
        std::lock_guard lock(state_mutex_);
        folder = experiment_folder_;
    }
    session_properties stored;
    try {
        stored = session_properties::from_xml(folder);
    } catch (const std::exception& error) {
        const std::filesystem::path file = folder / session_properties::file_name;
        util::log(
            util::log_level::error, experiment_logger,
            "do_from_file() Can not read the session file: " + util::path_to_utf8(file) + " reason: " + error.what());
        // The error carries two texts: the payload, written for the operator with the file, the
        // reason and the closing sentence, and the original what() text.
        KVO_THROW(unreadable_experiment_error(
            unreadable_experiment_pl{unreadable_session_file_line(file, util::xml_read_failure_reason(error, file)) +
                                     "\n" + experiment_not_opened},
            error.what()));
    }
    {
        std::lock_guard lock(state_mutex_);
        // Replaces only the experiment's content. The folder stays as begin_experiment set it,
        // since the measurements are read from there.
        experiment_ = my_ozu_experiment{};
        // Kept so that the next save writes them back instead of blanks.
        experiment_.name_ = stored.session_name_;
        overview_lens_config_name_ = stored.overview_lens_config_name_;
        unread_measurement_names_.clear();
    }
    // The fallback for the current measurement. Empty means that none has loaded so far.
    std::string first_loaded;
    // One line per measurement left out, and whether one of them failed
    // rather than missed a file.
    std::vector<std::string> unreadable;
    bool one_failed = false;
    for (const std::string& name : stored.measurement_names_) {
        std::shared_ptr<my_ozu_measurement> measurement;
        // A name that is not valid loads nothing and is skipped like a
        // missing folder; a measurement whose files do not parse is skipped
        // too, as long as another one loads.
        try {
            // Runs without state_mutex_, so slow file access does not block other threads. The
            // lock is taken further down, just to file the result.
            measurement = my_ozu_measurement::from_xml(folder, name);
            if (!measurement) {
                util::log(util::log_level::error, experiment_logger,
                          "do_from_file() Can not load measurement: " + name);
                unreadable.push_back(unreadable_measurement_line(folder, name, nullptr));
            }
        } catch (const std::exception& error) {
            util::log(
                util::log_level::error, experiment_logger,
                "do_from_file() Can not load measurement: " + name + " reason: " + measurement_failure_log_text(error));
            unreadable.push_back(unreadable_measurement_line(folder, name, &error));
            one_failed = true;
        }
        std::lock_guard lock(state_mutex_);
        if (!measurement) {
            // Remembered so that save() lists the name again. Otherwise the next save would drop
            // the measurement from the session file although its files still exist.
            unread_measurement_names_.insert(name);
            continue;
        }
        experiment_.append_measurement(std::move(measurement));
        if (first_loaded.empty()) first_loaded = name;
    }
    // Both conditions are needed. Two listed measurements with missing folders open an empty
    // experiment with a held message; one missing and one that does not parse throw, and the text
    // lists both; one that does not parse beside one that loads gives only the message.
    if (first_loaded.empty() && one_failed)
        KVO_THROW(
            unreadable_experiment_error(unreadable_experiment_pl{experiment_message(unreadable, experiment_not_opened)},
                                        "my_ozu_session::do_from_file() error loading data"));
    if (!unreadable.empty())
        hold_start_up_message(experiment_message(
            unreadable, unreadable.size() == 1 ? experiment_opened_without_one : experiment_opened_without_several));
    // If the stored current measurement was left out, this call reports that it was not found and
    // leaves the current one as it is. The name comparison below notices this and takes the first
    // one loaded: with "b" stored as current but unreadable, and "a" and "c" loaded in that order,
    // "a" becomes current.
    load_measurement(stored.current_measurement_);
    if (current_measurement_name() != stored.current_measurement_ && !first_loaded.empty())
        load_measurement(first_loaded);
}

void my_ozu_session::save() {
    // Held for the whole save, so two saves never interleave and entry writers using lock_for_save
    // wait. It is taken before state_mutex_; code that already holds state_mutex_ must not call
    // save(), or two threads could block each other.
    std::lock_guard save_lock(save_mutex_);
    session_properties record;
    std::vector<std::shared_ptr<my_ozu_measurement>> measurements;
    std::filesystem::path folder;
    {
        std::lock_guard lock(state_mutex_);
        const auto& current = experiment_.current_measurement_;
        // An experiment without measurements, without a current one, or whose current one has no
        // entries is not written. This is what keeps the empty experiment after a failed load from
        // overwriting the session file.
        if (experiment_.measurements_.empty() || !current || current->measurement_info_list()->empty()) return;
        record.overview_lens_config_name_ = overview_lens_config_name_;
        record.session_name_ = experiment_.name_;
        record.current_measurement_ = current->name_;
        // Copying the shared pointers keeps these measurements alive while they are written, and
        // the folder copied with them is the one they belong to, even if the GUI switches the
        // experiment meanwhile.
        measurements = experiment_.measurements_;
        folder = experiment_folder_;
    }
    record.user_mode_.type_ = setup_properties_.user_mode_type_.get_value();
    {
        // A measurement that could not be read stays part of the experiment.
        std::lock_guard lock(state_mutex_);
        record.measurement_names_ = unread_measurement_names_;
    }
    for (const auto& measurement : measurements) {
        record.measurement_names_.insert(measurement->name_);
        measurement->to_xml(folder);
    }
    // Written last: if a measurement's to_xml throws, the session file on disk still has its
    // earlier content.
    session_properties::to_xml(folder, record);
}

// Makes a measurement current and brings the controller's storage folder, the workflow's grid
// list, the set-up state and the picture in line with it. Only the lookup and the switch happen
// under state_mutex_; the workflow calls and signals follow without it.
void my_ozu_session::load_measurement(const std::string& name) {
    util::log(util::log_level::debug, experiment_logger, "load_measurement() name: " + name);
    auto& manager = started_manager("load_measurement");
    std::shared_ptr<my_ozu_measurement> measurement;
    std::filesystem::path folder;
    {
        std::lock_guard lock(state_mutex_);
        // Choosing the current measurement again does nothing and emits no signal, so callers
        // cannot count on a notification.
        if (experiment_.is_current_measurement(name)) return;
        measurement = experiment_.find_measurement(name);
        if (measurement) {
            experiment_.set_current_measurement(name);
            folder = experiment_folder_;
        }
    }
    if (!measurement) {
        current_measurement_changed_.emit("Could not find measurement '" + name + "'");
        return;
    }
    std::string status = "Measurement '" + name + "' set as current.";
    // Creates the measurement's folder on first use. Only that one level is made, so the
    // experiment folder must exist already or create_directory throws.
    data_storage_path(folder / util::utf8_to_path(name));

    auto& automated = manager.automated_spec();
    auto& setup = manager.automated_spectroscopy_setup();
    const auto list = measurement->measurement_info_list();
    automated.spec_maps(list);
    // A grid index chosen earlier refers to the list just replaced, so the selection is dropped.
    automated.unselect_grid();

    using meta_state = kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;
    // Looks in the folder of the current measurement, so it depends on the switch made above.
    const auto picture = load_experiment_picture_from_file();
    {
        std::lock_guard lock(state_mutex_);
        // A null picture is recorded too, which does no harm: save_experiment_picture_to_file
        // returns before the comparison when the workflow has no picture, so a null record never
        // holds back a write.
        stored_picture_ = {folder / util::utf8_to_path(name), picture};
    }
    // The way the experiment was opened decides, not its data: loaded and imported experiments are
    // read-only even if some grids are unmeasured.
    if (current_instantiation_type() != create_new) {
        setup.meta_state(meta_state::read_only);
        if (picture)
            automated.experiment_image(picture);
        else
            kvostd::app_framework::send_message(kvostd::app_framework::app_messages::instance(),
                                                kvostd::app_framework::message_base<0>{"Could not load Experiment Image", {}});
    } else {
        if (list->empty()) status += " Measurement is empty.";
        // Starts as false for an empty list, so a measurement without grids can still be edited.
        // Statuses 2 and 2 give read-only; 2 and 0 give editable.
        bool all_measured = !list->empty();
        for (const auto& entry : *list) all_measured = all_measured && entry->status == measured_status;
        setup.meta_state(all_measured ? meta_state::read_only : meta_state::editable);
        // Setting the workflow's own picture again places its unmeasured
        // grids anew; a null picture would empty the shared list instead and
        // lose the measurement's grids.
        if (const auto shown = picture ? picture : automated.experiment_image()) automated.experiment_image(shown);
    }
    // Emitted after the workflows are set, so slots that query them see the new measurement.
    current_measurement_changed_.emit(status);
    measurement_loaded_.emit();
}

std::vector<std::string> my_ozu_session::measurement_names() const {
    std::lock_guard lock(state_mutex_);
    std::vector<std::string> names;
    for (const auto& measurement : experiment_.measurements_) names.push_back(measurement->name_);
    return names;
}

// An empty string means that no measurement is current.
std::string my_ozu_session::current_measurement_name() const {
    std::lock_guard lock(state_mutex_);
    return experiment_.current_measurement_ ? experiment_.current_measurement_->name_ : std::string();
}

// Counts entries whether measured or not; a grid that is only planned is data here, just as it is
// in save().
bool my_ozu_session::current_measurement_has_data() const {
    std::lock_guard lock(state_mutex_);
    return experiment_.current_measurement_ && !experiment_.current_measurement_->measurement_info_list()->empty();
}

std::string my_ozu_session::experiment_name() const {
    std::lock_guard lock(state_mutex_);
    return experiment_.name_;
}

// The folder is created before anything is stored, so a failing create_directory leaves both
// data_storage_path_ and the controller on the previous folder. The controller is called after the
// lock is released.
void my_ozu_session::data_storage_path(const std::filesystem::path& path) {
    util::log(util::log_level::debug, experiment_logger,
              "data_storage_path() create_directory  " + util::path_to_utf8(path));
    auto& manager = started_manager("data_storage_path");
    if (!path.empty() && !std::filesystem::exists(path)) std::filesystem::create_directory(path);
    {
        std::lock_guard lock(state_mutex_);
        data_storage_path_ = path;
    }
    util::log(util::log_level::debug, experiment_logger, "set_file_location() path  " + util::path_to_utf8(path));
    manager.application_control().set_file_location(path);
}

std::filesystem::path my_ozu_session::data_storage_path() const {
    std::lock_guard lock(state_mutex_);
    return data_storage_path_;
}

std::shared_ptr<util::experiment_image> my_ozu_session::load_experiment_picture_from_file() const {
    std::string name;
    {
        std::lock_guard lock(state_mutex_);
        if (!experiment_.current_measurement_) return nullptr;
        name = experiment_.current_measurement_->name_;
    }
    // Below save_path_, unlike the rest: equal to the experiment folder once
    // an experiment is created or loaded.
    const std::filesystem::path folder = setup_properties_.save_path_.get_value() / util::utf8_to_path(name);
    util::log(util::log_level::debug, experiment_logger,
              "load_experiment_picture_from_file() " + util::path_to_utf8(folder));
    // Whatever goes wrong becomes null, so a picture never stops a measurement from loading.
    // load_measurement then decides: a message for a loaded or imported experiment, the workflow's
    // own picture for a new one.
    try {
        return util::experiment_image::load(folder);
    } catch (...) {
        return nullptr;
    }
}

void my_ozu_session::save_experiment_picture_to_file() {
    // Without a manager there is no workflow, hence no picture to write.
    if (!workflow_manager_) return;
    std::filesystem::path folder;
    {
        std::lock_guard lock(state_mutex_);
        if (!experiment_.current_measurement_) return;
        folder = experiment_folder_ / util::utf8_to_path(experiment_.current_measurement_->name_);
    }
    // Fetched without state_mutex_, since no workflow call may run under it.
    const auto picture = workflow_manager_->automated_spec().experiment_image();
    std::error_code error;
    // The error_code overload makes a missing or inaccessible folder a quiet return instead of an
    // exception. The folder is not created here.
    if (!std::filesystem::is_directory(folder, error) || !picture || picture->frame().empty()) return;
    bool written_there = false;
    {
        std::lock_guard lock(state_mutex_);
        // Compares the pointers, not the images: a newly taken picture is written even if it looks
        // the same as the last one.
        written_there = stored_picture_.folder == folder && stored_picture_.picture == picture;
    }
    if (written_there && util::experiment_image::stored_in(folder)) return;
    util::experiment_image::save(picture, folder);
    {
        std::lock_guard lock(state_mutex_);
        // Recorded only after a successful save. If the save throws, the old record stays and the
        // next call tries again.
        stored_picture_ = {folder, picture};
    }
    util::log(util::log_level::debug, experiment_logger,
              "save_experiment_picture_to_file() Picture written: " + util::path_to_utf8(folder));
}

void my_ozu_session::store_experiment_picture() {
    try {
        save_experiment_picture_to_file();
    } catch (const std::exception& e) {
        util::log(util::log_level::error, experiment_logger, std::string("store_experiment_picture() ") + e.what());
        kvostd::app_framework::send_message(
            kvostd::app_framework::app_messages::instance(),
            kvostd::app_framework::message_base<0>{std::string("Could not save the experiment picture (") + e.what() +
                                                       "). The picture stored before stays.",
                                                   {}});
        // Rethrows the original exception with its type intact, after the log line and the
        // operator's message have gone out.
        throw;
    }
}

void my_ozu_session::post_load_selected_grid(std::uint64_t index) {
    // The job captures this and uses workflow_manager_. worker_ is declared after the manager and
    // so is destroyed before it.
    worker_.post([this, index] { load_selected_grid(index); });
}

// Runs on the worker, possibly long after the click that posted it, so it checks everything again
// and quietly gives up when the selection no longer makes sense. It then gives the data provider
// the grid's constants and lets the workflow read the file.
void my_ozu_session::load_selected_grid(std::uint64_t index) {
    // No workflow yet, so nothing can be selected.
    if (!workflow_manager_) return;
    auto& automated = workflow_manager_->automated_spec();
    if (index == no_grid_selected || automated.state() != kvostd::workflow::automated_spec_workflow_common::state::idle)
        return;
    // The list may have been replaced or dropped since the selection was
    // posted; an index past its end still throws and the worker logs it.
    const auto maps = automated.spec_maps_copy();
    if (!maps) return;
    const auto& selected = maps->at(index);
    if (!selected || selected->status != measured_status) return;

    // Created only after the checks above, so a selection that is turned down shows no progress
    // item. The returns further down are covered by finish as well.
    auto progress = kvostd::app_framework::app_progress::instance().add_item("Loading KVD Reading Access");
    // Finished also when reading throws: a running item would stay forever.
    kvostd::app_framework::finish_on_exit finish(progress);
    progress.start();
    progress.set_indeterminate();

    std::shared_ptr<kvostd::spectroscopy::spectroscopy_measurement_info> entry;
    std::filesystem::path folder;
    {
        std::lock_guard lock(state_mutex_);
        const auto& current = experiment_.current_measurement_;
        if (!current) return;
        // Entry and folder are taken under one lock, so both belong to the same measurement even
        // if the GUI switches right afterwards.
        entry = current->measurement_info(index);
        if (!entry) return;
        folder = experiment_folder_ / util::utf8_to_path(current->name_);
    }
    if (!is_bare_file_name(entry->kvd_file)) {
        util::log(util::log_level::error, experiment_logger,
                  "Refusing spec data file name: " + util::path_to_utf8(entry->kvd_file));
        return;
    }
    const std::filesystem::path file = folder / entry->kvd_file;
    util::log(util::log_level::info, experiment_logger, "Trying to load spec data from " + util::path_to_utf8(file));
    kvostd::io::kvd_meta_info meta(file);
    // If reading fails here, the exception leaves before the data provider is touched, and its
    // constants stay as they were.
    meta.read_tree();
    double spring_constant = entry->spring_constant;
    double sensitivity = entry->deflection_sensitivity;
    // Zero in the entry means that no value was stored, and the file's own value is used. Epsilon
    // is about 2.2e-16, so even a sensitivity of 5e-8 m/V is far above it and counts as stored.
    if (std::abs(spring_constant) < std::numeric_limits<double>::epsilon()) spring_constant = meta.parse_spring_constant();
    // The entry keeps m/V; the file, like the force conversion, the
    // controller's unit.
    if (std::abs(sensitivity) < std::numeric_limits<double>::epsilon())
        sensitivity = meta.parse_deflection_sensitivity();
    else
        sensitivity = kvostd::spectroscopy::controller_deflection_sensitivity(sensitivity);
    // Both constants must be set before read_dataset; otherwise the provider would still hold
    // those of the grid selected before when the new curves arrive.
    automated.data_provider_xy().set_spring_constant(spring_constant);
    automated.data_provider_xy().set_deflection_sensitivity(sensitivity);
    automated.read_dataset(file);
}

}  // namespace kelvora::my_ozu::application
