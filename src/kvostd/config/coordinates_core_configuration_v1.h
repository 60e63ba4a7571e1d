#pragma once

// What the coordinate-system core keeps between runs: the transformations
// between coordinate systems, the positions of elements in them and stored
// scalars, all named by their UUID keys. Stored in the section
// "coordinates_core_configuration"; a family of one version.
//
// XML form, below the section element, in this order:
//   "systems"   one child per transformation: "src", "dst" (keys) and
//               "matrix" with one child per value ("%.17g")
//   "elements"  one child per position: "sys", "key" (keys), "x", "y"
//   "scalars"   one child per scalar: "key", "value"
// List entries are written as elements named "element"; on reading every
// child node of a list is an entry, whatever its name, and its keys are read
// only when it has child nodes (otherwise nil keys, an empty matrix and
// zeros). A section with children requires the three lists and every key of
// an entry that has children; the first missing one fails with the
// "Missing key" error and leaves the caller's record as it was.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include <pugixml.hpp>

#include "kvostd/config/config_record_traits.h"
#include "kvostd/config/dummy_eeprom_doc_type.h"
#include "kvostd/config/kvo_config_lib.h"
#include "kvostd/core/element_tag_key.h"
#include "kvostd/core/scalar_tag_key.h"
#include "kvostd/core/system_tag_key.h"
#include "kvostd/util/uuid_base.h"

namespace kelvora::kvostd::core {

struct coordinates_core_configuration_v1 {
    using system_key = util::uuid_base<system_tag_key>;
    using element_key = util::uuid_base<element_tag_key>;
    using scalar_key = util::uuid_base<scalar_tag_key>;

    // The transformation from system `src` to system `dst`; `matrix` holds
    // its values in the order the coordinate-system core gives them.
    struct transformation_entry {
        system_key src;
        system_key dst;
        std::vector<double> matrix;

        bool operator==(const transformation_entry&) const = default;
    };

    // Position of element `key` in system `sys`.
    struct position_entry {
        system_key sys;
        element_key key;
        double x = 0;
        double y = 0;

        bool operator==(const position_entry&) const = default;
    };

    struct scalar_entry {
        scalar_key key;
        double value = 0;

        bool operator==(const scalar_entry&) const = default;
    };

    std::vector<transformation_entry> systems;
    std::vector<position_entry> elements;
    std::vector<scalar_entry> scalars;

    bool operator==(const coordinates_core_configuration_v1&) const = default;
};

}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::config {

template <>
struct config_record_traits<core::coordinates_core_configuration_v1> {
    using family = std::variant<core::coordinates_core_configuration_v1>;
    static constexpr std::string_view section_name = "coordinates_core_configuration";
    static constexpr std::string_view type_tag = "struct kelvora::kvostd::core::coordinates_core_configuration_v1";
    static void read(const pugi::xml_node& section, core::coordinates_core_configuration_v1& record);
    static void write(pugi::xml_node& section, const core::coordinates_core_configuration_v1& record);
};

extern template void kvo_config_lib::load(pugi::xml_node&, core::coordinates_core_configuration_v1&) const;
extern template void kvo_config_lib::load(dummy_eeprom_doc_type&, core::coordinates_core_configuration_v1&) const;
extern template void kvo_config_lib::store(pugi::xml_node&, const core::coordinates_core_configuration_v1&,
                                           std::int64_t) const;
extern template void kvo_config_lib::store(dummy_eeprom_doc_type&, const core::coordinates_core_configuration_v1&,
                                           std::int64_t) const;

}  // namespace kelvora::kvostd::config
