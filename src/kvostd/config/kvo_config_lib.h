#pragma once

// The configuration library: turns a configuration record into a section of
// a configuration document and back, across the versions of its family.
//
// It holds no state; every operation is a template over the document type
// (the section element `pugi::xml_node` of an XML file, or the always empty
// `dummy_eeprom_doc_type`) and the record type, whose config_record_traits
// describe it. The templates are defined in kvo_config_lib_templates.h and
// instantiated once per record and document type, in the unit that defines
// the record's layout:
//
//   template void kvo_config_lib::load(pugi::xml_node&, my_record_v1&) const;
//
// Callers reach the library through kvo_config_dll_wrapper::instance().

#include <cstdint>

namespace kelvora::kvostd::config {

class kvo_config_lib {
public:
    // The library's version. Not virtual: asked of an instance found in an
    // external library it still answers with this program's own version.
    unsigned version() const { return 4; }

    // Replaces the record as a whole by what the document holds for its
    // family, converted to the record's version: the version whose type tag
    // equals the section's "struct" attribute is read (its defaults when the
    // section has no child node); without a matching tag the default oldest
    // version is taken. A failing key reader leaves the record unchanged.
    template <class Doc, class T>
    void load(Doc& document, T& record) const;

    // Writes the record as the given version of its family (counted from 1;
    // anything above the newest means the newest) into an empty section:
    // the attribute "struct" with that version's type tag, then its keys.
    // A version below 1 throws std::runtime_error
    // "config::store() <record name> with version < 1 is not suported".
    template <class Doc, class T>
    void store(Doc& document, const T& record, std::int64_t version) const;
};

}  // namespace kelvora::kvostd::config
