/*
 * Turns the overridden do_ methods into reads and writes of named controller properties. A method
 * hands its property name to read() or write(), which select the object through the member pointer
 * com_client_qt::system and leave the access to accessor_helper. The operating mode goes to
 * another object, so it makes its own com_access call. The class declares no data members, so a
 * getter has no stored copy here to fall back on.
 */
#include "kvoqt/com/system.h"

namespace kelvora::kvoqt::com {

system::system(com_client_qt* client) : accessor_helper(client) {}

// Value is the type the answer is converted to: int for the states and modes, double for the idle
// z value. The template is defined here and not in the header, so it can be used in this file
// alone.
template <class Value>
Value system::read(const char* property) {
    return read_from<Value>(&com_client_qt::system, property);
}

void system::write(const char* property, const QVariant& value) {
    write_to(&com_client_qt::system, property, value);
}

// `air` has no line of its own: it shares the initial 0 with values that are neither liquid nor
// vacuum.
void system::do_measurement_environment(environment_type environment) {
    int value = 0;
    if (environment == environment_type::liquid) value = 1;
    if (environment == environment_type::vacuum) value = 2;
    write("MeasurementEnvironment", QVariant(value));
}
// Mirrors the numbers of the setter: 1 and 2 come back as liquid and vacuum. A 7 would read as
// `air`, and writing that result back would store 0, not 7.
system::environment_type system::do_measurement_environment() {
    switch (read<int>("MeasurementEnvironment")) {
        case 1:
            return environment_type::liquid;
        case 2:
            return environment_type::vacuum;
        default:
            return environment_type::air;
    }
}
void system::do_system_health_state(int state) {
    write("SystemHealthState", QVariant(state));
}
int system::do_system_health_state() {
    return read<int>("SystemHealthState");
}
void system::do_system_state(int state) {
    write("SystemState", QVariant(state));
}
int system::do_system_state() {
    return read<int>("SystemState");
}
void system::do_system_state_idle_dac1_mode(int mode) {
    write("SystemStateIdleDAC1Mode", QVariant(mode));
}
int system::do_system_state_idle_dac1_mode() {
    return read<int>("SystemStateIdleDAC1Mode");
}
void system::do_system_state_idle_xy_axis_mode(int mode) {
    write("SystemStateIdleXYAxisMode", QVariant(mode));
}
int system::do_system_state_idle_xy_axis_mode() {
    return read<int>("SystemStateIdleXYAxisMode");
}
void system::do_system_state_idle_z_axis_mode(int mode) {
    write("SystemStateIdleZAxisMode", QVariant(mode));
}
int system::do_system_state_idle_z_axis_mode() {
    return read<int>("SystemStateIdleZAxisMode");
}
void system::do_system_state_idle_z_axis_value(double value) {
    write("SystemStateIdleZAxisValue", QVariant(value));
}
double system::do_system_state_idle_z_axis_value() {
    return read<double>("SystemStateIdleZAxisValue");
}

// Bypasses write(), which is tied to the "System" object. Modes 1 to 9 go out under their own
// number, so 9 is written as 9 while 10 or -1 becomes 0.
void system::do_operating_mode(operating_mode_type mode) {
    const int number = static_cast<int>(mode);
    const QVariant value(number >= 1 && number <= 9 ? number : 0);
    com_access<void>([&value](com_client_qt& c) { write_property(*c.operating_mode(), "OperatingMode", value); });
}

}  // namespace kelvora::kvoqt::com
