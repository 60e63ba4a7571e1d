#pragma once

// The cores of a session's workflow manager that no accessor hands out, for
// view tests that store what a calibration would have stored or follow the
// controller's own reports.

#include "application/my_ozu_workflow_manager.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/coordinates_core.h"

namespace kelvora::my_ozu::application {

struct my_ozu_workflow_manager_test_access {
    static kvostd::core::coordinates_core& coordinates(my_ozu_workflow_manager& manager) {
        return manager.module<kvostd::core::coordinates_core>();
    }
    static kvostd::core::com_core& com(my_ozu_workflow_manager& manager) {
        return manager.module<kvostd::core::com_core>();
    }
};

}  // namespace kelvora::my_ozu::application
