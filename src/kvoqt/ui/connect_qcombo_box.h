#pragma once

// Couples a combo box with an enumeration (or 4-byte integer) property whose
// values are the box's item indexes, in both directions: the operator's
// choice writes the property with notification, and every change of the
// property, on whatever thread, moves the box's current index.
//
// The box must hold its items already, in the order of the values. A value
// the box cannot show (not 0 and not below the item count; 0 always passes,
// an empty box then shows nothing) makes the binding throw std::runtime_error
// "connect_qcombo_box: Invalid index for combo box" with the index left as it
// is. The index is set before any connection exists, so binding writes
// nothing back.
//
// The property-to-box connection goes into `connections`, whose owner
// clears it before the box or the property goes. That slot hands the index to
// the GUI thread (at once when it runs there), dropped if the box is gone by
// then; a value that no longer fits is logged at error level under
// "connect_qcombo_box" and changes nothing, since the hand-off would swallow
// an exception. The box-to-property connection is a Qt connection that ends
// with the box. A box without items (index -1, after clear()) writes nothing.
// Called on the GUI thread.

#include <QComboBox>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <type_traits>

#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/util/sci_property_base.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::kvoqt::ui {

template <class E>
using index_property = kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<E>>;

namespace detail {

// 0 always fits: it is what an empty box shows.
bool combo_box_index_fits(const QComboBox& combo_box, std::int64_t index);
[[noreturn]] void throw_invalid_combo_box_index();
// On the GUI thread: shows a fitting index, logs one that does not fit.
void show_combo_box_index(QComboBox& combo_box, std::int64_t index);

}  // namespace detail

// A unit text beside the value plays no part.
template <class E, class... Unit>
void connect_qcombo_box(
    tolvo::sigslot_scoped_connections& connections, QComboBox* combo_box,
    kvostd::util::sci_property_base<kvostd::util::sci_property_element_value<E>, Unit...>& property) {
    static_assert((std::is_enum_v<E> || std::is_integral_v<E>)&&sizeof(E) == 4,
                  "the combo box index is a 4-byte enumeration or integer value");
    const auto initial = static_cast<std::int64_t>(property.get_value());
    if (!detail::combo_box_index_fits(*combo_box, initial)) detail::throw_invalid_combo_box_index();
    combo_box->setCurrentIndex(static_cast<int>(initial));

    const QPointer<QComboBox> box(combo_box);
    connections.add(property.value_changed().connect([box, &property](E) {
        // Read anew: the newest value wins over an older one still on its
        // way. The task carries the value, never the property, which may be
        // gone by the time the task runs.
        const auto index = static_cast<std::int64_t>(property.get_value());
        kvostd::util::run_in_ui_thread([box, index] {
            if (box) detail::show_combo_box_index(*box, index);
        });
    }));
    QObject::connect(combo_box, qOverload<int>(&QComboBox::currentIndexChanged), combo_box, [&property](int index) {
        if (index >= 0) property.set_value(static_cast<E>(index), true);
    });
}

}  // namespace kelvora::kvoqt::ui
