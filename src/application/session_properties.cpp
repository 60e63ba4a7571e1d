/*
 * Saves the session's fields to an XML file in the experiment folder and loads them back. Both
 * directions first pass through prepare_file_path, then give a callback to the XML file helpers,
 * which supply the root node to fill or read. The writer and the reader mirror each other element
 * by element, so a new or renamed field has to change in both.
 */
#include "application/session_properties.h"

#include <stdexcept>
#include <system_error>

#include <pugixml.hpp>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"
#include "kvostd/util/xml_file.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::my_ozu::application {

namespace {

namespace util = kvostd::util;

const char* const session_properties_logger = "session_properties";
const char* const root_name = "my_ozu_properties";

void write_properties(pugi::xml_node& root, const session_properties& properties) {
    util::xml_write_string(root, "session_name_", properties.session_name_);
    // An unset name leaves no element, and the reader then leaves the optional unset. An element
    // without text reads back as a set but empty name.
    if (properties.overview_lens_config_name_)
        util::xml_write_string(root, "overview_lens_config_name_", *properties.overview_lens_config_name_);
    pugi::xml_node user_mode = root.append_child("user_mode_");
    util::xml_write_int(user_mode, "type_", properties.user_mode_.type_);
    // Appended even when there are no names, because the reader requires this element in a root
    // that has content.
    pugi::xml_node names = root.append_child("measurement_names_");
    for (const auto& name : properties.measurement_names_) util::xml_write_string(names, "element", name);
    util::xml_write_string(root, "current_measurement_", properties.current_measurement_);
}

void read_properties(const pugi::xml_node& root, session_properties& properties) {
    // A root without content stands for the defaults.
    if (!root.first_child()) return;
    // Fields are overwritten one by one, so an error further down leaves the struct half filled;
    // from_xml lets its local copy go in that case.
    util::xml_read_string(root, "session_name_", properties.session_name_);
    if (const pugi::xml_node lens = root.child("overview_lens_config_name_"))
        properties.overview_lens_config_name_ = lens.text().get();
    // An empty user mode keeps the default; one with content must name it.
    if (const pugi::xml_node user_mode = util::xml_required_child(root, "user_mode_"); user_mode.first_child())
        util::xml_read_int(user_mode, "type_", properties.user_mode_.type_);
    const pugi::xml_node names = util::xml_required_child(root, "measurement_names_");
    properties.measurement_names_.clear();
    for (const pugi::xml_node name : names.children()) {
        // Text and comment nodes are skipped, and the element's own name is not checked. The set
        // drops repeats: a, b, a gives {a, b}.
        if (name.type() == pugi::node_element) properties.measurement_names_.insert(name.text().get());
    }
    util::xml_read_string(root, "current_measurement_", properties.current_measurement_);
}

}  // namespace

std::filesystem::path session_properties::prepare_file_path(const std::filesystem::path& experiment_folder) {
    // With an error code, a missing or unreadable folder makes is_directory return false instead
    // of throwing filesystem_error, so callers get the one runtime_error below.
    std::error_code error;
    if (!std::filesystem::is_directory(experiment_folder, error))
        KVO_THROW(std::runtime_error("session_properties::prepare_file_path() path is not diretory"));
    return experiment_folder / file_name;
}

void session_properties::to_xml(const std::filesystem::path& experiment_folder, const session_properties& properties) {
    const auto file_path = prepare_file_path(experiment_folder);
    util::log(util::log_level::info, session_properties_logger,
              "session_properties::to_xml() file_path: " + util::path_to_utf8(file_path));
    util::write_xml_file(file_path, root_name,
                         [&](pugi::xml_node& root) { write_properties(root, properties); });
}

session_properties session_properties::from_xml(const std::filesystem::path& experiment_folder) {
    const auto file_path = prepare_file_path(experiment_folder);
    util::log(util::log_level::info, session_properties_logger,
              "session_properties::from_xml() " + util::path_to_utf8(file_path));
    session_properties properties;
    util::read_xml_file(file_path, root_name, [&](const pugi::xml_node& root) { read_properties(root, properties); });
    return properties;
}

// Unlike the load and the save, this accepts a missing folder and returns false. The link itself
// is examined, not its target, so a dangling symbolic link counts as present.
bool session_properties::session_file_exists(const std::filesystem::path& experiment_folder) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(experiment_folder / file_name, error));
}

}  // namespace kelvora::my_ozu::application
