#pragma once

// The one base a workflow derives from, instantiated for the workflow
// itself:
//
//     class thermal_tune_workflow : public workflow_module_base<thermal_tune_workflow> { ... };
//
// It joins the module side (`workflow_module`) and, as second base, the
// user-property side (`user_property_provider`), and adds no state. The
// workflow passes its module name, a string literal, to the constructor.

#include "kvostd/app_framework/user_property_provider.h"
#include "kvostd/app_framework/workflow_module.h"

namespace kelvora::kvostd::app_framework {

template <class T>
class workflow_module_base : public workflow_module, public user_property_provider {
protected:
    explicit workflow_module_base(const char* module_name) noexcept : workflow_module(module_name) {}
};

}  // namespace kelvora::kvostd::app_framework
