/*
 * Moves pugixml documents to and from files for the templates of the header. Saving serializes the
 * document into one string in memory and only then calls replace_file, so the target is not
 * touched while text is still being produced. Loading parses into a document that the caller owns;
 * the returned node is a handle into it and must not be used after that document is gone.
 */
#include "kvostd/util/xml_file.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "kvostd/util/replace_file.h"

namespace kelvora::kvostd::util::detail {

namespace {

constexpr const char* xml_parse_failure = "failed to parse xml";

// Builds the text for both the throw in load_xml_file and the comparison in
// xml_read_failure_reason; the two match only while they share this function.
std::string xml_parse_failure_text(const std::filesystem::path& path) {
    return std::string("from_xml() ") + xml_parse_failure + " " + path.string();
}

}  // namespace

void check_xml_file_parent(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    // For a bare name such as "a.xml" parent_path() is empty, and an empty path would be reported
    // as not found.
    if (parent.empty()) parent = ".";
    std::error_code error;
    const auto status = std::filesystem::status(parent, error);
    // The error_code overload does not throw, so a folder whose status cannot be read is also
    // reported as not existing.
    if (error || !std::filesystem::exists(status))
        throw std::runtime_error("ERROR parent of path " + path.string() + " does not exist");
    if (!std::filesystem::is_directory(status))
        throw std::runtime_error("ERROR parent of path " + path.string() + " is not a directory");
}

namespace {

// Collects the document's text, so that it reaches the file in one piece.
class string_writer : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

}  // namespace

void save_xml_file(const pugi::xml_document& document, const std::filesystem::path& path) {
    if (const std::error_code error = save_xml_document(document, path))
        throw std::runtime_error("ERROR " + could_not_write_to(path, error));
}

pugi::xml_node load_xml_file(pugi::xml_document& document, const std::filesystem::path& path,
                             const std::string& root_name) {
    if (!document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto))
        throw std::runtime_error(xml_parse_failure_text(path));
    const pugi::xml_node root = document.child(root_name.c_str());
    if (!root) throw std::runtime_error("failed to parse xml missing tag " + root_name);
    return root;
}

}  // namespace kelvora::kvostd::util::detail

namespace kelvora::kvostd::util {

std::string xml_read_failure_reason(const std::exception& error, const std::filesystem::path& file) {
    // Compares contents, not pointers, because the right side is a std::string.
    if (error.what() == detail::xml_parse_failure_text(file)) return detail::xml_parse_failure;
    return error.what();
}

std::error_code save_xml_document(const pugi::xml_document& document, const std::filesystem::path& path) {
    detail::string_writer text;
    document.save(text, "\t", pugi::format_default, pugi::encoding_auto);
    return replace_file(path, text.text);
}

}  // namespace kelvora::kvostd::util
