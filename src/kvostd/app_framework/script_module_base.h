#pragma once

// The root of every module of OZU: each instrument core, each workflow, the
// script core and the workflow manager.
//
// A module has a name, a static text given by its most-derived class
// ("script_core", "camera_view_workflow"), and may publish a script interface
// into a Lua table handed to `register_script`. Only the script core does;
// every other module keeps the empty default. The second hook is reserved:
// it does nothing and nothing calls it.
//
// Modules are created and owned by the workflow manager; they are neither
// copied nor moved.

#include "kvostd/util/non_copyable.h"

namespace kelvora::kvostd::app_framework {

class lua_table;

class script_module_base : public util::non_copyable_::non_copyable {
public:
    virtual ~script_module_base();

    virtual void register_script(lua_table& table);
    virtual void reserved_script_hook();

    const char* module_name() const noexcept { return module_name_; }

protected:
    // `module_name` must outlive the module (a string literal).
    explicit script_module_base(const char* module_name) noexcept : module_name_(module_name) {}

private:
    const char* module_name_;
};

}  // namespace kelvora::kvostd::app_framework
