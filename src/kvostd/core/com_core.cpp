/*
 * Passes each call on the COM core straight to one com_core_impl, which holds the connection and
 * the accessors; this layer adds only the check of the kill function and a log line at shutdown.
 * The getters return the implementation's kvoqt objects as references to their kvostd interfaces,
 * so callers need no kvoqt type. Nothing here catches, so a failed start, stop or kill reaches the
 * caller.
 */
#include "kvostd/core/com_core.h"

#include <stdexcept>
#include <utility>

#include "kvostd/app_framework/process_control.h"
#include "kvostd/core/com_core_impl.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::core {

namespace {

// Checked before the connection is built: a core that could not reconnect
// is never made.
com_core::kill_function checked(com_core::kill_function kill_processes) {
    // An empty function would otherwise show up only in reconnect(), as std::bad_function_call
    // after the connection had already been stopped.
    if (!kill_processes) throw std::invalid_argument("com_core: the process kill function is empty");
    return kill_processes;
}

}  // namespace

com_core::com_core() : com_core(&app_framework::process_control::kill_processes) {}

com_core::com_core(kill_function kill_processes)
    : core_module_base("com_core"), com_core_impl_(std::make_unique<com_core_impl>(checked(std::move(kill_processes)))) {}

com_core::~com_core() {
    util::log(util::log_level::debug, "com_core", "~com_core() shutting down");
    // Runs the implementation's destructor, which stops the connection and then destroys the
    // accessors; references handed out by the getters dangle from here on.
    com_core_impl_.reset();
}

kvostd::app_framework::application_accessor& com_core::application() {
    return com_core_impl_->application();
}
kvostd::approach::approach_accessor& com_core::approach() {
    return com_core_impl_->approach();
}
kvostd::controller::cantilever_list_accessor& com_core::cantilever_list() {
    return com_core_impl_->cantilever_list();
}
kvostd::controller::controller_accessor& com_core::controller() {
    return com_core_impl_->controller();
}
kvostd::controller::deflection_calibration_accessor& com_core::deflection_calibration() {
    return com_core_impl_->deflection_calibration();
}
// Served by the video object, the same one that start_video() and shutdown_video() act on.
kvostd::illumination::illumination_accessor& com_core::illumination() {
    return com_core_impl_->illumination();
}
kvostd::imaging::imaging_accessor& com_core::imaging() {
    return com_core_impl_->imaging();
}
kvostd::controller::scanhead_accessor& com_core::scanhead() {
    return com_core_impl_->scanhead();
}
kvostd::spectroscopy::spectroscopy_accessor& com_core::spectroscopy() {
    return com_core_impl_->spectroscopy();
}
kvostd::stage::stage_accessor& com_core::stage() {
    return com_core_impl_->stage();
}
kvostd::controller::thermal_tune_accessor& com_core::thermal_tune() {
    return com_core_impl_->thermal_tune();
}
kvostd::controller::zcontroller_accessor& com_core::zcontroller() {
    return com_core_impl_->zcontroller();
}

void com_core::connect() {
    com_core_impl_->connect();
}
void com_core::reconnect() {
    com_core_impl_->reconnect();
}
bool com_core::is_connected() const {
    return com_core_impl_->is_connected();
}
void com_core::shutdown_video() {
    com_core_impl_->shutdown_video();
}
void com_core::start_video() {
    com_core_impl_->start_video();
}

}  // namespace kelvora::kvostd::core
