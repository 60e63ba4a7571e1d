/*
 * Maps typed getters and setters onto the properties of an automation server object, with one read
 * and one write per property name. The accessors are private and are reached through the
 * Q_PROPERTY declarations, so other code goes through Qt's property system. No value is cached or
 * range-checked here, and modes and states pass as plain ints.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_system.h"

namespace Kelvora_V2700 {

IProxySystem::IProxySystem(kelvora::platform::automation::dispatch_interface* object,
                           kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // Has to come after the base constructor, which must hold the object before the caller's
    // reference is given up.
    internalRelease();
}

int IProxySystem::read_MeasurementEnvironment() {
    return read_property<int>("MeasurementEnvironment");
}

void IProxySystem::write_MeasurementEnvironment(int value) {
    write_property("MeasurementEnvironment", QVariant(value));
}

int IProxySystem::read_SystemHealthState() {
    return read_property<int>("SystemHealthState");
}

void IProxySystem::write_SystemHealthState(int value) {
    write_property("SystemHealthState", QVariant(value));
}

int IProxySystem::read_SystemState() {
    return read_property<int>("SystemState");
}

void IProxySystem::write_SystemState(int value) {
    write_property("SystemState", QVariant(value));
}

int IProxySystem::read_SystemStateIdleDAC1Mode() {
    return read_property<int>("SystemStateIdleDAC1Mode");
}

void IProxySystem::write_SystemStateIdleDAC1Mode(int value) {
    write_property("SystemStateIdleDAC1Mode", QVariant(value));
}

int IProxySystem::read_SystemStateIdleXYAxisMode() {
    return read_property<int>("SystemStateIdleXYAxisMode");
}

void IProxySystem::write_SystemStateIdleXYAxisMode(int value) {
    write_property("SystemStateIdleXYAxisMode", QVariant(value));
}

int IProxySystem::read_SystemStateIdleZAxisMode() {
    return read_property<int>("SystemStateIdleZAxisMode");
}

void IProxySystem::write_SystemStateIdleZAxisMode(int value) {
    write_property("SystemStateIdleZAxisMode", QVariant(value));
}

double IProxySystem::read_SystemStateIdleZAxisValue() {
    return read_property<double>("SystemStateIdleZAxisValue");
}

// The value is a double while the matching mode is an int; they are two separate writes, so
// setting one does not send the other.
void IProxySystem::write_SystemStateIdleZAxisValue(double value) {
    write_property("SystemStateIdleZAxisValue", QVariant(value));
}

}  // namespace Kelvora_V2700
