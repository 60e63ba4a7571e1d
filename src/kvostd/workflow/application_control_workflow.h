#pragma once

// The session's handle on the controller software as an application: has
// the controller load parameter, calibration, chart-arrangement and stage
// files, reads back which parameter and chart files are current, points the
// controller's measurement folder at the experiment, switches the
// spectroscopy auto-capture and passes on the COM core's reconnect and video
// operations.
//
// No state, no lock, no thread: every operation is one or two accessor calls
// on the caller's thread and returns once the COM thread has answered. While
// the controller is not connected the accessors answer false or empty, so
// every load throws, has_stage_instance() is false and the current-file
// queries give an empty path.
//
// A load the controller refuses throws std::runtime_error with the path in
// UTF-8; a refused calibration carries the parameter file's text, which the
// callers already show for both.

#include <filesystem>

#include "kvostd/app_framework/workflow_module_base.h"

namespace kelvora::kvostd::core {
class com_core;
}

namespace kelvora::kvostd::workflow {

class application_control_workflow final : public app_framework::workflow_module_base<application_control_workflow> {
public:
    // The COM core must outlive the module; construction does not touch the
    // controller.
    explicit application_control_workflow(core::com_core& com);

    void load_parameter(const std::filesystem::path& path);
    void load_calibration(const std::filesystem::path& path);
    void load_chart_arrangement(const std::filesystem::path& path);
    // Sets the controller's stage up from a stage file; throws only when the
    // controller then has no stage instance.
    void load_stage_configuration(const std::filesystem::path& path);

    std::filesystem::path current_parameter_file();
    std::filesystem::path current_chart_arrangement_file();
    // The folder the controller writes its measurement files to.
    void set_file_location(const std::filesystem::path& path);
    void auto_capture(bool value);

    // Always true: whether the controller runs is not asked here; readiness
    // rests on has_stage_instance().
    bool controller_available() const;
    bool has_stage_instance();

    // Restarts the controller software and connects to it again.
    void reconnect_controller();
    void shutdown_video();
    void start_video();

private:
    core::com_core& com_;
};

}  // namespace kelvora::kvostd::workflow
