/*
 * Stores a number and its unit text as one XML element and rebuilds the property from it; both
 * directions must agree on the two child names.
 */
#include "kvostd/util/sci_property_xml.h"

#include <stdexcept>

#include "kvostd/util/xml_values.h"

namespace kelvora::kvostd::util {

namespace {

pugi::xml_node required_tag(const pugi::xml_node& parent, const std::string& name) {
    const pugi::xml_node child = parent.child(name.c_str());
    // Only an absent tag tests false here; one that is present but empty passes.
    if (!child) throw std::runtime_error("Failed to parse xml missing tag " + name);
    return child;
}

}  // namespace

void sci_property_to_xml(pugi::xml_node& parent, const std::string& name, const sci_property_double_with_unit& property) {
    // Read before anything is appended, so that nothing half-written stays.
    const double value = property.get_value();
    const std::string unit = property.get_unit();
    // An element already so named is not replaced, so after a second write to the same parent the
    // reader still finds the first.
    pugi::xml_node element = parent.append_child(name.c_str());
    xml_write_double(element, "value", value);
    xml_write_string(element, "unit", unit);
}

sci_property_double_with_unit sci_property_from_xml(const pugi::xml_node& parent, const std::string& name) {
    const pugi::xml_node element = required_tag(parent, name);
    double value = 0.0;
    xml_read_double_text(required_tag(element, "value"), value);
    // An empty unit element yields an empty text, not an error.
    const std::string unit = required_tag(element, "unit").text().get();
    return sci_property_double_with_unit(value, unit);
}

}  // namespace kelvora::kvostd::util
