/*
 * Reads and writes three properties of an automation server object by name, through private
 * accessors that Qt's property system calls.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_zcontroller.h"

namespace Kelvora_V2700 {

IProxyZController::IProxyZController(kelvora::platform::automation::dispatch_interface* object,
                                     kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    internalRelease();
}

double IProxyZController::read_SetPoint() {
    return read_property<double>("SetPoint");
}

// Sent without conversion. The force unit mode is a separate property, and writing it does not
// make this class rescale or resend the set point.
void IProxyZController::write_SetPoint(double value) {
    write_property("SetPoint", QVariant(value));
}

int IProxyZController::read_SetPointForceUnitMode() {
    return read_property<int>("SetPointForceUnitMode");
}

void IProxyZController::write_SetPointForceUnitMode(int value) {
    write_property("SetPointForceUnitMode", QVariant(value));
}

int IProxyZController::read_OutputSel() {
    return read_property<int>("OutputSel");
}

void IProxyZController::write_OutputSel(int value) {
    write_property("OutputSel", QVariant(value));
}

}  // namespace Kelvora_V2700
