// Two ways data enters the session's experiment: kvd files recorded earlier
// and imported into a new experiment, and the results the workflows produce
// while the experiment is open.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvostd/io/kvd_meta_info.h"
#include "kvostd/io/kvo_kvd_dll_exceptions.h"
#include "kvostd/io/no_spec_kvd_files_error.h"
#include "kvostd/io/spec_map_parse_error.h"
#include "kvostd/spectroscopy/deflection_sensitivity_unit.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/filesystem.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"

namespace kelvora::my_ozu::application {

namespace {

namespace util = kvostd::util;
namespace spectroscopy = kvostd::spectroscopy;
using kvostd::io::kvd_meta_info;

const char* const results_logger = "my_ozu_session";

// A stop value of the controller as a force in newtons: a deflection in
// volts goes through the sensitivity, in the file's (the controller's) unit,
// and the spring constant, a deflection in metres through the spring
// constant; anything else is a force already.
double imported_stop_force(double value, const std::string& unit, double spring_constant, double sensitivity) {
    if (unit == "V") return sensitivity * value * 0.1 * spring_constant;
    if (unit == "m") return spring_constant * value;
    return value;
}

spectroscopy::spec_ramp imported_ramp(const char* which, std::int32_t datapoints, double range, double time,
                                      double stop_value, const std::string& stop_unit, double spring_constant,
                                      double sensitivity) {
    spectroscopy::spec_ramp ramp;
    ramp.datapoints = static_cast<std::uint32_t>(datapoints);
    ramp.ramp_length = range;
    ramp.ramp_speed = range / time;
    if (!std::isfinite(ramp.ramp_speed)) {
        // A file without its modulation time (or with 0) gives no speed; 0
        // marks it unknown instead of an infinity that every later
        // calculation and the saved list would carry.
        util::log(util::log_level::info, results_logger,
                  std::string("Imported ") + which + " ramp without a usable modulation time: speed unknown (0)");
        ramp.ramp_speed = 0.0;
    }
    ramp.maximum_force = imported_stop_force(stop_value, stop_unit, spring_constant, sensitivity);
    return ramp;
}

spectroscopy::spec_pause imported_pause(double time, std::int32_t datapoints, std::int32_t mode) {
    spectroscopy::spec_pause pause;
    pause.pause_time = time;
    pause.pause_data_points = static_cast<std::uint32_t>(datapoints);
    pause.pause_mode = mode != 0 ? 1 : 0;
    return pause;
}

// One measured entry describing a recorded file; throws
// spec_map_parse_error when the file describes no spectroscopy map.
std::shared_ptr<spectroscopy::spectroscopy_measurement_info> imported_entry(const std::filesystem::path& file) {
    kvd_meta_info meta(file);
    meta.read_tree();
    const kvd_meta_info::spec_map_info map = meta.parse_spec_map_info();
    const kvd_meta_info::spec_parameters_info parameters = meta.parse_spec_parameters();
    const double spring_constant = meta.parse_spring_constant();
    // In the controller's unit, as the file keeps it.
    const double sensitivity = meta.parse_deflection_sensitivity();

    auto entry = std::make_shared<spectroscopy::spectroscopy_measurement_info>();
    if (map.is_grid) {
        spectroscopy::grid_placement grid;
        grid.start = {std::min(map.x_first, map.x_second), std::min(map.y_first, map.y_second)};
        grid.end = {std::max(map.x_first, map.x_second), std::max(map.y_first, map.y_second)};
        grid.x_point_count = static_cast<std::uint32_t>(map.x_point_count);
        grid.y_point_count = static_cast<std::uint32_t>(map.y_point_count);
        entry->placement = grid;
    } else {
        entry->placement = spectroscopy::position_list{};
    }
    entry->status = 2;
    entry->forward_ramp =
        imported_ramp("forward", parameters.fw_mod_datapoints, parameters.fw_mod_range, parameters.fw_mod_time,
                      parameters.fw_mod_stop_value, parameters.fw_mod_stop_value_unit, spring_constant, sensitivity);
    entry->backward_ramp =
        imported_ramp("backward", parameters.bw_mod_datapoints, parameters.bw_mod_range, parameters.bw_mod_time,
                      parameters.bw_mod_stop_value, parameters.bw_mod_stop_value_unit, spring_constant, sensitivity);
    entry->forward_pause =
        imported_pause(parameters.fw_pause_time, parameters.fw_pause_datapoints, parameters.fw_pause_mode);
    entry->backward_pause =
        imported_pause(parameters.bw_pause_time, parameters.bw_pause_datapoints, parameters.bw_pause_mode);
    entry->kvd_file = file.filename();
    entry->spring_constant = spring_constant;
    // The entry keeps m/V, as a calibration gives it.
    entry->deflection_sensitivity = spectroscopy::metres_per_volt_deflection_sensitivity(sensitivity);
    return entry;
}

// The writers take wide text; paths are UTF-8 everywhere.
std::wstring writer_path_text(const std::filesystem::path& path) {
    return util::utf8_to_wide(util::path_to_utf8(path));
}

// A new calibration value for every grid still to be measured; measured
// grids keep the value they were measured with.
void give_unmeasured_entries(const std::shared_ptr<my_ozu_measurement>& measurement, std::mutex& save_mutex,
                             double spectroscopy::spectroscopy_measurement_info::*field, double value) {
    if (!measurement) return;
    std::lock_guard save_lock(save_mutex);
    for (const auto& entry : *measurement->measurement_info_list())
        if (entry->status != 2) (*entry).*field = value;
}

}  // namespace

void my_ozu_session::import_spec_data() {
    create_new_experiment();
    const auto measurement = current_measurement();
    const auto list = measurement->measurement_info_list();
    std::filesystem::path target;
    {
        std::lock_guard save_lock(save_mutex_);
        std::lock_guard lock(state_mutex_);
        list->clear();
        failed_import_files_.clear();
        target = experiment_folder_ / util::utf8_to_path(measurement->name_);
    }
    const std::vector<std::filesystem::path> paths = setup_properties_.import_paths_.get_value();

    const auto skip = [this](const std::filesystem::path& path, std::exception_ptr error) {
        std::lock_guard lock(state_mutex_);
        failed_import_files_.push_back(path);
        import_exception_ = std::move(error);
    };
    // Names of the copies this import described; a second file of the same
    // name would otherwise be described by the first one's data.
    std::set<std::filesystem::path> imported_names;
    for (const std::filesystem::path& path : paths) {
        const std::filesystem::path name = path.filename();
        const std::filesystem::path destination = target / name;
        const std::string path_text = util::path_to_utf8(path);
        util::log(util::log_level::info, results_logger, "Import Spec Data - Filename: " + path_text);
        if (imported_names.count(name) != 0) {
            const std::string text = "Import Spec Data - Filename already imported, skipping file: " + path_text;
            util::log(util::log_level::warning, results_logger, text);
            skip(path, std::make_exception_ptr(std::runtime_error(text)));
            continue;
        }
        std::error_code error;
        const bool existed = std::filesystem::exists(destination, error);
        // Copies were once made in place, and a full disk left them cut
        // short: such a start of the file is no file of its own, and the
        // whole copy replaces it. A copy never takes the name before it is
        // whole.
        util::filesystem::copy_file(path, destination,
                                    existed && util::filesystem::is_cut_short_copy(destination, path));
        // A file the library refuses (no kvd file, or one it cannot read as
        // its header declares) is skipped like one without a map.
        const auto skip_unusable = [&](const std::string& why) {
            util::log(util::log_level::warning, results_logger,
                      "Failed to " + why + " - Filename: " + path_text + ". Skipping file");
            // A file that was there before this import is not ours to delete.
            if (!existed) std::filesystem::remove(destination, error);
            skip(path, std::current_exception());
        };
        try {
            auto entry = imported_entry(destination);
            std::lock_guard save_lock(save_mutex_);
            list->push_back(std::move(entry));
        } catch (const kvostd::io::spec_map_parse_error&) {
            skip_unusable("parse spec data");
            continue;
        } catch (const util::kvo_exception<kvostd::io::kvo_kvd_dll_exception_pl>& refused) {
            skip_unusable(std::string("read kvd file (") + refused.what() + ")");
            continue;
        }
        imported_names.insert(name);
    }

    bool imported = false;
    {
        std::lock_guard save_lock(save_mutex_);
        imported = !list->empty();
    }
    if (imported || paths.empty()) {
        save();
        return;
    }
    KVO_THROW(kvostd::io::no_spec_kvd_files_error("No compliant .kvd files found"));
}

std::vector<std::filesystem::path> my_ozu_session::failed_import_files() const {
    std::lock_guard lock(state_mutex_);
    return failed_import_files_;
}

std::filesystem::path my_ozu_session::get_latest_spec_kvd_file_from_folder(const std::filesystem::path& folder) {
    const std::filesystem::path name = util::filesystem::latest_file_with_extension(folder, ".kvd").filename();
    util::log(util::log_level::info, results_logger,
              "get_latest_spec_kvd_file_from_folder() Spec KVD " + util::path_to_utf8(name));
    return name;
}

void my_ozu_session::write_grid_results(std::uint64_t index, bool record_kvd_file) {
    std::shared_ptr<spectroscopy::spectroscopy_measurement_info> entry;
    std::filesystem::path folder;
    {
        std::lock_guard lock(state_mutex_);
        if (experiment_.current_measurement_) entry = experiment_.current_measurement_->measurement_info(index);
        folder = data_storage_path_;
    }
    auto& automated = started_manager("write_grid_results").automated_spec();
    const std::string suffix = std::to_string(index);
    automated.writer_aggregation().write(writer_path_text(folder / ("aggregation_data_" + suffix)));
    automated.writer_scalar().write(writer_path_text(folder / ("scalar_data_" + suffix)));
    // After the result files: the controller has written the grid's file
    // into its storage folder by now.
    if (!record_kvd_file || !entry) return;
    const std::filesystem::path kvd_file = get_latest_spec_kvd_file_from_folder(folder);
    std::lock_guard save_lock(save_mutex_);
    entry->kvd_file = kvd_file;
}

void my_ozu_session::connect_workflow_signals() {
    auto& manager = started_manager("connect_workflow_signals");
    auto& automated = manager.automated_spec();
    auto& setup = manager.automated_spectroscopy_setup();
    auto& thermal_tune = manager.thermal_tune();
    auto& deflection_sensitivity = manager.deflection_sensitivity();
    using meta_state = kvostd::workflow::automated_spectroscopy_setup_workflow::meta_state_type;
    const auto signals = automated.signals_pi();

    // A loaded or imported experiment, or a finished measurement, is not
    // rewritten when its grids or picture change.
    const auto definition_editable = [this, &setup] {
        return current_instantiation_type() == create_new && setup.meta_state() != meta_state::read_only;
    };

    connections_.add(signals.on_grid_done.connect([this](std::uint64_t index) { write_grid_results(index, true); }));
    connections_.add(signals.on_grid_skipped.connect([this](std::uint64_t index) {
        const auto measurement = current_measurement();
        const auto entry = measurement ? measurement->measurement_info(index) : nullptr;
        if (!entry) return;
        std::lock_guard save_lock(save_mutex_);
        entry->kvd_file.clear();
    }));
    connections_.add(signals.on_spec_map_list_changed.connect([this, definition_editable] {
        if (definition_editable()) save();
    }));
    connections_.add(signals.on_measurement_started.connect([this] { save(); }));
    connections_.add(signals.on_experiment_image_changed.connect([this, definition_editable] {
        if (definition_editable()) store_experiment_picture();
    }));
    connections_.add(signals.on_done.connect([this, &setup] {
        util::log(util::log_level::debug, results_logger, "spec_wf.signals_pi().on_done store_fct(true)");
        save();
        setup.meta_state(meta_state::read_only);
    }));
    connections_.add(signals.on_aborted.connect([this, &setup] {
        util::log(util::log_level::debug, results_logger, "spec_wf.signals_pi().on_aborted store_fct(false)");
        save();
        setup.meta_state(meta_state::editable);
    }));
    connections_.add(
        signals.on_grid_selected.connect([this](std::uint64_t index) { post_load_selected_grid(index); }));
    connections_.add(automated.data_set().data_completed_.connect([this, &automated] {
        if (automated.has_selected_grid()) write_grid_results(automated.selected_grid(), false);
    }));
    connections_.add(thermal_tune.signals_pi().on_results.connect(
        [this, &automated](const kvostd::workflow::thermal_tune_workflow_common::results& results) {
            const double spring_constant = results.spring_constant_sader_.get_value();
            automated.data_provider_xy().set_spring_constant(spring_constant);
            give_unmeasured_entries(current_measurement(), save_mutex_,
                                    &spectroscopy::spectroscopy_measurement_info::spring_constant, spring_constant);
        }));
    connections_.add(
        deflection_sensitivity.signals_pi().on_results.connect([this, &automated, &deflection_sensitivity] {
            // In m/V: the grids keep it so, the force conversion takes the
            // controller's unit.
            const double sensitivity =
                deflection_sensitivity.properties().deflection_sensitivity_result_.average_deflection.get_value();
            automated.data_provider_xy().set_deflection_sensitivity(
                spectroscopy::controller_deflection_sensitivity(sensitivity));
            give_unmeasured_entries(current_measurement(), save_mutex_,
                                    &spectroscopy::spectroscopy_measurement_info::deflection_sensitivity, sensitivity);
        }));
}

}  // namespace kelvora::my_ozu::application
