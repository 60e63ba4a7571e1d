/*
 * Passes two int settings between Qt callers and the wrapped automation object by name, without
 * keeping a copy in this class.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_operating_mode.h"

namespace Kelvora_V2700 {

IProxyOperatingMode::IProxyOperatingMode(kelvora::platform::automation::dispatch_interface* object,
                                         kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // Drops one reference once the base has the pointer, so the caller's reference now belongs to
    // the wrapper.
    internalRelease();
}

int IProxyOperatingMode::read_OperatingMode() {
    return read_property<int>("OperatingMode");
}

void IProxyOperatingMode::write_OperatingMode(int value) {
    write_property("OperatingMode", QVariant(value));
}

int IProxyOperatingMode::read_MeasurementEnvironment() {
    return read_property<int>("MeasurementEnvironment");
}

void IProxyOperatingMode::write_MeasurementEnvironment(int value) {
    write_property("MeasurementEnvironment", QVariant(value));
}

}  // namespace Kelvora_V2700
