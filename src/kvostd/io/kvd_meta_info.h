#pragma once

// The meta information of one kvd measurement file, as OZU needs it.
//
// The controller software stores in every file a tree of named groups holding
// named items whose values are texts: the cantilever, the input signals, the
// spectroscopy settings and the map of measured positions. read_tree()
// flattens that tree into one map from bare item name to value text (the
// first item of a name met depth-first in pre-order wins; group names are
// not part of the key), and the parsers take from the map:
//
//   deflection sensitivity   "In5", comma-separated; its second-to-last field
//   spring constant (N/m)    "Prop0", the number in brackets: "[0.2]*[N/m]"
//   spectroscopy map         "Map0", eight ";"-separated fields: x first,
//                            x second, y first, y second, x points, y points;
//                            without it a "SpecMode" of "Position" means one
//                            position (0, 0, 0, 0, 1, 1, not a grid)
//   spectroscopy parameters  one key per field, each holding its number in
//                            brackets, a stop value also its unit:
//                            "[1.5]*[V]"
//
// Numbers are read as std::stoi and std::stod read them (leading blanks
// skipped, trailing text ignored) but never through the process locale; a
// text without a number throws std::invalid_argument "invalid stoi argument"
// or "invalid stod argument", one out of range std::out_of_range "stoi
// argument out of range" or "stod argument out of range", and a missing
// field (no "[", too few commas) std::out_of_range "invalid vector<T>
// subscript". A missing "In5" or "Prop0" throws std::runtime_error, a
// missing or malformed map spec_map_parse_error, each logged by KVO_THROW;
// a missing parameter, or one whose value has 4 characters or fewer, keeps
// its default.
//
// The parsers read the map only; before read_tree() it is empty. They are
// also offered over any name → value map.
//
// One object per file, used on one thread: the constructor opens the file
// through the library binding (its exceptions leave the constructor), the
// destructor closes it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "kvostd/io/kvo_kvd_dll_wrapper.h"
#include "kvostd/io/spec_map_parse_error.h"

namespace kelvora::kvostd::io {

class kvd_meta_info {
public:
    // Item name → value text, ordered byte-wise by name.
    using meta_map = std::map<std::string, std::string>;

    struct spec_map_info {
        // The map's extent as the file gives it: either may be the smaller.
        double x_first = 0.0;
        double x_second = 0.0;
        double y_first = 0.0;
        double y_second = 0.0;
        std::int32_t x_point_count = 0;
        std::int32_t y_point_count = 0;
        // False for a measurement at a single position.
        bool is_grid = true;
    };

    // "Fw" fields describe the forward (approach) ramp, "Bw" fields the
    // backward (retract) ramp.
    struct spec_parameters_info {
        std::int32_t output_type = 0;
        std::int32_t repetition = 0;
        std::int32_t repetition_mode = 0;
        double fw_mod_time = 0.0;
        double bw_mod_time = 0.0;
        double mod_rel_value = 0.0;
        std::int32_t fw_mod_datapoints = 0;
        std::int32_t bw_mod_datapoints = 0;
        std::int32_t sync_out_mode = 0;
        std::int32_t feedback_active = 0;
        bool auto_chart_settings = false;
        bool auto_capture = false;
        std::int32_t spec_end_mode = 0;
        double fw_mod_range = 0.0;
        double bw_mod_range = 0.0;
        double xy_move_speed = 0.0;
        double start_offset = 0.0;
        double start_offset_move_speed = 0.0;
        std::int32_t fw_mod_mode = 0;
        std::int32_t bw_mod_mode = 0;
        double fw_mod_stop_value = 0.0;
        std::string fw_mod_stop_value_unit;
        double bw_mod_stop_value = 0.0;
        std::string bw_mod_stop_value_unit;
        std::int32_t fw_mod_stop_mode = 0;
        std::int32_t bw_mod_stop_mode = 0;
        double fw_pause_time = 0.0;
        double bw_pause_time = 0.0;
        std::int32_t fw_pause_datapoints = 0;
        std::int32_t bw_pause_datapoints = 0;
        std::int32_t fw_pause_mode = 0;
        std::int32_t bw_pause_mode = 0;
        std::int32_t auto_recalibrate_probe_interval = 0;
        double pressure_pulse_value = 0.0;
        double pressure_pulse_duration = 0.0;
        bool pressure_pulse_relative = false;
        // Whether "PressureActionId" holds a number other than 0.
        bool pressure_action_set = false;
        std::int32_t pressure_action_id = 0;
        std::int32_t modulation_stop_value_bandwidth = 0;
    };

    // Loads the library if needed and opens the file.
    explicit kvd_meta_info(const std::filesystem::path& file_path);
    // Closes the file; a failing close is ignored.
    ~kvd_meta_info();

    kvd_meta_info(const kvd_meta_info&) = delete;
    kvd_meta_info& operator=(const kvd_meta_info&) = delete;

    // Walks the file's meta-info tree into the map. Library errors end the
    // walk of the branch they occur in: each is logged under
    // "kvd_meta_info" at info level and the walk goes on with the next
    // sibling, and the map keeps what was read. Calling it again adds
    // nothing new.
    const meta_map& read_tree();

    // The number "In5" records, in the controller's unit (ten times m/V,
    // spectroscopy/deflection_sensitivity_unit.h), whatever unit it names.
    double parse_deflection_sensitivity() const;
    double parse_spring_constant() const;
    spec_map_info parse_spec_map_info() const;
    spec_parameters_info parse_spec_parameters() const;

    static double parse_deflection_sensitivity(const meta_map& meta);
    static double parse_spring_constant(const meta_map& meta);
    static spec_map_info parse_spec_map_info(const meta_map& meta);
    static spec_parameters_info parse_spec_parameters(const meta_map& meta);

private:
    void read_item(std::uint64_t item);

    // Leave the field as it is when the key is missing or its value has 4
    // characters or fewer.
    static void read_int_value(const meta_map& meta, const std::string& key, std::int32_t& field);
    static void read_double_value(const meta_map& meta, const std::string& key, double& field);
    static void read_bool_value(const meta_map& meta, const std::string& key, bool& field);
    static void read_unit_text(const meta_map& meta, const std::string& key, std::string& field);

    kvo_kvd_dll_wrapper dll_wrapper_;
    meta_map meta_map_;
};

}  // namespace kelvora::kvostd::io
