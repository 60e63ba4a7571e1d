#pragma once

// What the cantilever calibration wizards' tests read of their insides: the
// stored workflow, the steps in display order and the connection list.

#include <array>
#include <cstddef>

#include "kvoqt/ui/workflow_wizard_step_qt.h"
#include "view/workflow_wizard_cantilever_calibration_expert_qt.h"
#include "view/workflow_wizard_cantilever_calibration_qt.h"

namespace kelvora::my_ozu::view {

struct workflow_wizard_cantilever_calibration_test_access {
    template <class Wizard>
    static kvostd::workflow::cantilever_calibration_workflow* workflow(const Wizard& wizard) {
        return wizard.workflow_;
    }
    // Simple: environment, laser alignment, thermal tune, picture, laser
    // alignment, stage move, cross-talk, deflection. Expert: the same
    // without the second laser alignment.
    template <class Wizard>
    static auto steps(const Wizard& wizard) {
        return wizard.steps();
    }
    template <class Wizard>
    static std::size_t connections(const Wizard& wizard) {
        return wizard.connections_.size();
    }
};

}  // namespace kelvora::my_ozu::view
