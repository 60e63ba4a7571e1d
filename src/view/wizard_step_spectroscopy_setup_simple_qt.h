#pragma once

// The last page of the spectroscopy wizard for the simple user mode,
// titled "Setup": the simple form of the measurement's parameters, while the
// measurement page (picture with its grids, curves, histograms, maps and
// results) fills the main area as the step's information widget. The
// wizard constructs both set-up steps but initialises and adds only the one
// of the session's user mode.
//
// Next, Back and Cancel go to the set-up workflow. The form is read-only
// while the set-up's meta state says the shown measurement is finished.
// Grid placement on the picture is the wizard's to switch on; leaving the
// step switches it off. Next and Cancel are hidden from entry on, and Back
// is enabled only while no measurement runs.
//
// Wizard calls come on the GUI thread. The meta state and the measurement's
// state arrive on whichever thread changed them and are handed to the GUI
// thread with their values; a hand-off that finds the step gone does
// nothing. The destructor ends both subscriptions before the form goes.

#include <QWidget>

#include <memory>
#include <string>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "kvostd/workflow/automated_spec_workflow_common.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow_common.h"

namespace kelvora::my_ozu::application {
class my_ozu_session;
}

namespace kelvora::kvoqt::spm {
class widget_spectroscopy_setup_simple_qt;
}

namespace kelvora::my_ozu::view {

class widget_measurement_qt;

class wizard_step_spectroscopy_setup_simple_qt : public kvoqt::ui::workflow_wizard_step_qt {
public:
    wizard_step_spectroscopy_setup_simple_qt();
    ~wizard_step_spectroscopy_setup_simple_qt() override;

    // Once, by the spectroscopy wizard's init; both must outlive the step.
    void init(application::my_ozu_session& session, widget_measurement_qt* measurement);

    // Grid placement on the measurement page's picture on or off.
    void set_grid_editing(bool editing);

protected:
    void do_on_entry() override;
    void do_on_exit() override;
    bool do_on_next() override;
    bool do_on_back() override;
    bool do_on_cancel() override;
    QWidget* do_widget() override;
    QWidget* do_information_widget() override;
    const std::string& do_title() const override;

private:
    using meta_state = kvostd::workflow::automated_spectroscopy_setup_workflow_common::meta_state;
    using automated_state = kvostd::workflow::automated_spec_workflow_common::state;

    void on_meta_state_changed(meta_state state);
    void on_automated_state_changed(automated_state state);

    std::unique_ptr<kvoqt::spm::widget_spectroscopy_setup_simple_qt> form_;
    widget_measurement_qt* measurement_ = nullptr;
    application::my_ozu_session* session_ = nullptr;
    // Watched by what the step hands to the GUI thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora::my_ozu::view
