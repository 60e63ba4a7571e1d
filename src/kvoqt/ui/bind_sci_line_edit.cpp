/*
 * Wires line edits to double, unitless and count properties. Each binder sets any limits first,
 * then connects both directions, and last pushes precision, unit and value into the edit. The
 * lambdas hold the edit and the property by bare pointer or reference, so the connections must be
 * cleared before either of them goes.
 */
#include "kvoqt/ui/bind_sci_line_edit.h"

#include <cfloat>

#include "kvoqt/ui/sci_line_edit_qt.h"

namespace kelvora::kvoqt::ui {
namespace {

// Count cannot be deduced from the arguments, so callers name it; it decides where count_from_edit
// saturates.
template <class Count, class Property>
void bind_count_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit, Property& property,
                          int precision, bool limits) {
    if (limits) {
        edit->set_minimum(static_cast<double>(property.validate(0)));
        // The largest 64-bit count has no exact double and rounds up to 2^64; count_from_edit
        // turns an entry of that size back into the largest count. The 32-bit maximum, 4294967295,
        // converts exactly.
        edit->set_maximum(static_cast<double>(property.validate(std::numeric_limits<Count>::max())));
    }
    connections.add(
        property.value_changed().connect([edit](Count value) { edit->set_value(static_cast<double>(value), false); }));
    connections.add(edit->connect_value_changed(
        [&property](double value) { property.set_value(count_from_edit<Count>(value), true); }));
    // The connections already exist here, so these calls pass false: a notification would write
    // the value back into the property.
    edit->set_precision(precision, false);
    edit->set_unit(property.get_unit(), false);
    edit->set_value(static_cast<double>(property.get_value()), false);
}

}  // namespace

void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_double_property& property, int precision, bool limits) {
    if (limits) {
        // A validator that clamps to a range answers with that range.
        edit->set_minimum(property.validate(-DBL_MAX));
        // The lower probe above is -DBL_MAX because DBL_MIN is the smallest positive normal
        // double, not the lowest value.
        edit->set_maximum(property.validate(DBL_MAX));
    }
    connections.add(property.value_changed().connect([edit](double value) { edit->set_value(value, false); }));
    connections.add(edit->connect_value_changed([&property](double value) { property.set_value(value, true); }));
    edit->set_precision(precision, false);
    edit->set_unit(property.get_unit(), false);
    edit->set_value(property.get_value(), false);
}

void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_unitless_double_property& property, int precision) {
    connections.add(property.value_changed().connect([edit](double value) { edit->set_value(value, false); }));
    // No conversion is needed on this path: the entry reaches the validator of the property as
    // typed, fraction included.
    connections.add(edit->connect_value_changed([&property](double value) { property.set_value(value, true); }));
    edit->set_precision(precision, false);
    edit->set_value(property.get_value(), false);
}

void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_uint32_property& property, int precision, bool limits) {
    bind_count_line_edit<std::uint32_t>(connections, edit, property, precision, limits);
}

void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_uint64_property& property, int precision, bool limits) {
    bind_count_line_edit<std::uint64_t>(connections, edit, property, precision, limits);
}

}  // namespace kelvora::kvoqt::ui
