#pragma once

// One record as a whole XML file, for the files that live outside the
// configuration library (experiment picture, measurement information,
// result files).
//
// The record's side of the file is found by argument-dependent lookup:
//     void xml_write_record(pugi::xml_node& root, const Record& record);
//     void xml_read_record(const pugi::xml_node& root, Record& record);
// which append the record's keys below the root element, or read them with
// the readers of xml_values.h. A callable that takes the root element serves
// as well, for a file written from parts of a larger object.
//
// `write_xml_file` checks that the file's folder exists (a bare file name
// means the working directory), builds the document, and saves it with
// `save_xml_document`.
// `save_xml_document` writes a document as every XML file of OZU is written
// (tab indentation, an XML declaration, UTF-8 text) through `replace_file`
// (replace_file.h): a failed save leaves the old file whole and no temporary
// file behind, a symbolic link is written through to its target, the
// replaced file keeps its permission bits, and a file without write
// permission is not replaced. It returns the reason of a failure.
// Failures throw std::runtime_error
//     "ERROR parent of path <path> does not exist"
//     "ERROR parent of path <path> is not a directory"
//     "ERROR could not write to <path>: <reason>"
// `read_xml_file` parses the file and hands its root element of the given
// name to the record. Failures throw std::runtime_error
//     "from_xml() failed to parse xml <path>"
//     "failed to parse xml missing tag <root name>"
// and whatever the record's reader throws ("Missing key ..."). None of these
// errors is logged here: they reach the caller, who knows what the file is.
// A caller that hands such an error on with the file attached throws the
// kind unreadable_xml_file_pl (below); `xml_read_failure_reason` gives the
// reason without the file's path, for a message that names the file itself.

#include <concepts>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <pugixml.hpp>

#include "kvostd/util/kvo_exception.h"

namespace kelvora::kvostd::util {

// The kind of a read failure handed on with its file; what() is the text of
// the failure.
struct unreadable_xml_file_pl {
    std::filesystem::path file;
};
using unreadable_xml_file_error = kvo_exception<unreadable_xml_file_pl>;

// "failed to parse xml" for the failure read_xml_file reports for this file
// when it cannot be opened or holds no XML; the error's text for any other.
std::string xml_read_failure_reason(const std::exception& error, const std::filesystem::path& file);

[[nodiscard]] std::error_code save_xml_document(const pugi::xml_document& document, const std::filesystem::path& path);

namespace detail {

// Throws unless the parent folder of `path` exists and is a folder.
void check_xml_file_parent(const std::filesystem::path& path);
void save_xml_file(const pugi::xml_document& document, const std::filesystem::path& path);
// Parses the file into `document`; returns its root element of that name.
pugi::xml_node load_xml_file(pugi::xml_document& document, const std::filesystem::path& path,
                             const std::string& root_name);

}  // namespace detail

template <class Record>
void write_xml_file(const std::filesystem::path& path, const std::string& root_name, const Record& record) {
    detail::check_xml_file_parent(path);
    pugi::xml_document document;
    pugi::xml_node root = document.append_child(root_name.c_str());
    if constexpr (std::invocable<const Record&, pugi::xml_node&>)
        record(root);
    else
        xml_write_record(root, record);
    detail::save_xml_file(document, path);
}

template <class Record>
void read_xml_file(const std::filesystem::path& path, const std::string& root_name, Record&& record) {
    pugi::xml_document document;
    const pugi::xml_node root = detail::load_xml_file(document, path, root_name);
    if constexpr (std::invocable<Record, const pugi::xml_node&>)
        std::forward<Record>(record)(root);
    else
        xml_read_record(root, record);
}

}  // namespace kelvora::kvostd::util
