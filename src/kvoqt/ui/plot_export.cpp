/*
 * Shows one button per registered exporter and, on a click, asks for a file name and hands the
 * resulting path to that exporter's action. Changes to the exporter list go through
 * rebuild_buttons(), which recreates the buttons from it. While the panel is visible it also
 * filters the events of the whole application, so that Escape or a press outside slides it out.
 * The file question goes through a replaceable function shared by all panels.
 */
#include "kvoqt/ui/plot_export.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "kvostd/util/path_with_default_extension.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvoqt::ui {

namespace {

// Without a matching translation Qt returns the source text, so names put together at run time
// still show.
QString translated(const std::string& text) {
    return QCoreApplication::translate("plot_export", text.c_str());
}

// Blocks in a modal dialog. Cancelling and an empty selection both give nullopt; otherwise the
// first file is returned as UTF-8, the encoding export_with() converts from.
std::optional<std::string> ask_with_save_dialog(QWidget* parent, const QString& caption, const QString& filter) {
    QFileDialog dialog(parent, caption, QString(), QString());
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first().toStdString();
}

// A static inside the function is set up on first use, so it does not depend on the order of
// static initialisation.
plot_export::file_chooser& chooser() {
    static plot_export::file_chooser current = ask_with_save_dialog;
    return current;
}

}  // namespace

plot_export::plot_export(QWidget* parent) : animatable_qt(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("plot_export"));
    resize(214, 43);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    vertical_layout_ = new QVBoxLayout(this);
    vertical_layout_->setSpacing(0);
    vertical_layout_->setObjectName(QStringLiteral("verticalLayout"));
    vertical_layout_->setContentsMargins(0, 0, 0, 0);
    group_box_ = new QGroupBox(this);
    group_box_->setObjectName(QStringLiteral("groupBox_exporters_"));
    group_box_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    group_layout_ = new QVBoxLayout(group_box_);
    group_layout_->setSpacing(6);
    group_layout_->setObjectName(QStringLiteral("verticalLayout_2"));
    group_layout_->setContentsMargins(4, 16, 4, 4);
    vertical_layout_->addWidget(group_box_);
    setWindowTitle(QCoreApplication::translate("plot_export", "Form"));
    group_box_->setTitle(QCoreApplication::translate("plot_export", "Export Options"));
    QMetaObject::connectSlotsByName(this);
}

void plot_export::add_exporter(const exporter& format) {
    exporters_.push_back(format);
    rebuild_buttons();
}

void plot_export::clear_exporters() {
    exporters_.clear();
    rebuild_buttons();
}

// Returns the previous chooser so that the caller can put it back later. An empty replacement
// restores the save dialog, which keeps the stored function callable at all times.
plot_export::file_chooser plot_export::set_file_chooser(file_chooser replacement) {
    file_chooser previous = std::move(chooser());
    chooser() = replacement ? std::move(replacement) : file_chooser(ask_with_save_dialog);
    return previous;
}

void plot_export::rebuild_buttons() {
    // Buttons are matched to exporters by position, so all of them are recreated instead of
    // patching single ones.
    for (QPushButton* button : buttons_) {
        group_layout_->removeWidget(button);
        delete button;
    }
    buttons_.clear();
    for (std::size_t i = 0; i < exporters_.size(); ++i) {
        auto* button = new QPushButton(translated("to " + exporters_[i].name + " ..."), this);
        // By index: the list may be rebuilt while the button lives.
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (i < exporters_.size()) export_with(exporters_[i]);
        });
        button->setMinimumHeight(32);
        button->setMinimumWidth(100);
        button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
        group_layout_->addWidget(button);
        buttons_.push_back(button);
    }
    // The count sets the width, not the height.
    const QSize minimum(32 * static_cast<int>(exporters_.size()) + 14, 114);
    // Three exporters give a minimum of 110 x 114, none gives 14 x 114.
    group_box_->setMinimumSize(minimum);
    setMinimumSize(minimum);
    updateGeometry();
    group_layout_->update();
}

void plot_export::showEvent(QShowEvent* event) {
    animatable_qt::showEvent(event);
    // Presses outside the panel go to other widgets, so only a filter on the application sees
    // them. It is installed just for the time the panel is visible.
    QCoreApplication::instance()->installEventFilter(this);
}

void plot_export::hideEvent(QHideEvent* event) {
    QCoreApplication::instance()->removeEventFilter(this);
    // Hiding may come between a press and its release; a flag left set would swallow an unrelated
    // release after the next show.
    swallow_release_ = false;
    animatable_qt::hideEvent(event);
}

bool plot_export::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseButtonRelease)
        return false;
    // Widgets of this window only: a dialog the panel opened keeps its keys
    // and clicks.
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (widget == nullptr || widget->window() != window()) return false;
    // Handled before the slid_in() test, because the press that set the flag has already started
    // the slide out. The flag is cleared on the first release, so at most one is swallowed per
    // press.
    if (type == QEvent::MouseButtonRelease) {
        const bool swallowed = swallow_release_;
        swallow_release_ = false;
        return swallowed;
    }
    if (!slid_in()) return false;
    if (type == QEvent::KeyPress) {
        if (static_cast<const QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
        slide_out();
        return true;
    }
    // The event's local position refers to the watched widget, hence the way through global
    // coordinates. Presses inside the panel pass on to its buttons.
    if (rect().contains(mapFromGlobal(static_cast<const QMouseEvent*>(event)->globalPos()))) return false;
    slide_out();
    // The widget under the cursor never got the press, so it must not get the release either.
    swallow_release_ = true;
    return true;
}

void plot_export::export_with(const exporter& format) {
    // A copy: the action may register the exporters anew.
    const exporter chosen_format = format;
    // For the name "CSV" and the extension ".csv" the filter reads "CSV (*.csv)"; the extension
    // has to bring its own dot. Without a chosen file the action is not run.
    const std::optional<std::string> file =
        chooser()(this, translated("Export Plot Data to " + chosen_format.name),
                  translated(chosen_format.name + " (*" + chosen_format.extension + ")"));
    if (!file) return;
    chosen_format.action(
        kvostd::util::path_with_default_extension(kvostd::util::utf8_to_path(*file), chosen_format.extension));
}

}  // namespace kelvora::kvoqt::ui
