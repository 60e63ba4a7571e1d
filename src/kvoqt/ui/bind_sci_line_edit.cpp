#include "kvoqt/ui/bind_sci_line_edit.h"

#include <cfloat>
#include <limits>

#include "kvoqt/ui/sci_line_edit_qt.h"

namespace kelvora::kvoqt::ui {
namespace {

// A plain cast of a double outside [0, 2^64) is undefined behaviour.
std::uint64_t unsigned_count_from_edit(double value) {
    constexpr double two_to_the_64 = 18446744073709551616.0;
    if (!(value > 0.0)) return 0;  // NaN too
    if (value >= two_to_the_64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace

void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_double_property& property, int precision, bool limits) {
    if (limits) {
        // A validator that clamps to a range answers with that range.
        edit->set_minimum(property.validate(-DBL_MAX));
        edit->set_maximum(property.validate(DBL_MAX));
    }
    connections.add(property.value_changed().connect([edit](double value) { edit->set_value(value, false); }));
    connections.add(edit->connect_value_changed([&property](double value) { property.set_value(value, true); }));
    edit->set_precision(precision, false);
    edit->set_unit(property.get_unit(), false);
    edit->set_value(property.get_value(), false);
}

void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_uint64_property& property, int precision, bool limits) {
    if (limits) {
        edit->set_minimum(static_cast<double>(property.validate(0)));
        edit->set_maximum(static_cast<double>(property.validate(std::numeric_limits<std::uint64_t>::max())));
    }
    connections.add(property.value_changed().connect(
        [edit](std::uint64_t value) { edit->set_value(static_cast<double>(value), false); }));
    connections.add(edit->connect_value_changed(
        [&property](double value) { property.set_value(unsigned_count_from_edit(value), true); }));
    edit->set_precision(precision, false);
    edit->set_unit(property.get_unit(), false);
    edit->set_value(static_cast<double>(property.get_value()), false);
}

}  // namespace kelvora::kvoqt::ui
