#pragma once

// Next, Back and Cancel as a wizard step reports them: 0 hidden, 1 shown and
// disabled, 2 shown and enabled.

#include <ostream>

#include "kvoqt/ui/workflow_wizard_step_qt.h"

namespace ozu_test {

struct wizard_step_buttons {
    int next;
    int back;
    int cancel;
    bool operator==(const wizard_step_buttons&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const wizard_step_buttons& b) {
    return out << "next " << b.next << ", back " << b.back << ", cancel " << b.cancel;
}

inline wizard_step_buttons buttons_of(const kelvora::kvoqt::ui::workflow_wizard_step_qt& step) {
    const auto state = [](bool visible, bool enabled) { return visible ? (enabled ? 2 : 1) : 0; };
    return {state(step.next_button_visible(), step.next_button_enabled()),
            state(step.back_button_visible(), step.back_button_enabled()),
            state(step.cancel_button_visible(), step.cancel_button_enabled())};
}

}  // namespace ozu_test
