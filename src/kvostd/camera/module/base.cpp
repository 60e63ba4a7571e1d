/*
 * Logs the construction and destruction of the part that camera modules share.
 */
#include "kvostd/camera/module/base.h"

#include <string>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::module {

namespace {

const std::string logger = "camera::module::base";

}  // namespace

base::base() {
    util::log(util::log_level::debug, logger, "base()");
}

// Runs after the derived module's destructor, so its members are already gone when this is logged.
base::~base() {
    util::log(util::log_level::debug, logger, "~base()");
}

}  // namespace kelvora::kvostd::camera::module
