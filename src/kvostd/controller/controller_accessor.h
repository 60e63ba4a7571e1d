#pragma once

// The cores' road to the controller software's system-wide settings and
// states: the measurement environment, the health state, the system state
// the cores wait on before they act (1 is idle), the idle modes of DAC 1 and
// of the XY and Z axes with the idle Z value, and the operating mode.
//
// Operations block until the controller has answered; while it is not
// connected getters give 0, 0.0 or `air` and setters do nothing.

#include <cstdint>

namespace kelvora::kvostd::controller {

class controller_accessor {
public:
    enum class environment_type : std::int32_t { air = 0, liquid = 1, vacuum = 2 };
    enum class operating_mode_type : std::int32_t {
        mode_0 = 0,
        mode_1,
        mode_2,
        mode_3,
        mode_4,
        mode_5,
        mode_6,
        mode_7,
        mode_8,
        mode_9,
    };

    virtual ~controller_accessor() = default;

    void measurement_environment(environment_type environment) { do_measurement_environment(environment); }
    environment_type measurement_environment() { return do_measurement_environment(); }
    void system_health_state(int state) { do_system_health_state(state); }
    int system_health_state() { return do_system_health_state(); }
    void system_state(int state) { do_system_state(state); }
    int system_state() { return do_system_state(); }
    void system_state_idle_dac1_mode(int mode) { do_system_state_idle_dac1_mode(mode); }
    int system_state_idle_dac1_mode() { return do_system_state_idle_dac1_mode(); }
    void system_state_idle_xy_axis_mode(int mode) { do_system_state_idle_xy_axis_mode(mode); }
    int system_state_idle_xy_axis_mode() { return do_system_state_idle_xy_axis_mode(); }
    void system_state_idle_z_axis_mode(int mode) { do_system_state_idle_z_axis_mode(mode); }
    int system_state_idle_z_axis_mode() { return do_system_state_idle_z_axis_mode(); }
    void system_state_idle_z_axis_value(double value) { do_system_state_idle_z_axis_value(value); }
    double system_state_idle_z_axis_value() { return do_system_state_idle_z_axis_value(); }
    void operating_mode(operating_mode_type mode) { do_operating_mode(mode); }

protected:
    virtual void do_measurement_environment(environment_type environment) = 0;
    virtual environment_type do_measurement_environment() = 0;
    virtual void do_system_health_state(int state) = 0;
    virtual int do_system_health_state() = 0;
    virtual void do_system_state(int state) = 0;
    virtual int do_system_state() = 0;
    virtual void do_system_state_idle_dac1_mode(int mode) = 0;
    virtual int do_system_state_idle_dac1_mode() = 0;
    virtual void do_system_state_idle_xy_axis_mode(int mode) = 0;
    virtual int do_system_state_idle_xy_axis_mode() = 0;
    virtual void do_system_state_idle_z_axis_mode(int mode) = 0;
    virtual int do_system_state_idle_z_axis_mode() = 0;
    virtual void do_system_state_idle_z_axis_value(double value) = 0;
    virtual double do_system_state_idle_z_axis_value() = 0;
    virtual void do_operating_mode(operating_mode_type mode) = 0;
};

}  // namespace kelvora::kvostd::controller
