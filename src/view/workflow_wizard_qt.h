#pragma once

// The visible frame of every wizard: the wizard's title, the current step's
// title, description and page, Cancel, Back and Next, and a bar of step
// buttons. The logic (steps, current step, navigation, signals) is the
// wizard base's; the frame shows it and turns clicks into base calls. Each
// concrete wizard derives from the frame, adds its steps in its init and
// answers do_hide_step_bar: true when the operator moves by Cancel, Back and
// Next, false when by the step bar.
//
// What shows when a step becomes current: its page in the content area (the
// previous page hidden and taken out), its index of the step count, its
// title, its description (the area is hidden for an empty one), Next, Back
// and Cancel by the step's button states, and the step buttons by the
// steps' locks. Back and Cancel are hidden on the first step whatever the
// step says; Next follows the step everywhere, since the last step finishes
// its workflow through Next. A wizard of one step shows neither the bar nor
// the buttons.
//
// The steps set their button states without a signal and then emit their
// changed signal, which may happen on any thread; every handler of a wizard
// signal therefore only hands a refresh to the GUI thread, dropped if the
// wizard is gone by then. The steps and their pages belong to the concrete
// wizard, which destroys them before the frame; the frame owns its form and
// the step buttons. GUI thread only, except the signal handlers.

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "kvoqt/ui/workflow_wizard_base_qt.h"
#include "tolvo/sigslot_connection.h"

namespace kelvora::my_ozu::view {

class widget_wizard_step_button_qt;

class workflow_wizard_qt : public QWidget, public kvoqt::ui::workflow_wizard_base_qt {
    Q_OBJECT

public:
    workflow_wizard_qt(const std::string& name, QWidget* parent);
    ~workflow_wizard_qt() override;

    workflow_wizard_qt(const workflow_wizard_qt&) = delete;
    workflow_wizard_qt& operator=(const workflow_wizard_qt&) = delete;

    // Shows Next, Back, Cancel and the step buttons as `step` (the current
    // step, or the one about to become current) asks; nothing for null.
    void update_buttons(kvoqt::ui::workflow_wizard_step_qt* step);

protected:
    // A step button was clicked; the frame itself moves nowhere. Wizards that
    // move by the step bar decide here.
    virtual void on_step_button_clicked(kvoqt::ui::workflow_wizard_step_qt* step);

    void do_on_initialized() override {}
    void do_on_wizard_cancel() override {}
    void do_on_step_added(kvoqt::ui::workflow_wizard_step_qt* step, const std::string& icon) override;
    // Hides the step's button and takes it out of the bar; the button stays
    // the frame's.
    void do_on_step_removed(kvoqt::ui::workflow_wizard_step_qt* step) override;
    void do_show_step(kvoqt::ui::workflow_wizard_step_qt* step) override;

private:
    struct form;

    // GUI thread: the buttons of the step that is current now.
    void refresh_buttons();
    void show_bar_and_controls_by_step_count();

    std::unique_ptr<form> form_;
    // The step being made current, until the base reports it current.
    kvoqt::ui::workflow_wizard_step_qt* entering_step_ = nullptr;
    std::vector<widget_wizard_step_button_qt*> step_buttons_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace kelvora::my_ozu::view
