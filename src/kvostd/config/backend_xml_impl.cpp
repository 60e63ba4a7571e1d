/*
 * Keeps one parsed pugixml document per configuration file and hands its section elements to the
 * load and store templates of the header. A read goes through load_section and load_document, then
 * the record reader works on xml_node_. A store goes through load_section_for_writing, the record
 * writer and then stored(), which either saves at once or sets dirty_ for write_changes or the
 * destructor. xml_node_ is a handle into document_, so it must not be used after its element is
 * removed or the document is reset.
 */
#include "kvostd/config/backend_xml_impl.h"

#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kvostd/util/keep_backup_copy.h"
#include "kvostd/util/log.h"
#include "kvostd/util/xml_file.h"

namespace kelvora::kvostd::config {

namespace fs = std::filesystem;

namespace {

const char* const logger_name = "backend_xml_impl";

// Counts an entry of any kind, a folder too, so that load_document reports a folder as a broken
// file instead of starting a new document. Links are followed: one that leads nowhere counts as
// missing.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// Parses a file with pugixml's default options and automatic encoding. Only
// regular files are handed to pugixml: a folder would make it ask for an
// absurd buffer, and a pipe would block; both fail as a read error.
pugi::xml_parse_result parse_file(pugi::xml_document& document, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        pugi::xml_parse_result result;
        result.status = pugi::status_io_error;
        return result;
    }
    return document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto);
}

// A section as written, to tell whether a store changed it.
std::string section_text(const pugi::xml_node& section) {
    std::ostringstream text;
    // Raw output has no added indentation or line breaks, so two sections give equal texts when
    // their names, attributes and children agree in content and order.
    section.print(text, "", pugi::format_raw);
    return text.str();
}

// True for a document whose only top-level element is "root".
bool holds_one_root(const pugi::xml_document& document) {
    int elements = 0;
    // Comments and other nodes that are not elements are passed over. Two "root" elements fail at
    // the second one, and a document with no element fails on the final count of 0.
    for (const pugi::xml_node node : document.children())
        if (node.type() == pugi::node_element) {
            if (++elements > 1 || std::string_view(node.name()) != "root") return false;
        }
    return elements == 1;
}

}  // namespace

std::shared_ptr<backend_xml_impl> backend_xml_impl::create(const util::uri& location) {
    const std::string scheme = location.scheme();
    // Plain new, because std::make_shared cannot reach the private constructor.
    if (scheme == "xml-file") return std::shared_ptr<backend_xml_impl>(new backend_xml_impl(location, true));
    if (scheme == "xml-file-no-cache") return std::shared_ptr<backend_xml_impl>(new backend_xml_impl(location, false));
    return {};
}

backend_xml_impl::backend_xml_impl(util::uri location, bool cache) : backend_base(std::move(location)), cache_(cache) {}

backend_xml_impl::~backend_xml_impl() {
    if (dirty_ && cache_) {
        try {
            save_to_file();
        } catch (...) {
            // Building the message or logging it may throw as well, and an exception leaving a
            // destructor would end the program.
            try {
                util::log(util::log_level::critical, logger_name,
                          "~backend_xml_impl() failed to save to file: " + uri_.to_string());
            } catch (...) {
            }
        }
    }
}

fs::path backend_xml_impl::file_path() const {
    return fs::path(uri_.path());
}

void backend_xml_impl::load_document() {
    // A non-null document_ is the mark that the file has been read, and it is set before parsing.
    // After a failed parse the first call throws, while the next one skips the file, adds "root"
    // to the empty document and succeeds.
    if (!document_) {
        document_ = std::make_unique<pugi::xml_document>();
        dirty_ = false;
        const fs::path path = file_path();
        if (entry_exists(path)) {
            const pugi::xml_parse_result result = parse_file(*document_, path);
            // A document of another root element is no file of ours either:
            // adding "root" beside it would leave two top-level elements.
            const std::string problem =
                !result ? result.description() : (holds_one_root(*document_) ? "" : "No single \"root\" element");
            if (!problem.empty()) {
                // pugixml keeps what it parsed before the error; nothing of a
                // broken file is used.
                document_->reset();
                std::error_code ec;
                // Set only for a regular file, since a folder or a pipe has no content that could
                // be copied before a save.
                unreadable_file_ = fs::is_regular_file(path, ec);
                const std::string message = fmt::format(
                    "backend_xml_impl::load_document() failed to open existing file: {} with description: {}",
                    path.string(), problem);
                util::log(util::log_level::error, logger_name, message);
                KVO_THROW(util::kvo_exception<>(message));
            }
        }
    }
    // Needed for a missing file and for the call after a failed parse; otherwise "root" is already
    // there.
    if (!document_->child("root")) document_->append_child("root");
}

void backend_xml_impl::load_section(const std::string& section_name) noexcept {
    xml_node_ = pugi::xml_node();
    try {
        load_document();
        xml_node_ = document_->child("root").child(section_name.c_str());
    } catch (...) {
        // load_document has already logged a broken file. Here the null handle is the whole error
        // report, and load() turns it into an exception.
        xml_node_ = pugi::xml_node();
    }
}

void backend_xml_impl::load_section_for_writing(const std::string& section_name) {
    load_document();
    pugi::xml_node root = document_->child("root");
    xml_node_ = root.child(section_name.c_str());
    // The old text has to be taken before the element is removed below, as stored() compares it
    // with the new one. No value means that the section is new.
    section_before_.reset();
    if (xml_node_)
        section_before_ = section_text(xml_node_);
    else
        xml_node_ = root.append_child(section_name.c_str());
    if (!xml_node_ || xml_node_.root() != document_->root()) {
        const std::string message =
            fmt::format("backend_xml_impl::load_document() failed create xml_node_ on file: {} with section_name: {}",
                        file_path().string(), section_name);
        util::log(util::log_level::error, logger_name, message);
        KVO_THROW(util::kvo_exception<>(message));
    }
    // A stored section starts empty and moves to the end of "root".
    pugi::xml_node parent = xml_node_.parent();
    // Removal destroys the node, so the parent is fetched first and xml_node_ is reassigned right
    // after. With sections A, B, C, storing A leaves B, C and an empty A for the record writer to
    // fill.
    parent.remove_child(xml_node_);
    xml_node_ = parent.append_child(section_name.c_str());
}

bool backend_xml_impl::has_section(const std::string& section_name) {
    if (document_) return static_cast<bool>(document_->child("root").child(section_name.c_str()));
    const fs::path path = file_path();
    if (!entry_exists(path)) return false;
    // Parsed into a local document, so a broken file just answers false here and load_document
    // still gets to report it later.
    pugi::xml_document scratch;
    if (!parse_file(scratch, path) || !holds_one_root(scratch)) return false;
    return static_cast<bool>(scratch.child("root").child(section_name.c_str()));
}

// Runs after the record writer has filled xml_node_. With caching, equal texts leave dirty_ as it
// is, so a change from an earlier store stays pending; a moved but otherwise equal section does
// not count as a change.
void backend_xml_impl::stored() {
    if (!cache_)
        save_to_file();
    else if (!section_before_ || *section_before_ != section_text(xml_node_))
        dirty_ = true;
}

void backend_xml_impl::write_changes() {
    if (dirty_ && cache_) save_to_file();
}

void backend_xml_impl::save_to_file() {
    if (!document_) return;
    const fs::path path = file_path();
    // A bare file name has an empty parent path, which names no folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // Must come before the write below, which replaces the bytes to be kept.
    if (unreadable_file_) keep_unreadable_file(path);
    // Replaced whole or not at all: the stored calibrations must survive a
    // save that fails half-way.
    if (const std::error_code error = util::save_xml_document(*document_, path)) fail_save(path, error.message());
    // Not reached when the save failed, because fail_save throws. dirty_ then keeps its value and
    // a pending change can be written by a later call.
    dirty_ = false;
}

void backend_xml_impl::keep_unreadable_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        unreadable_file_ = false;  // gone meanwhile: nothing to keep
        return;
    }
    const fs::path backup = util::keep_backup_copy(path, ec);
    // Throwing here stops save_to_file before it replaces the file. The flag stays set, so the
    // next save tries the copy again.
    if (backup.empty()) fail_save(path, "the unreadable file could not be kept (" + ec.message() + ")");
    unreadable_file_ = false;
    util::log(util::log_level::error, logger_name,
              fmt::format("backend_xml_impl::save_to_file() unreadable file: {} kept as: {}", path.string(),
                          backup.string()));
}

void backend_xml_impl::fail_save(const fs::path& path, const std::string& reason) {
    const std::string message =
        "backend_xml_impl::save_to_file() failed to save file: " + path.string() + ": " + reason;
    util::log(util::log_level::error, logger_name, message);
    KVO_THROW(util::kvo_exception<>(message));
}

// Returns the logged text so that the exception thrown by load() carries the same words.
std::string backend_xml_impl::log_missing_section(const std::string& section_name) const {
    const std::string message =
        fmt::format("backend_xml_impl::load() xml_node_ is nullptr on file: {} with section_name: {}",
                    file_path().string(), section_name);
    util::log(util::log_level::error, logger_name, message);
    return message;
}

}  // namespace kelvora::kvostd::config
