#pragma once

// The common part of a workflow manager: it owns the object graph of one
// session in a module container over a binding table, and hands modules out
// by reference.
//
// Construction builds, in this order: the container (empty but for instance
// bindings), the user-property store, the script core (the only module that
// exists afterwards) with the scripting handle made from it, and then, once,
// a throw-away container over the same table that records every resolution
// of the graph reachable from `Root` and dumps it as PlantUML (see
// module_graph_record.h) before releasing its modules again. So every module
// reachable from `Root` is built and destroyed once during construction,
// with all its side effects.
//
// `module<T>()` resolves T, creating it and its missing dependencies on the
// first request, and registers it with the process-wide module registry
// together with the store on every call (the registry calls the module's
// property hook the first time only). It may be called from any thread, but
// not while the manager is constructed or destroyed.
//
// Destruction logs "~<module name> shutdown" at debug level under the
// module name, releases the scripting handle and the script-core reference,
// destroys the store (which logs), and then the container, which releases
// the modules in reverse order of creation.

#include <memory>
#include <string>
#include <vector>

#include "kvostd/app_framework/core_module.h"
#include "kvostd/app_framework/module_container.h"
#include "kvostd/app_framework/register_script_module.h"
#include "kvostd/app_framework/script_core.h"
#include "kvostd/app_framework/user_property_provider.h"
#include "kvostd/app_framework/user_property_store.h"
#include "kvostd/app_framework/workflow_manager_scripting.h"

namespace kelvora::kvostd::app_framework {

// Logs the manager's shutdown line; shared by every manager type.
void log_workflow_manager_shutdown(const char* module_name);

template <class Table, class Root>
class workflow_manager_base : public core_module {
public:
    ~workflow_manager_base() override { log_workflow_manager_shutdown(module_name()); }

    // Names of the modules this manager has created, in order.
    std::vector<std::string> creation_record() const { return container_.creation_record(); }

protected:
    // `module_name` must outlive the manager (a string literal).
    explicit workflow_manager_base(const char* module_name) : core_module(module_name) {
        script_core_ = &container_.template resolve<script_core>();
        scripting_ = workflow_manager_scripting::create(container_.template resolve<script_core>());

        module_container<Table, recorded_resolution> throw_away(
            recorded_resolution(module_graph_record::process_wide(), uml_dump_stream()));
        throw_away.template resolve<Root>();
    }

    template <class T>
    T& module() {
        T& instance = *container_.template resolve_shared<T>();
        register_script_module(static_cast<user_property_provider&>(instance), store_);
        return instance;
    }

private:
    // Destroyed in reverse: the scripting handle, the script-core reference,
    // the store, then the modules.
    module_container<Table> container_;
    user_property_store store_;
    script_core* script_core_ = nullptr;
    workflow_manager_scripting::pointer scripting_;
};

}  // namespace kelvora::kvostd::app_framework
