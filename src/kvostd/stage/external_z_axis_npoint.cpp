#include "kvostd/stage/external_z_axis_npoint.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include <pugixml.hpp>

#include "kvostd/core/scan_head_core.h"
#include "kvostd/util/keep_backup_copy.h"
#include "kvostd/util/log.h"
#include "kvostd/util/xml_file.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::stage {

namespace {

const char* const logger = "external_z_axis_npoint";
const char* const root_name = "properties";
constexpr int output_signal = 12;
constexpr int input_signal = 10;
const char* const output_signal_name = "npoint out";
const char* const input_signal_name = "npoint sensor in";

void log_error(const std::string& text) {
    util::log(util::log_level::error, logger, text);
}

// Parses the file and gives its root element; the check and the load both
// read the file this way, each on its own.
pugi::xml_node load_root(pugi::xml_document& document, const std::filesystem::path& path) {
    if (!document.load_file(path.c_str())) throw std::runtime_error("Failed to parse xml " + path.string());
    const pugi::xml_node root = document.child(root_name);
    if (!root) throw std::runtime_error(std::string("Failed to parse xml missing tag ") + root_name);
    return root;
}

void read_switch(const pugi::xml_node& root, const char* key, external_z_axis_npoint::switch_property& property) {
    const pugi::xml_node element = root.child(key);
    if (!element) throw std::runtime_error(std::string("failed to parse xml missing tag ") + key);
    // True for a text starting with 1, t, T, y or Y; anything else is false.
    property.set_value(element.text().as_bool(), true);
}

}  // namespace

external_z_axis_npoint::external_z_axis_npoint(core::scan_head_core& scan_head)
    : scan_head_(scan_head),
      out_max_(5e-5, std::string("m")),
      out_offset_(0.0, std::string("m")),
      out_inverted_(true),
      in_max_(5.19285e-5, std::string("m")),
      in_offset_(0.0, std::string("m")),
      in_inverted_(true) {}

void external_z_axis_npoint::init(const std::filesystem::path& path) {
    path_ = path;
    if (!check_file()) {
        if (keep_unreadable_file()) save();
        return;
    }
    load();
    configure_and_judge();
}

void external_z_axis_npoint::apply() {
    if (!check_file()) return;
    load();
    configure_and_judge();
}

bool external_z_axis_npoint::keep_unreadable_file() {
    std::error_code error;
    // A missing file holds nothing to keep.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path_, error))) return true;
    const std::filesystem::path backup = util::keep_backup_copy(path_, error);
    if (backup.empty()) {
        // Its values are worth more than the defaults: it stays as it is.
        log_error("init() unreadable file: " + path_.string() + " could not be kept (" + error.message() +
                  ") and is left as it is");
        return false;
    }
    log_error("init() unreadable file: " + path_.string() + " kept as: " + backup.string());
    return true;
}

bool external_z_axis_npoint::check_file() {
    try {
        pugi::xml_document document;
        load_root(document, path_);
        valid_ = true;
    } catch (const std::runtime_error& e) {
        log_error(e.what());
        valid_ = false;
    }
    return valid_;
}

void external_z_axis_npoint::load() {
    pugi::xml_document document;
    const pugi::xml_node root = load_root(document, path_);
    out_max_.assign_from(util::sci_property_from_xml(root, "out_max"));
    out_offset_.assign_from(util::sci_property_from_xml(root, "out_offset"));
    read_switch(root, "out_inverted", out_inverted_);
    in_max_.assign_from(util::sci_property_from_xml(root, "in_max"));
    in_offset_.assign_from(util::sci_property_from_xml(root, "in_offset"));
    read_switch(root, "in_inverted", in_inverted_);
}

void external_z_axis_npoint::save() {
    // The file is replaced as a whole or not at all; a failure must not end
    // the session's start, and the next start tries again.
    try {
        util::write_xml_file(path_, root_name, [this](pugi::xml_node& root) {
            util::sci_property_to_xml(root, "out_max", out_max_);
            util::sci_property_to_xml(root, "out_offset", out_offset_);
            util::xml_write_bool(root, "out_inverted", out_inverted_.get_value());
            util::sci_property_to_xml(root, "in_max", in_max_);
            util::sci_property_to_xml(root, "in_offset", in_offset_);
            util::xml_write_bool(root, "in_inverted", in_inverted_.get_value());
        });
    } catch (const std::exception&) {
        log_error("init() could not write " + path_.string());
    }
}

bool external_z_axis_npoint::configure() {
    // Both signals are set and read back before anything is judged, so the
    // input is configured even when the output was refused.
    bool all_taken = true;
    auto signal = [&](int id, const char* name, const length_property& max, const length_property& offset) {
        const std::string unit = max.get_unit();
        const double max_value = max.get_value();
        const double offset_value = offset.get_value();
        scan_head_.calibration_signal_name(id, name);
        scan_head_.calibration_signal_unit(id, unit);
        scan_head_.calibration_signal_max(id, max_value);
        scan_head_.calibration_signal_offset(id, offset_value);
        return [&, id, name = std::string(name), unit, max_value, offset_value] {
            // Exact comparisons: a controller that rounds has not taken the value.
            all_taken = (scan_head_.calibration_signal_name(id) == name) && all_taken;
            all_taken = (scan_head_.calibration_signal_unit(id) == unit) && all_taken;
            all_taken = (scan_head_.calibration_signal_max(id) == max_value) && all_taken;
            all_taken = (scan_head_.calibration_signal_offset(id) == offset_value) && all_taken;
        };
    };

    auto read_back_output = signal(output_signal, output_signal_name, out_max_, out_offset_);
    const bool inverted = out_inverted_.get_value();
    scan_head_.inverted_user_output2(inverted);
    read_back_output();
    all_taken = (scan_head_.inverted_user_output2() == inverted) && all_taken;

    signal(input_signal, input_signal_name, in_max_, in_offset_)();
    return all_taken;
}

void external_z_axis_npoint::configure_and_judge() {
    try {
        if (!configure()) throw std::runtime_error("Could not configure external_z_axis_npoint input and output");
    } catch (const std::runtime_error& e) {
        // Whatever stopped the configuration, the controller does not hold
        // the external axis's settings: "External" must not be offered.
        valid_ = false;
        log_error(e.what());
    }
}

}  // namespace kelvora::kvostd::stage
