#pragma once

// Single values stored as child elements of an XML element: the vocabulary
// that every XML file of OZU shares (configuration sections, the experiment
// picture, measurement information, result files).
//
// A reader takes the parent element, the key and the value to fill. It looks
// up the parent's first child element named exactly by the key; when there is
// none it throws std::runtime_error
//     Missing key "<key>" in XML Object : <parent's name>
// plainly, without a log line: a missing key is part of reading a file, and
// the caller decides what it means. Otherwise it converts the child's text
// (its first character-data child) and stores it; the value is not touched
// when the key is missing or the conversion throws.
//
// Text forms, the same on both sides and never dependent on the process
// locale (a German desktop must read and write "0.1", not "0,1"):
//   integers  decimal; read with pugixml's conversion: leading blanks, sign,
//             "0x" hexadecimal, clamped to the type's range, 0 without number
//   double    "%.17g" (enough digits to come back to the same double); read
//             like strtod in the C locale, 0 without number
//   bool      "true" / "false"; read true when the text starts with 1, t,
//             T, y or Y
//   string    the bytes as they are ("" for an element without text)
//   wstring   UTF-8; invalid UTF-8 throws std::range_error "bad conversion"
//   uuid      36 lowercase characters 8-4-4-4-12; read also uppercase,
//             braced and without dashes, else std::runtime_error
//             "invalid uuid string"
//
// A writer appends a new child element named by the key at the end of the
// parent's children and sets its text.

#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "kvostd/util/uuid_base.h"

namespace kelvora::kvostd::util {

// The parent's first child element named `key`, or the "Missing key" error.
// For keys whose content is more than one value (lists, nested records).
pugi::xml_node xml_required_child(const pugi::xml_node& parent, const char* key);

void xml_read_int(const pugi::xml_node& parent, const char* key, std::int32_t& value);
void xml_read_uint(const pugi::xml_node& parent, const char* key, std::uint32_t& value);
void xml_read_int64(const pugi::xml_node& parent, const char* key, std::int64_t& value);
void xml_read_uint64(const pugi::xml_node& parent, const char* key, std::uint64_t& value);
void xml_read_double(const pugi::xml_node& parent, const char* key, double& value);
void xml_read_bool(const pugi::xml_node& parent, const char* key, bool& value);
void xml_read_string(const pugi::xml_node& parent, const char* key, std::string& value);
void xml_read_wstring(const pugi::xml_node& parent, const char* key, std::wstring& value);

// The element's own text, without presence test: for list entries, whose
// element names do not matter, and for keys looked up by the caller.
void xml_read_double_text(const pugi::xml_node& element, double& value);

template <class Tag>
void xml_read_uuid_text(const pugi::xml_node& element, uuid_base<Tag>& value) {
    value = uuid_base<Tag>::from_string(element.text().get());
}

template <class Tag>
void xml_read_uuid(const pugi::xml_node& parent, const char* key, uuid_base<Tag>& value) {
    xml_read_uuid_text(xml_required_child(parent, key), value);
}

void xml_write_int(pugi::xml_node& parent, const char* key, std::int32_t value);
void xml_write_uint(pugi::xml_node& parent, const char* key, std::uint32_t value);
void xml_write_int64(pugi::xml_node& parent, const char* key, std::int64_t value);
void xml_write_uint64(pugi::xml_node& parent, const char* key, std::uint64_t value);
void xml_write_double(pugi::xml_node& parent, const char* key, double value);
void xml_write_bool(pugi::xml_node& parent, const char* key, bool value);
void xml_write_string(pugi::xml_node& parent, const char* key, const std::string& value);
void xml_write_wstring(pugi::xml_node& parent, const char* key, const std::wstring& value);

template <class Tag>
void xml_write_uuid(pugi::xml_node& parent, const char* key, const uuid_base<Tag>& value) {
    xml_write_string(parent, key, value.to_string());
}

}  // namespace kelvora::kvostd::util
