// Two ways data enters the session's experiment: kvd files recorded earlier
// and imported into a new experiment, and the results the workflows produce
// while the experiment is open.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvostd/io/kvd_meta_info.h"
#include "kvostd/io/no_spec_kvd_files_error.h"
#include "kvostd/io/spec_map_parse_error.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "kvostd/util/filesystem.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"

namespace kelvora::my_ozu::application {

namespace {

namespace util = kvostd::util;
namespace spectroscopy = kvostd::spectroscopy;
using kvostd::io::kvd_meta_info;

const char* const results_logger = "my_ozu_session";

// A stop value of the controller as a force in newtons: a deflection in
// volts goes through the sensitivity (the controller keeps it ten times the
// m/V number) and the spring constant, a deflection in metres through the
// spring constant; anything else is a force already.
double imported_stop_force(double value, const std::string& unit, double spring_constant, double sensitivity) {
    if (unit == "V") return sensitivity * value * 0.1 * spring_constant;
    if (unit == "m") return spring_constant * value;
    return value;
}

spectroscopy::spec_ramp imported_ramp(std::int32_t datapoints, double range, double time, double stop_value,
                                      const std::string& stop_unit, double spring_constant, double sensitivity) {
    spectroscopy::spec_ramp ramp;
    ramp.datapoints = static_cast<std::uint32_t>(datapoints);
    ramp.ramp_length = range;
    ramp.ramp_speed = range / time;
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
    entry->forward_ramp = imported_ramp(parameters.fw_mod_datapoints, parameters.fw_mod_range, parameters.fw_mod_time,
                                        parameters.fw_mod_stop_value, parameters.fw_mod_stop_value_unit,
                                        spring_constant, sensitivity);
    entry->backward_ramp = imported_ramp(parameters.bw_mod_datapoints, parameters.bw_mod_range,
                                         parameters.bw_mod_time, parameters.bw_mod_stop_value,
                                         parameters.bw_mod_stop_value_unit, spring_constant, sensitivity);
    entry->forward_pause =
        imported_pause(parameters.fw_pause_time, parameters.fw_pause_datapoints, parameters.fw_pause_mode);
    entry->backward_pause =
        imported_pause(parameters.bw_pause_time, parameters.bw_pause_datapoints, parameters.bw_pause_mode);
    entry->kvd_file = file.filename();
    entry->spring_constant = spring_constant;
    entry->deflection_sensitivity = sensitivity;
    return entry;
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
        util::filesystem::copy_file(path, destination, false);
        try {
            auto entry = imported_entry(destination);
            std::lock_guard save_lock(save_mutex_);
            list->push_back(std::move(entry));
        } catch (const kvostd::io::spec_map_parse_error&) {
            util::log(util::log_level::warning, results_logger,
                      "Failed to parse spec data - Filename: " + path_text + ". Skipping file");
            // A file that was there before this import is not ours to delete.
            if (!existed) std::filesystem::remove(destination, error);
            skip(path, std::current_exception());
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

}  // namespace kelvora::my_ozu::application
