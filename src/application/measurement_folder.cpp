/*
 * Decides by text alone whether a name stays inside the experiment folder, and joins the two into
 * a path. Only the joining function asks the file system.
 */
#include "application/measurement_folder.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/utf8.h"

namespace kelvora::my_ozu::application {

namespace {

// Both, because session files written on Windows separate with "\".
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_valid_measurement_name(const std::string& name) {
    if (name.empty() || name == "." || name.find('\0') != std::string::npos) return false;
    // Joining a rooted path with operator/ discards the folder on its left, so such a name has to
    // be refused before the join.
    if (is_separator(name.front())) return false;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return false;
    const std::string_view text(name);
    std::size_t begin = 0;
    // The "<=" also admits the empty piece after a trailing separator. For "a/.." the pieces are
    // "a" and "..", and the second is refused; "a..b" is one piece and passes.
    while (begin <= text.size()) {
        std::size_t end = begin;
        while (end < text.size() && !is_separator(text[end])) ++end;
        if (text.substr(begin, end - begin) == "..") return false;
        begin = end + 1;
    }
    return true;
}

std::string invalid_measurement_name_text(const std::string& name) {
    return "Invalid measurement name '" + name + "'.";
}

std::filesystem::path prepare_measurement_folder_path(const std::filesystem::path& experiment_folder,
                                                      const std::string& name) {
    std::error_code error;
    // With the error code, a failed query reads as "no folder" and ends in the exception below
    // instead of a filesystem_error.
    if (!std::filesystem::is_directory(experiment_folder, error))
        KVO_THROW(std::runtime_error(
            "application::prepare_measurement_folder_path() cannot prepare path, it must be a folder"));
    if (!is_valid_measurement_name(name)) KVO_THROW(std::invalid_argument(invalid_measurement_name_text(name)));
    return experiment_folder / kvostd::util::utf8_to_path(name);
}

}  // namespace kelvora::my_ozu::application
