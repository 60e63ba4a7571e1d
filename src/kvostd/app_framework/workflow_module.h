#pragma once

// The module base of workflows. Workflows derive from
// `workflow_module_base<T>`, not from this.

#include "kvostd/app_framework/script_module_base.h"

namespace kelvora::kvostd::app_framework {

class workflow_module : public script_module_base {
protected:
    using script_module_base::script_module_base;
};

}  // namespace kelvora::kvostd::app_framework
