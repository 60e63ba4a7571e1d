/*
 * Passes session requests on to the COM core and turns refused loads into exceptions. Parameter,
 * calibration and chart loads go through the application accessor, whose false answer becomes a
 * std::runtime_error naming the file. The stage load is judged by the state of the stage
 * afterwards. The remaining operations forward the call and add no check of their own.
 */
#include "kvostd/workflow/application_control_workflow.h"

#include <stdexcept>

#include "kvostd/core/com_core.h"
#include "kvostd/stage/setup_stage_instance.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/utf8.h"

namespace kelvora::kvostd::workflow {

application_control_workflow::application_control_workflow(core::com_core& com)
    : workflow_module_base("application_control_workflow"), com_(com) {}

void application_control_workflow::load_parameter(const std::filesystem::path& path) {
    if (!com_.application().load_parameter(path)) {
        // The path is converted only on the failure branch, and through path_to_utf8, so the
        // message does not depend on the process locale.
        KVO_THROW(std::runtime_error("Could not load parameter file " + util::path_to_utf8(path)));
    }
}

void application_control_workflow::load_calibration(const std::filesystem::path& path) {
    if (!com_.application().load_calibration(path)) {
        KVO_THROW(std::runtime_error("Could not load parameter file " + util::path_to_utf8(path)));
    }
}

void application_control_workflow::load_chart_arrangement(const std::filesystem::path& path) {
    if (!com_.application().load_chart_arrangement(path)) {
        KVO_THROW(std::runtime_error("Could not load chart arrangement file " + util::path_to_utf8(path)));
    }
}

void application_control_workflow::load_stage_configuration(const std::filesystem::path& path) {
    // Nothing is taken from this call itself; the has_instance() query after it decides success,
    // so the order of the two matters.
    stage::setup_stage_instance(com_.stage(), path);
    if (!com_.stage().has_instance()) {
        KVO_THROW(std::runtime_error("Could not setup instance for stage " + util::path_to_utf8(path)));
    }
}

std::filesystem::path application_control_workflow::current_parameter_file() {
    return com_.application().current_parameter_filename();
}

std::filesystem::path application_control_workflow::current_chart_arrangement_file() {
    return com_.application().current_chart_arrangement_filename();
}

void application_control_workflow::set_file_location(const std::filesystem::path& path) {
    // The controller's property behind the file location is its gallery history directory; calling
    // the accessor with an argument sets it.
    com_.application().gallery_history_directory_path(path);
}

void application_control_workflow::auto_capture(bool value) {
    com_.spectroscopy().auto_capture(value);
}

bool application_control_workflow::controller_available() const {
    return true;
}

// Asks the same question that load_stage_configuration uses to decide whether its setup worked.
bool application_control_workflow::has_stage_instance() {
    return com_.stage().has_instance();
}

void application_control_workflow::reconnect_controller() {
    com_.reconnect();
}

void application_control_workflow::shutdown_video() {
    com_.shutdown_video();
}

void application_control_workflow::start_video() {
    com_.start_video();
}

}  // namespace kelvora::kvostd::workflow
