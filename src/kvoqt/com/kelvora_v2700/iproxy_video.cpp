/*
 * Passes start, shutdown and the illumination setting to an automation server object by member
 * name, keeping no copy of the value.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_video.h"

namespace Kelvora_V2700 {

IProxyVideo::IProxyVideo(kelvora::platform::automation::dispatch_interface* object,
                         kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    internalRelease();
}

void IProxyVideo::Start() {
    call_method<void>("Start");
}

void IProxyVideo::Shutdown() {
    call_method<void>("Shutdown");
}

double IProxyVideo::read_Illumination() {
    return read_property<double>("Illumination");
}

// The value goes out as given, with no clamping or unit conversion.
void IProxyVideo::write_Illumination(double value) {
    write_property("Illumination", QVariant(value));
}

}  // namespace Kelvora_V2700
