#pragma once

// The expert's page of an automated force-spectroscopy measurement: every
// setting of the workflow's measurement definition on the tabs "Grid"
// (size and point counts), "Modulation" (both ramps, their pauses, the
// approach set point, the withdraw distance and the modulation axis),
// "Parameter" (import and export of "*.param" files) and "Data Analysis".
//
// Each control is bound to its setting both ways, so a change from any side
// (operator, parameter file, the workflow copying a grid's settings) shows at
// once. Limits come from the settings' validators when the page binds; the
// ramp lengths take none, their validators correct entries afterwards.
// "External" is offered as modulation axis only while the external z axis's
// configuration was read.
//
// The page turns read-only when a measurement starts or ends, and editable
// again when one is aborted: editing controls and Import disabled, the
// approach set point, withdraw distance and modulation axis hidden; Export,
// the tabs and the analysis stay as they are.
//
// GUI thread, except set_read_only, which may come from any thread (the last
// call wins).

#include <QWidget>

#include <memory>

#include "kvoqt/spm/spectroscopy_parameter_file.h"
#include "tolvo/sigslot_connection.h"

namespace Ui {
class widget_spectroscopy_setup_expert_qt;
}

namespace kelvora::kvostd::workflow {
class automated_spec_workflow;
}

namespace kelvora::kvoqt::spm {

class widget_spectroscopy_setup_expert_qt : public QWidget {
    Q_OBJECT

public:
    explicit widget_spectroscopy_setup_expert_qt(QWidget* parent = nullptr);
    ~widget_spectroscopy_setup_expert_qt() override;

    widget_spectroscopy_setup_expert_qt(const widget_spectroscopy_setup_expert_qt&) = delete;
    widget_spectroscopy_setup_expert_qt& operator=(const widget_spectroscopy_setup_expert_qt&) = delete;

    // Once, with a configured workflow, which must outlive the page.
    void init(kvostd::workflow::automated_spec_workflow& workflow);
    void set_read_only(bool read_only);

    // Replaces the file dialog of Import and Export.
    void set_file_chooser(parameter_file_chooser choose);

private:
    void add_entries();
    void bind_properties();
    void setup_signal_slots();
    void show_read_only(bool read_only);
    void on_import_parameters();
    void on_export_parameters();

    std::unique_ptr<Ui::widget_spectroscopy_setup_expert_qt> form_;
    kvostd::workflow::automated_spec_workflow* workflow_ = nullptr;
    // Every binding and the workflow's signals.
    tolvo::sigslot_scoped_connections connections_;
    parameter_file_chooser choose_file_ = ask_for_parameter_file;
};

}  // namespace kelvora::kvoqt::spm
