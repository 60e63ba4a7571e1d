/*
 * Keeps line edits and setup properties in step, and guards a combo box against indexes it has no
 * item for. One template does the work for both kinds of text property, which differ just in how
 * they convert to and from QString. A property change is converted, handed to the GUI thread and
 * compared with the text shown, while an edit is converted back and written to the property.
 */
#include "view/launcher_property_bindings.h"

#include <QString>

#include <functional>
#include <utility>

#include "kvostd/util/log.h"
#include "kvostd/util/utf8.h"

namespace kelvora::my_ozu::view {
namespace {

constexpr const char* launcher_bindings_logger = "my_ozu_launcher_qt";

void show_text_in_line_edit(QLineEdit* line_edit, const QString& text) {
    // setText with the text shown moves the cursor to the end: an echo of
    // what the operator just typed must leave the field as it is.
    if (line_edit->text() != text) line_edit->setText(text);
}

template <class T>
void bind_line_edit(tolvo::sigslot_scoped_connections& connections, QLineEdit* line_edit, bound_property<T>& property,
                    std::function<QString(const T&)> to_text, std::function<T(const QString&)> from_text) {
    // The conversion runs on the emitting thread, so what crosses to the GUI thread is a finished
    // QString.
    connections.add(property.value_changed().connect([line_edit, to_text](T value) {
        show_on_gui_thread(line_edit, [line_edit, text = to_text(value)] { show_text_in_line_edit(line_edit, text); });
    }));
    // This connection belongs to the line edit and is not in `connections`: clearing those stops
    // property changes from showing, but edits still write the property. The property must
    // therefore outlive the line edit.
    QObject::connect(line_edit, &QLineEdit::textChanged, line_edit,
                     [&property, from_text = std::move(from_text)](const QString& text) {
                         property.set_value(from_text(text), true);
                     });
    show_text_in_line_edit(line_edit, to_text(property.get_value()));
}

}  // namespace

void connect_qline_edit(tolvo::sigslot_scoped_connections& connections, QLineEdit* line_edit,
                        bound_property<std::string>& property) {
    // The type is spelled out because a lambda cannot be deduced as a std::function.
    bind_line_edit<std::string>(
        connections, line_edit, property, [](const std::string& value) { return QString::fromStdString(value); },
        [](const QString& text) { return text.toStdString(); });
}

void connect_qline_edit(tolvo::sigslot_scoped_connections& connections, QLineEdit* line_edit,
                        bound_property<std::filesystem::path>& property) {
    bind_line_edit<std::filesystem::path>(
        connections, line_edit, property,
        [](const std::filesystem::path& value) { return QString::fromStdString(kvostd::util::path_to_utf8(value)); },
        [](const QString& text) { return kvostd::util::utf8_to_path(text.toStdString()); });
}

void show_index_in_combo_box(QComboBox* combo_box, int index) {
    // With three items, 0 to 2 pass while -1 and 3 are logged. In an empty box 0 passes too, and
    // Qt leaves the current index at -1.
    if (index != 0 && (index < 0 || index >= combo_box->count())) {
        kvostd::util::log(kvostd::util::log_level::error, launcher_bindings_logger,
                          "connect_qcombo_box: Invalid index for combo box");
        return;
    }
    combo_box->setCurrentIndex(index);
}

}  // namespace kelvora::my_ozu::view
