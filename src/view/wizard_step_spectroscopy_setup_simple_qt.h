#pragma once

// The last page of the spectroscopy wizard for the simple user mode,
// titled "Setup": the operator sets the measurement up here while the
// measurement page (picture with its grids, curves, histograms, maps and
// results) fills the main area as the step's information widget. The
// wizard constructs both set-up steps but initialises and adds only the one
// of the session's user mode.
//
// So far the step's page is a plain page that holds the spectroscopy
// control bar; the simple form, the button states and the workflow
// hand-offs come with the step's later parts. GUI thread only.

#include <QWidget>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

namespace kelvora::my_ozu::application {
class my_ozu_session;
}

namespace kelvora::my_ozu::view {

class widget_measurement_qt;

class wizard_step_spectroscopy_setup_simple_qt : public kvoqt::ui::workflow_wizard_step_qt {
public:
    wizard_step_spectroscopy_setup_simple_qt();
    ~wizard_step_spectroscopy_setup_simple_qt() override;

    // Once, by the spectroscopy wizard's init; both must outlive the step.
    void init(application::my_ozu_session& session, widget_measurement_qt* measurement);

protected:
    QWidget* do_widget() override { return form_.get(); }
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    std::unique_ptr<QWidget> form_;
    widget_measurement_qt* measurement_ = nullptr;
    application::my_ozu_session* session_ = nullptr;
};

}  // namespace kelvora::my_ozu::view
