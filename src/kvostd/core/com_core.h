#pragma once

// The COM core: the one core through which the rest of the program reaches
// the controller software. It owns the controller connection and one
// accessor object per instrument area, and hands out each area's interface.
//
// The connection starts disconnected and construction never talks to the
// controller; until connect() every accessor answers with its result type's
// default value (an offline session runs so for its whole life). connect()
// and reconnect() block until the connection's thread has done the work,
// and pass on the failure of a start or stop.
//
// reconnect() ends the controller software's processes between stopping and
// starting the connection, through the kill function given to the
// constructor (by default the process control's, which ends only the
// current user's processes, without a shell); tests give a recorder.
//
// Getters read pointers fixed from construction to destruction: any thread
// may call them, without a lock. The batch manager's accessor lives with
// the others but is handed out by nobody; the video object's own operations
// are reached only through start_video() and shutdown_video().

#include <functional>
#include <memory>
#include <string>

#include "kvostd/app_framework/application_accessor.h"
#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/approach/approach_accessor.h"
#include "kvostd/controller/cantilever_list_accessor.h"
#include "kvostd/controller/controller_accessor.h"
#include "kvostd/controller/deflection_calibration_accessor.h"
#include "kvostd/controller/scanhead_accessor.h"
#include "kvostd/controller/thermal_tune_accessor.h"
#include "kvostd/controller/zcontroller_accessor.h"
#include "kvostd/illumination/illumination_accessor.h"
#include "kvostd/imaging/imaging_accessor.h"
#include "kvostd/spectroscopy/spectroscopy_accessor.h"
#include "kvostd/stage/stage_accessor.h"

namespace kelvora::kvostd::core {

class com_core_impl;

class com_core final : public app_framework::core_module_base<com_core> {
public:
    // Ends every process of the given executable name.
    using kill_function = std::function<void(const std::string&)>;

    com_core();
    // Throws std::invalid_argument for an empty function.
    explicit com_core(kill_function kill_processes);
    ~com_core() override;

    kvostd::app_framework::application_accessor& application();
    kvostd::approach::approach_accessor& approach();
    kvostd::controller::cantilever_list_accessor& cantilever_list();
    kvostd::controller::controller_accessor& controller();
    kvostd::controller::deflection_calibration_accessor& deflection_calibration();
    kvostd::illumination::illumination_accessor& illumination();
    kvostd::imaging::imaging_accessor& imaging();
    kvostd::controller::scanhead_accessor& scanhead();
    kvostd::spectroscopy::spectroscopy_accessor& spectroscopy();
    kvostd::stage::stage_accessor& stage();
    kvostd::controller::thermal_tune_accessor& thermal_tune();
    kvostd::controller::zcontroller_accessor& zcontroller();

    // Starts the connection; nothing when connected.
    void connect();
    // Stops the connection, ends the controller software's processes
    // (whether or not any ran) and starts the connection again.
    void reconnect();
    bool is_connected() const;

    // The controller's video, through the Video object's "Shutdown" and
    // "Start"; both return once the controller has answered.
    void shutdown_video();
    void start_video();

private:
    std::unique_ptr<com_core_impl> com_core_impl_;
};

}  // namespace kelvora::kvostd::core
