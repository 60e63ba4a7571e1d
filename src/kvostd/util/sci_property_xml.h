#pragma once

// The XML form of a scientific property with a unit: an element named by
// the property's holder, with the children "value" (the double, "%.17g") and
// "unit" (the unit text):
//
//     <ramp_speed>
//         <value>1.0000000000000001e-06</value>
//         <unit>m/s</unit>
//     </ramp_speed>
//
// Reading takes the parent's first child of that name. A missing element or
// child throws std::runtime_error "Failed to parse xml missing tag <name>"
// (or "... value", "... unit") plainly, without a log line: the caller knows
// what the file is and decides what a gap means.

#include <string>

#include <pugixml.hpp>

#include "kvostd/util/sci_property_base.h"

namespace kelvora::kvostd::util {

using sci_property_double_with_unit =
    sci_property_base<sci_property_element_value<double>, sci_property_element_unit<std::string>>;

// Appends the element at the end of the parent's children; value and unit
// are each read under the property's lock.
void sci_property_to_xml(pugi::xml_node& parent, const std::string& name, const sci_property_double_with_unit& property);

sci_property_double_with_unit sci_property_from_xml(const pugi::xml_node& parent, const std::string& name);

}  // namespace kelvora::kvostd::util
