#include "kvostd/util/xml_file.h"

#include <stdexcept>
#include <system_error>

namespace kelvora::kvostd::util::detail {

void check_xml_file_parent(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code error;
    const auto status = std::filesystem::status(parent, error);
    if (error || !std::filesystem::exists(status))
        throw std::runtime_error("ERROR parent of path " + path.string() + " does not exist");
    if (!std::filesystem::is_directory(status))
        throw std::runtime_error("ERROR parent of path " + path.string() + " is not a directory");
}

void save_xml_file(const pugi::xml_document& document, const std::filesystem::path& path) {
    if (!document.save_file(path.c_str(), "\t", pugi::format_default, pugi::encoding_auto))
        throw std::runtime_error("ERROR could not write to " + path.string());
}

pugi::xml_node load_xml_file(pugi::xml_document& document, const std::filesystem::path& path,
                             const std::string& root_name) {
    if (!document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto))
        throw std::runtime_error("from_xml() failed to parse xml " + path.string());
    const pugi::xml_node root = document.child(root_name.c_str());
    if (!root) throw std::runtime_error("failed to parse xml missing tag " + root_name);
    return root;
}

}  // namespace kelvora::kvostd::util::detail
