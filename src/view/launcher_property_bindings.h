#pragma once

// Two-way bindings between the launcher's input widgets and the session's
// setup properties.
//
// Property to widget: a change emitted on the GUI thread updates the widget
// at once; one emitted on another thread (the session's start job) hands a
// copy of the value to the GUI thread, where it is dropped if the widget is
// gone by then. Widget to property: every edit writes the property with
// notification. Writing the value a property already holds emits nothing,
// and a widget that already shows a value is left alone, so the two
// directions never loop and typing never loses the cursor position.
//
// Every property connection goes into the given scoped connections, whose
// owner must drop them before the widgets go.

#include <QComboBox>
#include <QLineEdit>
#include <QObject>

#include <filesystem>
#include <string>

#include "kvoqt/ui/gui_thread_setter.h"
#include "kvostd/util/sci_property_base.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::my_ozu::view {

// Runs `show` at once on the widget's thread; from any other thread hands a
// copy of it to the GUI thread, where it is dropped if the widget is gone.
template <class Widget, class Show>
void show_on_gui_thread(Widget* widget, Show show) {
    if (!kvoqt::ui::handed_to_gui_thread(widget, show)) show();
}

template <class T>
using bound_property = kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<T>>;

// A text property (UTF-8) or a path property (its UTF-8 text).
void connect_qline_edit(tolvo::sigslot_scoped_connections& connections, QLineEdit* line_edit,
                        bound_property<std::string>& property);
void connect_qline_edit(tolvo::sigslot_scoped_connections& connections, QLineEdit* line_edit,
                        bound_property<std::filesystem::path>& property);

// Makes `index` the combo box's current item. An index that names no item
// (0 always passes) is logged as an error and leaves the combo box as it is:
// one bad stored setting must not keep the launcher from opening, nor break
// the start job that emitted it. GUI thread only.
void show_index_in_combo_box(QComboBox* combo_box, int index);

// An enumeration property whose values are the combo box's item indexes.
// Fill the combo box before: adding its first item selects it.
template <class Enum>
void connect_qcombo_box(tolvo::sigslot_scoped_connections& connections, QComboBox* combo_box,
                        bound_property<Enum>& property) {
    show_index_in_combo_box(combo_box, static_cast<int>(property.get_value()));
    connections.add(property.value_changed().connect([combo_box](Enum value) {
        const int index = static_cast<int>(value);
        show_on_gui_thread(combo_box, [combo_box, index] { show_index_in_combo_box(combo_box, index); });
    }));
    QObject::connect(combo_box, qOverload<int>(&QComboBox::currentIndexChanged), combo_box, [&property](int index) {
        // -1 only while the combo box has no items.
        if (index >= 0) property.set_value(static_cast<Enum>(index), true);
    });
}

}  // namespace kelvora::my_ozu::view
