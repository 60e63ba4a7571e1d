#pragma once

// One XML configuration file in memory: the storage behind backend_xml.
//
// The file holds the declaration, the root element "root" and one child
// element per section, named after the section. The file is read at most
// once, on the first load or store, and never again. A store replaces its
// section by a new element at the end of "root". With the scheme "xml-file"
// the document is written back when the object is destroyed, or earlier by
// write_changes, once a store changed a section; with "xml-file-no-cache" it
// is written at every store. The file
// path is the URI's path part, as UTF-8 bytes.
//
// A file that exists but does not parse, or whose only top-level element is
// not "root", leaves an empty document; before the
// first write replaces such a file, its bytes are kept next to it as
// "<file name>.bak" (".bak1", ".bak2", ... when taken; util::keep_backup_copy),
// so that an unreadable file is never lost. The file is replaced whole (util::replace_file): a write
// that fails leaves the previous file as it was and throws (the destructor
// logs instead).
//
// No lock of its own: the core configuration calls it under its mutex.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "kvostd/config/backend_base.h"
#include "kvostd/config/config_record_traits.h"
#include "kvostd/config/kvo_config_dll_wrapper.h"
#include "kvostd/util/kvo_exception.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::config {

class backend_xml_impl : public backend_base, private util::non_copyable {
public:
    // A new implementation for "xml-file" (caching) or "xml-file-no-cache";
    // an empty pointer for any other scheme.
    static std::shared_ptr<backend_xml_impl> create(const util::uri& location);

    // Writes a document that holds unwritten stores; a failure is logged at
    // critical level, never thrown.
    ~backend_xml_impl() override;

    // Makes sure the document exists and has its root element; reads the file
    // the first time. Throws kvo_exception<> when an existing file does not
    // parse (the document then stays empty).
    void load_document();

    // Selects the section for reading when it exists; never throws.
    void load_section(const std::string& section_name) noexcept;

    // Selects a new, empty section element at the end of "root".
    void load_section_for_writing(const std::string& section_name);

    // Whether the section exists. Before the document is loaded it looks
    // into the file without keeping it and without logging.
    bool has_section(const std::string& section_name);

    // The record T read from its section; throws kvo_exception<> when the
    // section cannot be selected. A key reader's error leaves as it is.
    template <class T>
    T load();

    // Stores the record as the newest version of its family into its
    // section, then marks the document for writing or writes it.
    template <class T>
    void store(const T& record);

    // Writes the document, creating missing folders. Throws the file-system
    // error of folder creation, or kvo_exception<> when the file could not be
    // written.
    void save_to_file();

    // With "xml-file": writes the document now when it holds stores that
    // are not in the file yet, as save_to_file does, so that a failure can
    // be shown while the program runs. A later write at destruction then
    // happens only when something changed since.
    void write_changes();

    std::filesystem::path file_path() const;

    // The selected section element (null when none).
    pugi::xml_node xml_node() const { return xml_node_; }

private:
    backend_xml_impl(util::uri location, bool cache);

    // Marks the document for writing (when the stored section differs from
    // the one it replaced), or writes it.
    void stored();
    void keep_unreadable_file(const std::filesystem::path& path);
    [[noreturn]] void fail_save(const std::filesystem::path& path, const std::string& reason);
    // Logs the error of a section that cannot be selected; returns its text.
    std::string log_missing_section(const std::string& section_name) const;

    std::unique_ptr<pugi::xml_document> document_;
    pugi::xml_node xml_node_;
    // A store that leaves a section as it was changes nothing to write.
    bool dirty_ = false;
    // The stored section's content before the store; none when it was new.
    std::optional<std::string> section_before_;
    const bool cache_;
    // The file existed but did not parse: keep a copy before replacing it.
    bool unreadable_file_ = false;
};

template <class T>
T backend_xml_impl::load() {
    const std::string section_name(config_record_traits<T>::section_name);
    load_section(section_name);
    T record{};
    if (!xml_node_) KVO_THROW(util::kvo_exception<>(log_missing_section(section_name)));
    kvo_config_dll_wrapper::instance()->load(xml_node_, record);
    return record;
}

template <class T>
void backend_xml_impl::store(const T& record) {
    load_section_for_writing(std::string(config_record_traits<T>::section_name));
    kvo_config_dll_wrapper::instance()->store(xml_node_, record, std::numeric_limits<std::int64_t>::max());
    stored();
}

}  // namespace kelvora::kvostd::config
