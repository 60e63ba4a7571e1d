#pragma once

// The module base of instrument cores, of the script core and of the
// workflow manager. Cores derive from `core_module_base<T>`, not from this.

#include "kvostd/app_framework/script_module_base.h"

namespace kelvora::kvostd::app_framework {

class core_module : public script_module_base {
protected:
    using script_module_base::script_module_base;
};

}  // namespace kelvora::kvostd::app_framework
