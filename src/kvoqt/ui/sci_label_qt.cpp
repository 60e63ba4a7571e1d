/*
 * Each setter first hands itself to the GUI thread if called elsewhere, then updates the value
 * record and has refresh show it.
 */
#include "kvoqt/ui/sci_label_qt.h"

#include <QPointer>

#include "kvoqt/ui/gui_thread_setter.h"
#include "kvostd/util/run_in_ui_thread.h"

namespace kelvora::kvoqt::ui {

sci_label_qt::sci_label_qt(QWidget* parent) : QLabel(parent) {}

void sci_label_qt::set_value(double value) {
    if (handed_to_gui_thread(this, [this, value] { set_value(value); })) return;
    value_.set_value(value);
    refresh();
}

void sci_label_qt::set_unit(std::string unit) {
    if (handed_to_gui_thread(this, [this, unit] { set_unit(unit); })) return;
    value_.set_unit(std::move(unit));
    refresh();
}

void sci_label_qt::set_unit_prefix(int prefix) {
    if (handed_to_gui_thread(this, [this, prefix] { set_unit_prefix(prefix); })) return;
    value_.set_unit_prefix(prefix);
    refresh();
}

// The text is formatted now and copied into the task, so the task does not read the record. The
// QPointer covers a label deleted before the task runs.
void sci_label_qt::refresh() {
    QPointer<sci_label_qt> self(this);
    kvostd::util::run_in_ui_thread([self, text = value_.to_string()] {
        if (self) self->setText(QString::fromStdString(text));
    });
}

}  // namespace kelvora::kvoqt::ui
