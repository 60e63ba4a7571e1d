#pragma once

// The export panel of a plot: it slides in over the plot and offers one
// button per format ("to csv ...", "to png ..."). A button asks for a file
// and hands the chosen path, with the format's extension added when it has
// none, to the format's action.
//
// The file is asked for through one replaceable chooser; the default is a
// modal save dialog. Tests install a chooser that answers at once.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kvoqt/ui/animatable_qt.h"

class QGroupBox;
class QPushButton;
class QVBoxLayout;

namespace kelvora::kvoqt::ui {

class plot_export : public animatable_qt {
public:
    struct exporter {
        std::string name;       // shown, "csv"
        std::string extension;  // with the point, ".csv"
        std::function<void(const std::filesystem::path&)> action;
    };

    // Asks for a file to save (parent, caption, name filter); UTF-8, or
    // nothing when the operator cancels.
    using file_chooser =
        std::function<std::optional<std::string>(QWidget* parent, const QString& caption, const QString& filter)>;

    explicit plot_export(QWidget* parent = nullptr);

    void add_exporter(const exporter& format);
    void clear_exporters();

    // Returns the chooser replaced; an empty one restores the save dialog.
    static file_chooser set_file_chooser(file_chooser chooser);

protected:
    // While the panel shows, Escape or a mouse press outside it in its
    // window slides it out, as a popup closes; that press goes no further.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild_buttons();
    void export_with(const exporter& format);

    QVBoxLayout* vertical_layout_;
    QGroupBox* group_box_;
    QVBoxLayout* group_layout_;
    std::vector<exporter> exporters_;
    std::vector<QPushButton*> buttons_;
    // The press that closed the panel took its release along.
    bool swallow_release_ = false;
};

}  // namespace kelvora::kvoqt::ui
