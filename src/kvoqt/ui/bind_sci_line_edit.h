#pragma once

// Couples a scientific line edit with a workflow's property in both
// directions: a committed edit writes the property (with its change signal),
// and every change of the property, on whatever thread, is shown in the edit
// without the edit notifying again, so the echo of an entry ends there.
//
// With `limits` set the edit takes its minimum and maximum from what the
// property's validator makes of the lowest and the largest value of the
// property's type. Both connections go into `connections`; clearing it
// unbinds. Called on the GUI thread while a form initialises; the edit shows
// the property's precision, unit and value afterwards, with no signal sent on
// either side.
//
// Counts live in unsigned 32-bit or 64-bit properties. The edit holds a
// double, so an entry reaches such a property with its fraction dropped, and
// an entry the type cannot hold is saturated: NaN and negatives give 0,
// anything at or above 2^32 (2^64) gives the largest count. A wrap to the low
// bits would turn 1e12 into 3567587328, and the plain cast is undefined.
//
// A double without a unit (a factor) is bound without unit and without
// limits: the edit keeps the limits it has.

#include <cstdint>
#include <limits>
#include <string>

#include "kvostd/util/sci_property_base.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvoqt::ui {

class sci_line_edit_qt;

// The count a committed entry stands for, as the count binders store it.
// A plain cast of a double outside the count's range would be undefined.
template <class Count>
Count count_from_edit(double value) {
    // 2^32 or 2^64, exact as a double.
    constexpr double past_the_largest = 2.0 * static_cast<double>(Count{1} << (std::numeric_limits<Count>::digits - 1));
    if (!(value > 0.0)) return 0;  // NaN too
    if (value >= past_the_largest) return std::numeric_limits<Count>::max();
    return static_cast<Count>(value);
}

using sci_double_property = kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<double>,
                                                            kvostd::util::sci_property_element_unit<std::string>>;
using sci_unitless_double_property = kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<double>>;
using sci_uint32_property = kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<std::uint32_t>,
                                                            kvostd::util::sci_property_element_unit<std::string>>;
using sci_uint64_property = kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<std::uint64_t>,
                                                            kvostd::util::sci_property_element_unit<std::string>>;

void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_double_property& property, int precision, bool limits);
void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_unitless_double_property& property, int precision);
// Explicit fixed-width types, no template: the two count overloads must stay
// apart on every data model.
void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_uint32_property& property, int precision, bool limits);
void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_uint64_property& property, int precision, bool limits);

}  // namespace kelvora::kvoqt::ui
