#pragma once

// Couple a check box with a bool property, and a combo box whose entries
// carry their enumerator as item data (an int under Qt::UserRole) with an
// enumeration property, in both directions: the operator's change writes the
// property with notification, and every change of the property, on whatever
// thread, is shown in the widget.
//
// Both widgets take the property's value at binding time, before any
// connection exists, so binding writes nothing. The property-to-widget slot
// goes into `connections`, whose owner clears it before the widget or the
// property goes; it hands the value it was signalled to the GUI thread (at
// once when it runs there), dropped if the widget is gone by then. The
// widget-to-property connection is a Qt connection that ends with the widget.
// Called on the GUI thread.
//
// Check box: shown with its signals blocked, so a change never comes back as
// a write. Combo box: the first entry whose item data equals the value
// becomes current, and a value no entry carries leaves the selection as it
// is; its signals stay open, since the echo writes an equal value, which
// stores and emits nothing. The entry an empty box takes first becomes
// current and is written; a box emptied by clear() (index -1) writes 0.

#include <QAbstractButton>
#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <cstdint>
#include <string>
#include <type_traits>

#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/sci_property_base.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvoqt::ui {

using sci_bool_property = kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<bool>>;
// The calculators' switches carry a unit text beside the value.
using sci_bool_property_with_unit =
    kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<bool>,
                                    kvostd::util::sci_property_element_unit<std::string>>;

template <class E>
using data_property = kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<E>>;

void bind_check_box(tolvo::sigslot_scoped_connections& connections, QAbstractButton* check_box,
                    sci_bool_property& property);
void bind_check_box(tolvo::sigslot_scoped_connections& connections, QAbstractButton* check_box,
                    sci_bool_property_with_unit& property);

namespace detail {

// Makes the first entry whose item data is `value` current; no entry, no change.
void select_combo_box_data(QComboBox& combo_box, std::int32_t value);

}  // namespace detail

template <class E>
void bind_combo_box_by_data(tolvo::sigslot_scoped_connections& connections, QComboBox* combo_box,
                            data_property<E>& property) {
    static_assert((std::is_enum_v<E> || std::is_integral_v<E>)&&sizeof(E) == 4,
                  "the item data is a 4-byte enumeration or integer value");
    detail::select_combo_box_data(*combo_box, static_cast<std::int32_t>(property.get_value()));

    const QPointer<QComboBox> box(combo_box);
    connections.add(property.value_changed().connect([box](E value) {
        kvostd::util::run_in_ui_thread([box, value] {
            if (box) detail::select_combo_box_data(*box, static_cast<std::int32_t>(value));
        });
    }));
    QObject::connect(combo_box, qOverload<int>(&QComboBox::currentIndexChanged), combo_box,
                     [combo_box, &property](int index) {
                         // Invalid data (index -1) converts to 0.
                         property.set_value(static_cast<E>(combo_box->itemData(index).toInt()), true);
                     });
}

}  // namespace kelvora::kvoqt::ui
