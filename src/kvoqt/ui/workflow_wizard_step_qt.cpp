/*
 * Turns a button press into a signal only after the step's own hook has accepted it, and a lock
 * call into a changed signal only when the stored value differs.
 */
#include "kvoqt/ui/workflow_wizard_step_qt.h"

namespace kelvora::kvoqt::ui {

bool workflow_wizard_step_qt::next() {
    if (!do_on_next()) return false;
    next_.emit();
    return true;
}

bool workflow_wizard_step_qt::back() {
    if (!do_on_back()) return false;
    back_.emit();
    return true;
}

bool workflow_wizard_step_qt::cancel() {
    if (!do_on_cancel()) return false;
    cancel_.emit();
    return true;
}

void workflow_wizard_step_qt::set_entry_locked(bool locked) {
    // Repeating the current value emits nothing, so listeners hear only real changes.
    if (entry_locked_ == locked) return;
    entry_locked_ = locked;
    changed_.emit();
}

void workflow_wizard_step_qt::set_exit_locked(bool locked) {
    if (exit_locked_ == locked) return;
    exit_locked_ = locked;
    changed_.emit();
}

}  // namespace kelvora::kvoqt::ui
