/*
 * Converts lens descriptions and per-category lens selections to and from XML. Both formats have a
 * root holding one list element with one child per entry, so shared templates walk that structure
 * while small read and write functions handle the fields of one entry. Corrections form a nested
 * list inside each lens and go through the same list reader. Each read function has to stay in
 * step with its write function, because they share the key names.
 */
#include "kvostd/camera/lens_config_files.h"

#include <cstdint>
#include <functional>
#include <utility>

#include "kvostd/util/xml_file.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::camera {

namespace {

using namespace util;

// Loading and saving share these names, so changing one makes files saved earlier unreadable.
const char* const lenses_root = "cameras_config";
const char* const lenses_list = "lenses";
const char* const user_root = "cameras_user_config";
const char* const user_list = "config";
const char* const entry_name = "element";

// Text alone does not count: an entry such as `<element>abc</element>` has a child node but no
// child element, and therefore reads as a default entry.
bool has_child_elements(const pugi::xml_node& node) {
    for (const pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element) return true;
    return false;
}

// The entries below the list element of the root: each child element gives
// one entry, read by `read` when it has child elements of its own.
template <class Entry>
std::vector<Entry> read_list(const pugi::xml_node& parent, const char* list_key,
                             const std::function<void(const pugi::xml_node&, Entry&)>& read) {
    std::vector<Entry> entries;
    for (const pugi::xml_node child : xml_required_child(parent, list_key).children()) {
        if (child.type() != pugi::node_element) continue;
        Entry entry{};
        if (has_child_elements(child)) read(child, entry);
        // Entries keep their document order, which matters for corrections because a lens makes
        // its first one active at construction.
        entries.push_back(std::move(entry));
    }
    return entries;
}

template <class Entry>
std::vector<Entry> read_root_list(const std::filesystem::path& path, const char* root_name, const char* list_key,
                                  const std::function<void(const pugi::xml_node&, Entry&)>& read) {
    std::vector<Entry> entries;
    read_xml_file(path, root_name, [&](const pugi::xml_node& root) {
        // Only a root with no children skips the list lookup; once it has a child, the list
        // element is required.
        if (root.first_child()) entries = read_list(root, list_key, read);
    });
    return entries;
}

template <class Entry>
void write_root_list(const std::filesystem::path& path, const char* root_name, const char* list_key,
                     const std::vector<Entry>& entries,
                     const std::function<void(pugi::xml_node&, const Entry&)>& write) {
    write_xml_file(path, root_name, [&](pugi::xml_node& root) {
        // The list element is written even for no entries, so a saved empty list has the element
        // that the reader requires.
        pugi::xml_node list = root.append_child(list_key);
        for (const auto& entry : entries) {
            pugi::xml_node element = list.append_child(entry_name);
            write(element, entry);
        }
    });
}

// The seventeen numbers of a correction, in the order they are written.
const std::pair<const char*, double lens_correction::*> correction_numbers[] = {
    {"focal_length_x", &lens_correction::focal_length_x},
    {"focal_length_y", &lens_correction::focal_length_y},
    {"optical_center_x", &lens_correction::optical_center_x},
    {"optical_center_y", &lens_correction::optical_center_y},
    {"distort_factor_k1", &lens_correction::distort_factor_k1},
    {"distort_factor_k2", &lens_correction::distort_factor_k2},
    {"distort_factor_p1", &lens_correction::distort_factor_p1},
    {"distort_factor_p2", &lens_correction::distort_factor_p2},
    {"distort_factor_k3", &lens_correction::distort_factor_k3},
    {"distort_factor_k4", &lens_correction::distort_factor_k4},
    {"distort_factor_k5", &lens_correction::distort_factor_k5},
    {"distort_factor_k6", &lens_correction::distort_factor_k6},
    {"distort_factor_s1", &lens_correction::distort_factor_s1},
    {"distort_factor_s2", &lens_correction::distort_factor_s2},
    {"distort_factor_s3", &lens_correction::distort_factor_s3},
    {"distort_factor_s4", &lens_correction::distort_factor_s4},
    {"projection_error", &lens_correction::projection_error},
};

void read_correction(const pugi::xml_node& node, lens_correction& c) {
    xml_read_uuid(node, "uid", c.uid);
    xml_read_string(node, "name", c.name);
    xml_read_string(node, "creation_date", c.creation_date);
    // The table pairs each key with its member and drives both reading and writing, so a new
    // number needs only one new row to be loaded and saved alike.
    for (const auto& [key, field] : correction_numbers) xml_read_double(node, key, c.*field);
}

void write_correction(pugi::xml_node& node, const lens_correction& c) {
    xml_write_uuid(node, "uid", c.uid);
    xml_write_string(node, "name", c.name);
    xml_write_string(node, "creation_date", c.creation_date);
    for (const auto& [key, field] : correction_numbers) xml_write_double(node, key, c.*field);
}

void read_lens(const pugi::xml_node& node, camera_lens_config& lens) {
    // The category is read into an integer and then cast, since the file stores the enumerator's
    // number. Renumbering `camera_device_category` would change the meaning of saved files.
    std::int32_t category = 0;
    xml_read_uuid(node, "uid", lens.uid);
    xml_read_int(node, "camera_category", category);
    lens.camera_category = static_cast<camera_device_category>(category);
    xml_read_string(node, "name", lens.name);
    // The entry type is named explicitly because it cannot be deduced from a plain function passed
    // as a `std::function`. A lens with an empty `lens_corrections` element gets no corrections,
    // whereas a lens that has other values but lacks this element fails to load.
    lens.lens_corrections = read_list<lens_correction>(node, "lens_corrections", read_correction);
}

void write_lens(pugi::xml_node& node, const camera_lens_config& lens) {
    xml_write_uuid(node, "uid", lens.uid);
    xml_write_int(node, "camera_category", static_cast<std::int32_t>(lens.camera_category));
    xml_write_string(node, "name", lens.name);
    // The list is appended even when the lens has no corrections, because `read_lens` requires it.
    pugi::xml_node list = node.append_child("lens_corrections");
    for (const auto& correction : lens.lens_corrections) {
        pugi::xml_node element = list.append_child(entry_name);
        write_correction(element, correction);
    }
}

// A selection stores only uids, so it refers to a lens and a correction whose data is kept in the
// other file.
void read_selection(const pugi::xml_node& node, lens_selection& selection) {
    std::int32_t category = 0;
    xml_read_int(node, "cat", category);
    selection.cat = static_cast<camera_device_category>(category);
    xml_read_uuid(node, "lens_uid", selection.lens_uid);
    xml_read_uuid(node, "lens_correction_uid", selection.lens_correction_uid);
    xml_read_bool(node, "active", selection.active);
}

void write_selection(pugi::xml_node& node, const lens_selection& selection) {
    xml_write_int(node, "cat", static_cast<std::int32_t>(selection.cat));
    xml_write_uuid(node, "lens_uid", selection.lens_uid);
    xml_write_uuid(node, "lens_correction_uid", selection.lens_correction_uid);
    xml_write_bool(node, "active", selection.active);
}

}  // namespace

template <>
std::vector<camera_lens_config> from_xml<std::vector<camera_lens_config>>(const std::filesystem::path& path) {
    // The root and list names here must match those in the `to_xml` overload for lenses.
    return read_root_list<camera_lens_config>(path, lenses_root, lenses_list, read_lens);
}

template <>
cameras_user_config from_xml<cameras_user_config>(const std::filesystem::path& path) {
    // The list becomes the `config` member of the result, the same member that `to_xml` writes
    // out.
    return cameras_user_config{read_root_list<lens_selection>(path, user_root, user_list, read_selection)};
}

void to_xml(const std::filesystem::path& path, const std::vector<camera_lens_config>& lenses) {
    // The whole vector is written each time, so a lens left out of it is absent from the saved
    // file.
    write_root_list<camera_lens_config>(path, lenses_root, lenses_list, lenses, write_lens);
}

void to_xml(const std::filesystem::path& path, const cameras_user_config& user_config) {
    write_root_list<lens_selection>(path, user_root, user_list, user_config.config, write_selection);
}

}  // namespace kelvora::kvostd::camera
