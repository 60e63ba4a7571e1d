/*
 * Gives access to the z-controller's setpoint and to two selections, the force unit mode and the
 * feedback output. Writes go through write(), while reads make their own com_access call.
 * checked_number() serves both directions: a setter sends its result, so a bad value goes out as
 * -1, and a getter treats a negative result as an error and throws.
 */
#include "kvoqt/com/zcontroller.h"

#include <stdexcept>
#include <string>

#include "kvostd/util/kvo_throw.h"

namespace kelvora::kvoqt::com {

namespace {

// The number written for an enumeration value: itself when it is one of the
// enumeration's 0..last, else -1.
int checked_number(int number, int last) {
    return number >= 0 && number <= last ? number : -1;
}

}  // namespace

zcontroller::zcontroller(com_client_qt* client) : accessor_helper(client) {}

void zcontroller::write(const char* property, const QVariant& value) {
    write_to(&com_client_qt::zcontroller, property, value);
}

void zcontroller::do_setpoint(double value) {
    write("SetPoint", QVariant(value));
}
double zcontroller::do_setpoint() {
    return com_access<double>([](com_client_qt& c) { return read_property<double>(*c.zcontroller(), "SetPoint"); });
}

// Modes 0 to 2 are cast to the enumeration. A 3 makes checked_number() return -1 and so throws,
// with the 3 in the message. The check sits inside the lambda, so com_access sees the failure and
// not a finished read.
zcontroller::force_unit_mode_type zcontroller::do_setpoint_force_unit_mode() {
    return com_access<force_unit_mode_type>([](com_client_qt& c) {
        const int mode = read_property<int>(*c.zcontroller(), "SetPointForceUnitMode");
        if (checked_number(mode, 2) < 0) {
            KVO_THROW(std::runtime_error("zcontroller::do_setpoint_force_unit_mode() FATAL error got mode " +
                                         std::to_string(mode)));
        }
        return static_cast<force_unit_mode_type>(mode);
    });
}
void zcontroller::do_setpoint_force_unit_mode(force_unit_mode_type mode) {
    // The 2 is the highest mode number and must agree with the limit in the getter above; a new
    // enumeration value needs both raised.
    write("SetPointForceUnitMode", QVariant(checked_number(static_cast<int>(mode), 2)));
}

// Works like the force unit mode with two valid numbers, 0 and 1. A -1 read back throws too, since
// checked_number() returns -1 for it.
zcontroller::feedback_output_type zcontroller::do_z_feedback_output() {
    return com_access<feedback_output_type>([](com_client_qt& c) {
        const int output = read_property<int>(*c.zcontroller(), "OutputSel");
        if (checked_number(output, 1) < 0) {
            KVO_THROW(std::runtime_error("zcontroller::do_z_feedback_output() FATAL error got value " +
                                         std::to_string(output)));
        }
        return static_cast<feedback_output_type>(output);
    });
}
// Takes the same limit of 1 as the getter, so a number that is written unchanged here can also be
// read back.
void zcontroller::do_z_feedback_output(feedback_output_type output) {
    write("OutputSel", QVariant(checked_number(static_cast<int>(output), 1)));
}

}  // namespace kelvora::kvoqt::com
