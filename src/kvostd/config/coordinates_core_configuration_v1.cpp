/*
 * Converts the coordinate-system record to the child elements of its section and back. Reading
 * passes each list through read_list, which calls one entry reader per child node; writing appends
 * the same three lists entry by entry. The key names in the readers and in write must be changed
 * together, since nothing else ties them to each other. The instantiations at the end supply the
 * load and store code that the header declares as extern.
 */
#include "kvostd/config/coordinates_core_configuration_v1.h"

#include <utility>

#include "kvostd/config/kvo_config_lib_templates.h"
#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::config {

namespace {

using record_type = core::coordinates_core_configuration_v1;

record_type::transformation_entry read_transformation(const pugi::xml_node& node) {
    record_type::transformation_entry entry;
    // An entry without child nodes is accepted with its default values; from the first child node
    // on, the reads below expect the full set of keys.
    if (!node.first_child()) return entry;
    util::xml_read_uuid(node, "src", entry.src);
    util::xml_read_uuid(node, "dst", entry.dst);
    // emplace_back adds a 0.0 and returns a reference to it, which the reader then fills. The
    // matrix thus gets one value per child node in document order: six children give six values.
    for (const pugi::xml_node value : util::xml_required_child(node, "matrix").children())
        util::xml_read_double_text(value, entry.matrix.emplace_back());
    return entry;
}

record_type::position_entry read_position(const pugi::xml_node& node) {
    record_type::position_entry entry;
    if (!node.first_child()) return entry;
    util::xml_read_uuid(node, "sys", entry.sys);
    util::xml_read_uuid_text(util::xml_required_child(node, "key"), entry.key);
    util::xml_read_double(node, "x", entry.x);
    util::xml_read_double(node, "y", entry.y);
    return entry;
}

record_type::scalar_entry read_scalar(const pugi::xml_node& node) {
    record_type::scalar_entry entry;
    if (!node.first_child()) return entry;
    util::xml_read_uuid_text(util::xml_required_child(node, "key"), entry.key);
    util::xml_read_double(node, "value", entry.value);
    return entry;
}

// Entry has to be named by the caller, as it cannot be deduced from the arguments. A list element
// without children gives an empty vector, while a missing list element is an error.
template <class Entry, class Reader>
std::vector<Entry> read_list(const pugi::xml_node& section, const char* key, Reader read_entry) {
    std::vector<Entry> entries;
    for (const pugi::xml_node node : util::xml_required_child(section, key).children())
        entries.push_back(read_entry(node));
    return entries;
}

}  // namespace

void config_record_traits<record_type>::read(const pugi::xml_node& section, record_type& record) {
    // Filled aside and moved over at the end, because the third list can still fail after the
    // first two were read.
    record_type read;
    read.systems = read_list<record_type::transformation_entry>(section, "systems", read_transformation);
    read.elements = read_list<record_type::position_entry>(section, "elements", read_position);
    read.scalars = read_list<record_type::scalar_entry>(section, "scalars", read_scalar);
    record = std::move(read);
}

// Only appends, so the section must come in empty, as load_section_for_writing leaves it;
// otherwise a second "systems" would follow the old one. The list elements are written even for
// empty vectors, because read requires all three.
void config_record_traits<record_type>::write(pugi::xml_node& section, const record_type& record) {
    pugi::xml_node systems = section.append_child("systems");
    for (const auto& transformation : record.systems) {
        pugi::xml_node entry = systems.append_child("element");
        util::xml_write_uuid(entry, "src", transformation.src);
        util::xml_write_uuid(entry, "dst", transformation.dst);
        // Appended even when there are no values, since read requires "matrix" in an entry that
        // has other children.
        pugi::xml_node matrix = entry.append_child("matrix");
        for (const double value : transformation.matrix) util::xml_write_double(matrix, "element", value);
    }
    pugi::xml_node elements = section.append_child("elements");
    for (const auto& position : record.elements) {
        pugi::xml_node entry = elements.append_child("element");
        util::xml_write_uuid(entry, "sys", position.sys);
        util::xml_write_uuid(entry, "key", position.key);
        util::xml_write_double(entry, "x", position.x);
        util::xml_write_double(entry, "y", position.y);
    }
    pugi::xml_node scalars = section.append_child("scalars");
    for (const auto& scalar : record.scalars) {
        pugi::xml_node entry = scalars.append_child("element");
        util::xml_write_uuid(entry, "key", scalar.key);
        util::xml_write_double(entry, "value", scalar.value);
    }
}

// Other units see only the extern declarations of the header, so each of these four must stay here
// or their calls will not link.
template void kvo_config_lib::load(pugi::xml_node&, record_type&) const;
template void kvo_config_lib::load(dummy_eeprom_doc_type&, record_type&) const;
template void kvo_config_lib::store(pugi::xml_node&, const record_type&, std::int64_t) const;
template void kvo_config_lib::store(dummy_eeprom_doc_type&, const record_type&, std::int64_t) const;

}  // namespace kelvora::kvostd::config
