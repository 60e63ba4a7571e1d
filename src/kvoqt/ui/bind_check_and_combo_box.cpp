/*
 * Connects the two check box shapes through one shared helper and supplies the item lookup that
 * the combo box template in the header uses. Property changes travel through the GUI thread to the
 * widget, while toggles are written straight to the property.
 */
#include "kvoqt/ui/bind_check_and_combo_box.h"

#include <QSignalBlocker>

namespace kelvora::kvoqt::ui {
namespace {

// Both property shapes share their value part.
void bind_check_box_to_value(tolvo::sigslot_scoped_connections& connections, QAbstractButton* check_box,
                             kvostd::util::sci_property_element_value<bool>& property) {
    check_box->setChecked(property.get_value());

    const QPointer<QAbstractButton> box(check_box);
    connections.add(property.value_changed().connect([box](bool checked) {
        kvostd::util::run_in_ui_thread([box, checked] {
            if (!box) return;
            // Without the blocker setChecked would emit toggled, and the lambda below would write
            // the property again.
            const QSignalBlocker blocked(box.data());
            box->setChecked(checked);
        });
    }));
    // The property is held by reference, so it must outlive any toggle of the box.
    QObject::connect(check_box, &QAbstractButton::toggled, check_box,
                     [&property](bool checked) { property.set_value(checked, true); });
}

}  // namespace

void bind_check_box(tolvo::sigslot_scoped_connections& connections, QAbstractButton* check_box,
                    sci_bool_property& property) {
    bind_check_box_to_value(connections, check_box, property);
}

void bind_check_box(tolvo::sigslot_scoped_connections& connections, QAbstractButton* check_box,
                    sci_bool_property_with_unit& property) {
    bind_check_box_to_value(connections, check_box, property);
}

namespace detail {

void select_combo_box_data(QComboBox& combo_box, std::int32_t value) {
    const int index = combo_box.findData(QVariant(static_cast<int>(value)));
    // findData answers -1 for an unknown value, and setCurrentIndex(-1) would clear the selection.
    if (index >= 0) combo_box.setCurrentIndex(index);
}

}  // namespace detail

}  // namespace kelvora::kvoqt::ui
