#pragma once

// The session file "my_ozu_session" of an experiment folder: the experiment's
// name, the overview camera's lens configuration, the user mode, the names of
// the experiment's measurements and the current one.
//
// The file is XML below the root element "my_ozu_properties", one element
// per field in the order session name, lens configuration name (only when
// set), user mode with its "type_", the measurement names as "element"
// children, current measurement. It is written through a temporary file in
// the experiment folder, so a failed save keeps the earlier session file.
//
// The experiment folder must exist: otherwise both directions throw
// std::runtime_error "session_properties::prepare_file_path() path is not
// diretory" (logged at the throw site) before anything else is looked at.
// The other failures are those of util::write_xml_file / read_xml_file and
// the "Missing key" error of a required element; none is caught here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace kelvora::my_ozu::application {

struct session_properties {
    struct user_mode {
        enum type : std::int32_t { basic = 0, expert = 1 };
        std::int32_t type_ = basic;

        friend bool operator==(const user_mode&, const user_mode&) = default;
    };

    // The instrument the session drives: the sample sits on the motorised
    // stage, or under the inverted microscope. The launcher's choice; not
    // part of the file.
    struct hardware_setup {
        enum type : std::int32_t { motor_stage = 0, inverted_microscope = 1 };
    };

    std::optional<std::string> overview_lens_config_name_;
    std::string session_name_;
    user_mode user_mode_;
    // Unique, in ascending byte order: the names of the measurement folders.
    std::set<std::string> measurement_names_;
    // May be empty: no measurement is current.
    std::string current_measurement_;

    friend bool operator==(const session_properties&, const session_properties&) = default;

    // The session file's name in its experiment folder.
    static constexpr const char* file_name = "my_ozu_session";

    // The experiment folder joined with "my_ozu_session".
    static std::filesystem::path prepare_file_path(const std::filesystem::path& experiment_folder);
    static void to_xml(const std::filesystem::path& experiment_folder, const session_properties& properties);
    static session_properties from_xml(const std::filesystem::path& experiment_folder);
    // True for any entry of that name, whatever its kind and permissions.
    static bool session_file_exists(const std::filesystem::path& experiment_folder);
};

}  // namespace kelvora::my_ozu::application
