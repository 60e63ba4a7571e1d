#pragma once

// The one base a core derives from, instantiated for the core itself:
//
//     class script_core : public core_module_base<script_core> { ... };
//
// It joins the module side (`core_module`) and, as second base, the
// user-property side (`user_property_provider`), and adds no state. The core
// passes its module name, a string literal, to the constructor.

#include "kvostd/app_framework/core_module.h"
#include "kvostd/app_framework/user_property_provider.h"

namespace kelvora::kvostd::app_framework {

template <class T>
class core_module_base : public core_module, public user_property_provider {
protected:
    explicit core_module_base(const char* module_name) noexcept : core_module(module_name) {}
};

}  // namespace kelvora::kvostd::app_framework
