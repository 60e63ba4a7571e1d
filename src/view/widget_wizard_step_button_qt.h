#pragma once

// One button of a wizard's step bar: the step's icon, its title as tool tip,
// and an orange underline while its step is the current one. The frame
// decides what a click means; the button only reports it and stays checked,
// so that a click on the current step's button never unchecks it.
//
// The step belongs to the wizard and outlives the button. GUI thread only.

#include <QWidget>

#include <memory>
#include <string>

namespace kelvora::kvoqt::ui {
class workflow_wizard_step_qt;
}

namespace kelvora::my_ozu::view {

class widget_wizard_step_button_qt : public QWidget {
    Q_OBJECT

public:
    // `icon` is a Qt resource path (":/my_ozu/..." or ":my_ozu/..."); an
    // empty one leaves the button without an icon.
    widget_wizard_step_button_qt(kvoqt::ui::workflow_wizard_step_qt* step, const std::string& icon,
                                 QWidget* parent = nullptr);
    ~widget_wizard_step_button_qt() override;

    widget_wizard_step_button_qt(const widget_wizard_step_button_qt&) = delete;
    widget_wizard_step_button_qt& operator=(const widget_wizard_step_button_qt&) = delete;

    kvoqt::ui::workflow_wizard_step_qt* step() const { return step_; }

    // Checked exactly while its step is `current`; enabled for the current
    // step, and for any other while that one may be entered and `current`
    // may be left.
    void update_state(kvoqt::ui::workflow_wizard_step_qt* current);

Q_SIGNALS:
    void clicked();

private:
    struct form;

    kvoqt::ui::workflow_wizard_step_qt* step_;
    std::unique_ptr<form> form_;
};

}  // namespace kelvora::my_ozu::view
