/*
 * Creates and deletes the scripting handle. Its constructor and destructor are private, so
 * std::make_unique and the default deleter cannot do this.
 */
#include "kvostd/app_framework/workflow_manager_scripting.h"

namespace kelvora::kvostd::app_framework {

void workflow_manager_scripting::deleter::operator()(workflow_manager_scripting* scripting) const noexcept {
    delete scripting;
}

workflow_manager_scripting::pointer workflow_manager_scripting::create(script_core& core) {
    return pointer(new workflow_manager_scripting(core));
}

}  // namespace kelvora::kvostd::app_framework
