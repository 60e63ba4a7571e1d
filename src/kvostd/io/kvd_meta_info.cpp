/*
 * Opens one kvd file, flattens its meta-info tree into a map from name to text and turns chosen
 * texts into numbers, units and settings. read_tree() starts the recursive read_item(), which
 * fills the map through the library wrapper; the parsers look only at a map, so their static forms
 * need no open file. Texts are cut up by split_at() and bracketed_text() before the tolvo::crt
 * functions convert them. The parsers for sensitivity, spring constant and map throw when the
 * entry they need is missing, whereas the spectroscopy parameters fall back to defaults.
 */
#include "kvostd/io/kvd_meta_info.h"

#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "kvostd/util/exception_report.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "tolvo/crt_texts.h"

namespace kelvora::kvostd::io {

namespace {

const char* const logger_name = "kvd_meta_info";

// Values this short cannot hold a bracketed number worth reading ("[12]" is
// four characters).
constexpr std::size_t shortest_readable_value = 5;

// Every field between the separators; adjacent separators give empty fields.
std::vector<std::string> split_at(const std::string& text, const char* separators) {
    std::vector<std::string> fields;
    // Even an empty text gives one field, so callers may use front() without a check. "a;;b" split
    // at ";" gives "a", "" and "b".
    boost::split(fields, text, boost::is_any_of(separators));
    return fields;
}

// The text between the first "[" and the next "]" (or the end).
std::string bracketed_text(const std::string& value) {
    // For "[0.2]*[N/m]" the split at "[" gives "", "0.2]*" and "N/m]"; field 1 cut at "]" leaves
    // "0.2". Without a "[" there is only field 0, and the access to field 1 throws.
    const std::vector<std::string> after_open = split_at(value, "[");
    return split_at(tolvo::crt::vector_at(after_open, 1), "]").front();
}

// The value of `key`, when it is long enough to be read.
const std::string* readable_value(const kvd_meta_info::meta_map& meta, const std::string& key) {
    const auto found = meta.find(key);
    // The length counts brackets and unit too: "[1]*[V]" has seven characters and is read, "[1]"
    // is not. The returned pointer refers into the map and is valid only while that entry exists.
    if (found == meta.end() || found->second.size() < shortest_readable_value) return nullptr;
    return &found->second;
}

}  // namespace

// If loading or opening throws here, the destructor of this class does not run, so no close is
// attempted.
kvd_meta_info::kvd_meta_info(const std::filesystem::path& file_path) : dll_wrapper_(file_path) {}

kvd_meta_info::~kvd_meta_info() {
    // Destructors are noexcept by default, so an exception leaving this one would end the process.
    try {
        dll_wrapper_.close_file();
    } catch (...) {
    }
}

const kvd_meta_info::meta_map& kvd_meta_info::read_tree() {
    try {
        // Library errors that read_item() lets through end here. Other types, such as the one
        // thrown for an absent export, go on to the caller.
        read_item(dll_wrapper_.get_meta_info_tree_root_handle());
    } catch (const util::kvo_exception<kvo_kvd_dll_exception_pl>&) {
        util::log(util::log_level::info, logger_name, util::exception_report());
    }
    return meta_map_;
}

// Recurses as deep as the groups are nested. Groups add no entry of their own, and a handle of 0
// counts as no item.
void kvd_meta_info::read_item(std::uint64_t item) {
    if (item == 0) return;
    if (!dll_wrapper_.is_meta_info_item_a_group(item)) {
        std::string name = dll_wrapper_.get_meta_info_item_name(item);
        std::string value = dll_wrapper_.get_meta_info_item_value(item);
        // emplace() leaves an existing entry untouched, which is what lets the first item of a
        // name win; an assignment would let the last one win.
        meta_map_.emplace(std::move(name), std::move(value));
        return;
    }
    const std::uint64_t child_count = dll_wrapper_.get_meta_info_item_child_count(item);
    // Keeps the first-child call below from being made on an empty group.
    if (child_count == 0) return;
    std::uint64_t child = dll_wrapper_.select_first_child_meta_info_item(item);
    read_item(child);
    // Starts at 1 because the first child is already read: three children take one first-child
    // call and two next-sibling calls.
    for (std::uint64_t i = 1; i < child_count; ++i) {
        // A failing step costs that sibling only; the next step starts from
        // the last child obtained.
        try {
            // child moves on before the item is read, so an error inside the second child still
            // lets the next step go to the third. When the step itself throws, the assignment does
            // not happen and child keeps its handle.
            child = dll_wrapper_.select_next_meta_info_item(child);
            if (child != 0) read_item(child);
        } catch (const util::kvo_exception<kvo_kvd_dll_exception_pl>& e) {
            util::log(util::log_level::info, logger_name, e.what());
        }
    }
}

// The member forms hand the object's own map to the static ones. Called before read_tree(), this
// one throws for the missing entry, while parse_spec_parameters() returns plain defaults.
double kvd_meta_info::parse_deflection_sensitivity() const {
    return parse_deflection_sensitivity(meta_map_);
}

double kvd_meta_info::parse_spring_constant() const {
    return parse_spring_constant(meta_map_);
}

kvd_meta_info::spec_map_info kvd_meta_info::parse_spec_map_info() const {
    return parse_spec_map_info(meta_map_);
}

kvd_meta_info::spec_parameters_info kvd_meta_info::parse_spec_parameters() const {
    return parse_spec_parameters(meta_map_);
}

double kvd_meta_info::parse_deflection_sensitivity(const meta_map& meta) {
    const auto found = meta.find("In5");
    if (found == meta.end()) KVO_THROW(std::runtime_error("Signal \"In5\" not found. Unsupported meta data."));
    // "a,b,2.5,c" gives four fields, so index 2 is taken and the result is 2.5.
    const std::vector<std::string> fields = split_at(found->second, ",");
    // A single field has no second-to-last one: the index wraps and fails.
    return tolvo::crt::stod(tolvo::crt::vector_at(fields, fields.size() - 2));
}

double kvd_meta_info::parse_spring_constant(const meta_map& meta) {
    const auto found = meta.find("Prop0");
    if (found == meta.end()) KVO_THROW(std::runtime_error("Cantilever \"Prop0\" not found. Unsupported meta data."));
    return tolvo::crt::stod(bracketed_text(found->second));
}

kvd_meta_info::spec_map_info kvd_meta_info::parse_spec_map_info(const meta_map& meta) {
    spec_map_info map_info;
    const auto map0 = meta.find("Map0");
    if (map0 != meta.end()) {
        const std::vector<std::string> map_geom_elements = split_at(map0->second, ";");
        // The last two fields count here but are not converted. "0;10;0;5;4;2;;" has eight fields,
        // two of them empty, and gives 4 by 2 points; without its final ";" it has seven and
        // throws.
        if (map_geom_elements.size() != 8) {
            KVO_THROW(spec_map_parse_error("Spec map info not correct. Unsupported meta data. Size: " +
                                           std::to_string(map_geom_elements.size())));
        }
        map_info.x_first = tolvo::crt::stod(map_geom_elements[0]);
        map_info.x_second = tolvo::crt::stod(map_geom_elements[1]);
        map_info.y_first = tolvo::crt::stod(map_geom_elements[2]);
        map_info.y_second = tolvo::crt::stod(map_geom_elements[3]);
        map_info.x_point_count = tolvo::crt::stoi(map_geom_elements[4]);
        map_info.y_point_count = tolvo::crt::stoi(map_geom_elements[5]);
        return map_info;
    }
    // Reached only without "Map0", which takes precedence whatever "SpecMode" says. The match is
    // exact, and the extent keeps its zero defaults.
    const auto spec_mode = meta.find("SpecMode");
    if (spec_mode != meta.end() && spec_mode->second == "Position") {
        map_info.x_point_count = 1;
        map_info.y_point_count = 1;
        map_info.is_grid = false;
        return map_info;
    }
    KVO_THROW(spec_map_parse_error("Spec map info \"Map0\" not found. Unsupported meta data."));
}

kvd_meta_info::spec_parameters_info kvd_meta_info::parse_spec_parameters(const meta_map& meta) {
    // Starts from the defaults, which the readers replace only for readable values. A value that
    // is long enough but has no number in brackets throws and ends the whole parse.
    spec_parameters_info p;
    read_int_value(meta, "OutputType", p.output_type);
    read_int_value(meta, "Repetition", p.repetition);
    read_int_value(meta, "RepetitionMode", p.repetition_mode);
    read_double_value(meta, "FwModTime", p.fw_mod_time);
    read_double_value(meta, "BwModTime", p.bw_mod_time);
    read_double_value(meta, "ModRelValue", p.mod_rel_value);
    read_int_value(meta, "FwModDatapoints", p.fw_mod_datapoints);
    read_int_value(meta, "BwModDatapoints", p.bw_mod_datapoints);
    read_int_value(meta, "SyncOutMode", p.sync_out_mode);
    read_int_value(meta, "FeedbackActive", p.feedback_active);
    read_bool_value(meta, "AutoChartSettings", p.auto_chart_settings);
    read_bool_value(meta, "AutoCapture", p.auto_capture);
    read_int_value(meta, "SpecEndMode", p.spec_end_mode);
    read_double_value(meta, "FwModRange", p.fw_mod_range);
    read_double_value(meta, "BwModRange", p.bw_mod_range);
    read_double_value(meta, "XYMoveSpeed", p.xy_move_speed);
    read_double_value(meta, "StartOffset", p.start_offset);
    read_double_value(meta, "StartOffsetMoveSpeed", p.start_offset_move_speed);
    read_int_value(meta, "FwModMode", p.fw_mod_mode);
    read_int_value(meta, "BwModMode", p.bw_mod_mode);
    read_double_value(meta, "FwModStopValue", p.fw_mod_stop_value);
    // The same text is read twice: "[1.5]*[V]" gives 1.5 to the value and "V" to the unit.
    read_unit_text(meta, "FwModStopValue", p.fw_mod_stop_value_unit);
    read_double_value(meta, "BwModStopValue", p.bw_mod_stop_value);
    read_unit_text(meta, "BwModStopValue", p.bw_mod_stop_value_unit);
    read_int_value(meta, "FwModStopMode", p.fw_mod_stop_mode);
    read_int_value(meta, "BwModStopMode", p.bw_mod_stop_mode);
    read_double_value(meta, "FwPauseTime", p.fw_pause_time);
    read_double_value(meta, "BwPauseTime", p.bw_pause_time);
    read_int_value(meta, "FwPauseDatapoints", p.fw_pause_datapoints);
    read_int_value(meta, "BwPauseDatapoints", p.bw_pause_datapoints);
    read_int_value(meta, "FwPauseMode", p.fw_pause_mode);
    read_int_value(meta, "BwPauseMode", p.bw_pause_mode);
    read_int_value(meta, "AutoRecalibrateProbeInterval", p.auto_recalibrate_probe_interval);
    read_double_value(meta, "PressurePulseValue", p.pressure_pulse_value);
    read_double_value(meta, "PressurePulseDuration", p.pressure_pulse_duration);
    read_bool_value(meta, "PressurePulseRelative", p.pressure_pulse_relative);
    // One entry feeds both fields: "[123]" sets the flag to true and the id to 123.
    read_bool_value(meta, "PressureActionId", p.pressure_action_set);
    read_int_value(meta, "PressureActionId", p.pressure_action_id);
    read_int_value(meta, "ModulationStopValueBandwidth", p.modulation_stop_value_bandwidth);
    return p;
}

void kvd_meta_info::read_int_value(const meta_map& meta, const std::string& key, std::int32_t& field) {
    // Conversion stops at the first character that cannot belong to an integer, so "[12.7]" gives
    // 12.
    if (const std::string* value = readable_value(meta, key)) field = tolvo::crt::stoi(bracketed_text(*value));
}

void kvd_meta_info::read_double_value(const meta_map& meta, const std::string& key, double& field) {
    if (const std::string* value = readable_value(meta, key)) field = tolvo::crt::stod(bracketed_text(*value));
}

void kvd_meta_info::read_bool_value(const meta_map& meta, const std::string& key, bool& field) {
    // The text is read as an integer first, so "[0.5]" becomes 0 and therefore false.
    if (const std::string* value = readable_value(meta, key)) field = tolvo::crt::stoi(bracketed_text(*value)) != 0;
}

void kvd_meta_info::read_unit_text(const meta_map& meta, const std::string& key, std::string& field) {
    const std::string* value = readable_value(meta, key);
    if (!value) return;
    const std::vector<std::string> parts = split_at(*value, "*");
    // Anything but exactly one "*" clears the field instead of keeping it: "[1.5]" has one part
    // and gives an empty unit. With two parts, the second must contain a "[" or bracketed_text()
    // throws.
    field = parts.size() == 2 ? bracketed_text(parts[1]) : std::string();
}

}  // namespace kelvora::kvostd::io
