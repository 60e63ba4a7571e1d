#pragma once

// The scan head core: the shared service through which workflows read and
// set the controller's scan-head values (laser, detector, deflection unit,
// deflection and spring constant, z-deflection compensation and its
// calibration, and the calibration signals; signals 0 and 1 give the piezo
// scanner's reach in x and y).
//
// Every operation is one call on the scan-head accessor, made on the
// caller's thread, which blocks until the controller has answered. Beyond
// that the core keeps the laser switch as a property that follows the
// controller from construction on, and one status test.

#include <cstdint>
#include <memory>
#include <string>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_value.h"

namespace kelvora::kvostd::core {

class com_core;
class scan_head_core_impl;

class scan_head_core final : public app_framework::core_module_base<scan_head_core> {
public:
    // 1 and 2 as the controller numbers its deflection units (2 is newtons),
    // 0 for every other.
    using deflection_unit = std::int32_t;
    using laser_property = util::sci_property_base<util::sci_property_element_value<bool>>;

    // In the controller's scale.
    struct detector_status_record {
        double lateral_position = 0.0;
        double normal_position = 0.0;
        double normal_offset = 0.0;
        double laser_power = 0.0;

        bool operator==(const detector_status_record&) const = default;
    };

    // Reads the controller's laser state into the laser property.
    explicit scan_head_core(com_core& com);
    ~scan_head_core() override;

    double calibration_signal_max(int id);
    void calibration_signal_max(int id, double value);
    double calibration_signal_offset(int id);
    void calibration_signal_offset(int id, double value);
    std::string calibration_signal_name(int id);
    void calibration_signal_name(int id, const std::string& name);
    std::string calibration_signal_unit(int id);
    void calibration_signal_unit(int id, const std::string& unit);

    double current_deflection();
    void current_deflection(double value);
    double deflection_z_compensation();
    void deflection_z_compensation(double value);
    double spring_constant();
    void spring_constant(double value);

    deflection_unit detector_unit();
    void detector_unit(deflection_unit unit);

    bool inverted_user_output2();
    void inverted_user_output2(bool on);

    bool z_compensation_calibration_running();
    double z_compensation_calibration_result();
    void start_z_compensation_calibration();
    void adjust_detector_normal_offset();

    detector_status_record detector_status();
    // False only when the controller reports the sensor status 3; a
    // controller that is not connected counts as fine.
    bool sensor_ok();
    // Whether the controller lets the laser be switched.
    bool is_laser_controllable();

    // Setting it switches the controller's laser, on the setting thread.
    laser_property& laser_on();

private:
    std::unique_ptr<scan_head_core_impl> impl_;
};

}  // namespace kelvora::kvostd::core
