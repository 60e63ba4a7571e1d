#pragma once

// The cores' road to the controller's z controller: the set point, the unit
// mode in which the set point is given as a force, and the z feedback output.
//
// Operations block until the controller has answered; while it is not
// connected getters give 0.0, `mode_0` or `output_0` and setters do nothing.
// A value of either enumeration that the controller reports outside the
// enumeration makes the getter throw std::runtime_error; a value outside it
// given to a setter reaches the controller as -1.

#include <cstdint>

namespace kelvora::kvostd::controller {

class zcontroller_accessor {
public:
    enum class force_unit_mode_type : std::int32_t { mode_0 = 0, mode_1 = 1, mode_2 = 2 };
    enum class feedback_output_type : std::int32_t { output_0 = 0, output_1 = 1 };

    virtual ~zcontroller_accessor() = default;

    void setpoint(double value) { do_setpoint(value); }
    double setpoint() { return do_setpoint(); }
    force_unit_mode_type setpoint_force_unit_mode() { return do_setpoint_force_unit_mode(); }
    void setpoint_force_unit_mode(force_unit_mode_type mode) { do_setpoint_force_unit_mode(mode); }
    feedback_output_type z_feedback_output() { return do_z_feedback_output(); }
    void z_feedback_output(feedback_output_type output) { do_z_feedback_output(output); }

protected:
    virtual void do_setpoint(double value) = 0;
    virtual double do_setpoint() = 0;
    virtual force_unit_mode_type do_setpoint_force_unit_mode() = 0;
    virtual void do_setpoint_force_unit_mode(force_unit_mode_type mode) = 0;
    virtual feedback_output_type do_z_feedback_output() = 0;
    virtual void do_z_feedback_output(feedback_output_type output) = 0;
};

}  // namespace kelvora::kvostd::controller
