/*
 * Moves plain test records between C++ structs and the child elements of an XML section. Each
 * record has a specialization of config_record_traits that names its section and type tag and
 * supplies static read and write functions. The specializations of the versioned family also
 * convert to the neighbouring version, so going from the first version to the third passes through
 * the second. The fields common to that family go through two shared helpers. Nothing here keeps
 * state between calls, but reading stops with an exception at the first missing key, and writing
 * appends to whatever the section already holds.
 */
#pragma once

// Configuration records for tests of the configuration library and its
// backends, with their traits:
// - sample_v1, sample_v2, sample_v3: one family of three versions in the
//   section "my_ozu_configuration". Upgrades set the new field to a value
//   that differs from its default, so that a test sees which conversions ran.
// - coordinates_sample_v1: a family of one version in the section
//   "coordinates_core_configuration".
// The key readers fail like the program's own: Missing key "<key>" in XML
// Object : <parent>.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <pugixml.hpp>

#include "kvostd/config/config_record_traits.h"
#include "kvostd/config/kvo_config_lib_templates.h"

namespace config_test {

struct sample_v1 {
    std::string name;
    std::int32_t count = 0;
    std::vector<std::string> items;
    bool operator==(const sample_v1&) const = default;
};

// The traits build this by position, as in {name, count, items, "upgraded"}, so the order of the
// fields is part of the contract with upgrade and downgrade.
struct sample_v2 {
    std::string name;
    std::int32_t count = 0;
    std::vector<std::string> items;
    std::string label;
    bool operator==(const sample_v2&) const = default;
};

struct sample_v3 {
    std::string name;
    std::int32_t count = 0;
    std::vector<std::string> items;
    std::string label;
    std::int32_t scale = 0;
    bool operator==(const sample_v3&) const = default;
};

struct coordinates_sample_v1 {
    std::string origin;
    bool operator==(const coordinates_sample_v1&) const = default;
};

// pugixml answers a lookup that fails with a null node, which tests as false. An element that is
// present but empty passes. The returned node is a handle into the document and is valid only as
// long as that document.
inline pugi::xml_node required_child(const pugi::xml_node& parent, const char* key) {
    const pugi::xml_node child = parent.child(key);
    if (!child) throw std::runtime_error(std::string("Missing key \"") + key + "\" in XML Object : " + parent.name());
    return child;
}

// Fills the fields in order, so a throw leaves the earlier ones changed: without "count", the name
// is already the new one. Only a missing key throws; text that is no number reads as 0.
inline void read_common(const pugi::xml_node& section, std::string& name, std::int32_t& count,
                        std::vector<std::string>& items) {
    name = required_child(section, "name").text().as_string();
    count = required_child(section, "count").text().as_int();
    // Makes reading into a used record replace its items instead of adding to them.
    items.clear();
    // Takes the children whatever their element name, in document order.
    for (const pugi::xml_node entry : required_child(section, "items").children())
        items.push_back(entry.text().as_string());
}

inline void write_common(pugi::xml_node& section, const std::string& name, std::int32_t count,
                         const std::vector<std::string>& items) {
    section.append_child("name").text().set(name.c_str());
    section.append_child("count").text().set(count);
    // Appended even for an empty list, because read_common requires the key "items".
    pugi::xml_node list = section.append_child("items");
    for (const auto& item : items) list.append_child("element").text().set(item.c_str());
}

}  // namespace config_test

namespace kelvora::kvostd::config {

template <>
struct config_record_traits<config_test::sample_v1> {
    using family = std::variant<config_test::sample_v1, config_test::sample_v2, config_test::sample_v3>;
    static constexpr std::string_view section_name = "my_ozu_configuration";
    static constexpr std::string_view type_tag = "struct config_test::sample_v1";
    static void read(const pugi::xml_node& section, config_test::sample_v1& r) {
        config_test::read_common(section, r.name, r.count, r.items);
    }
    static void write(pugi::xml_node& section, const config_test::sample_v1& r) {
        config_test::write_common(section, r.name, r.count, r.items);
    }
    static config_test::sample_v2 upgrade(const config_test::sample_v1& r) {
        return {r.name, r.count, r.items, "upgraded"};
    }
};

template <>
struct config_record_traits<config_test::sample_v2> {
    using family = config_record_traits<config_test::sample_v1>::family;
    static constexpr std::string_view section_name = "my_ozu_configuration";
    static constexpr std::string_view type_tag = "struct config_test::sample_v2";
    static void read(const pugi::xml_node& section, config_test::sample_v2& r) {
        config_test::read_common(section, r.name, r.count, r.items);
        r.label = config_test::required_child(section, "label").text().as_string();
    }
    static void write(pugi::xml_node& section, const config_test::sample_v2& r) {
        config_test::write_common(section, r.name, r.count, r.items);
        section.append_child("label").text().set(r.label.c_str());
    }
    static config_test::sample_v3 upgrade(const config_test::sample_v2& r) {
        // The scale 25 differs from the default 0, so it can only come from this step.
        return {r.name, r.count, r.items, r.label, 25};
    }
    // The label is lost here: upgrading the result again gives "upgraded", not the label it had.
    static config_test::sample_v1 downgrade(const config_test::sample_v2& r) { return {r.name, r.count, r.items}; }
};

template <>
struct config_record_traits<config_test::sample_v3> {
    using family = config_record_traits<config_test::sample_v1>::family;
    static constexpr std::string_view section_name = "my_ozu_configuration";
    static constexpr std::string_view type_tag = "struct config_test::sample_v3";
    static void read(const pugi::xml_node& section, config_test::sample_v3& r) {
        config_test::read_common(section, r.name, r.count, r.items);
        r.label = config_test::required_child(section, "label").text().as_string();
        r.scale = config_test::required_child(section, "scale").text().as_int();
    }
    static void write(pugi::xml_node& section, const config_test::sample_v3& r) {
        config_test::write_common(section, r.name, r.count, r.items);
        section.append_child("label").text().set(r.label.c_str());
        section.append_child("scale").text().set(r.scale);
    }
    // Keeps the dropped scale visible in the label: label "a" with scale 7 becomes "a (was scale
    // 7)". Upgrading that again gives scale 25, not 7.
    static config_test::sample_v2 downgrade(const config_test::sample_v3& r) {
        return {r.name, r.count, r.items, r.label + " (was scale " + std::to_string(r.scale) + ")"};
    }
};

// A family of one version has no neighbour, so there is no upgrade or downgrade.
template <>
struct config_record_traits<config_test::coordinates_sample_v1> {
    using family = std::variant<config_test::coordinates_sample_v1>;
    static constexpr std::string_view section_name = "coordinates_core_configuration";
    static constexpr std::string_view type_tag = "struct config_test::coordinates_sample_v1";
    static void read(const pugi::xml_node& section, config_test::coordinates_sample_v1& r) {
        r.origin = config_test::required_child(section, "origin").text().as_string();
    }
    static void write(pugi::xml_node& section, const config_test::coordinates_sample_v1& r) {
        section.append_child("origin").text().set(r.origin.c_str());
    }
};

}  // namespace kelvora::kvostd::config
