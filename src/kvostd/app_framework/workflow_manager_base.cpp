/*
 * Builds and logs the shutdown line: module name "abc" gives "~abc shutdown" under logger "abc".
 */
#include "kvostd/app_framework/workflow_manager_base.h"

#include "kvostd/util/log.h"

namespace kelvora::kvostd::app_framework {

void log_workflow_manager_shutdown(const char* module_name) {
    util::log(util::log_level::debug, module_name, std::string("~") + module_name + " shutdown");
}

}  // namespace kelvora::kvostd::app_framework
