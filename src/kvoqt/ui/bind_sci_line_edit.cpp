#include "kvoqt/ui/bind_sci_line_edit.h"

#include <cfloat>

#include "kvoqt/ui/sci_line_edit_qt.h"

namespace kelvora::kvoqt::ui {

void bind_sci_line_edit(tolvo::sigslot_scoped_connections& connections, sci_line_edit_qt* edit,
                        sci_double_property& property, int precision, bool limits) {
    if (limits) {
        // A validator that clamps to a range answers with that range.
        edit->set_minimum(property.validate(-DBL_MAX));
        edit->set_maximum(property.validate(DBL_MAX));
    }
    connections.add(property.value_changed().connect([edit](double value) { edit->set_value(value, false); }));
    connections.add(
        edit->connect_value_changed([&property](double value) { property.set_value(value, true); }));
    edit->set_precision(precision, false);
    edit->set_unit(property.get_unit(), false);
    edit->set_value(property.get_value(), false);
}

}  // namespace kelvora::kvoqt::ui
