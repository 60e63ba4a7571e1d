/*
 * Supplies the base destructor and empty default hooks, so a module overrides only what it needs.
 */
#include "kvostd/app_framework/script_module_base.h"

namespace kelvora::kvostd::app_framework {

script_module_base::~script_module_base() = default;

void script_module_base::register_script(lua_table&) {}

void script_module_base::reserved_script_hook() {}

}  // namespace kelvora::kvostd::app_framework
