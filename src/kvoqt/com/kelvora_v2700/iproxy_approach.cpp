/*
 * Forwards approach settings and motor commands by name to the controller's approach object. The
 * constructor attaches to an object that already exists, rather than creating one, and settles who
 * owns its reference. Settings are read and written as properties, while movements are started and
 * stopped by methods without a result. A caller therefore sets the parameters, starts a movement,
 * and follows it through Status() or the IsMoving property.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_approach.h"

namespace Kelvora_V2700 {

IProxyApproach::IProxyApproach(kelvora::platform::automation::dispatch_interface* object,
                               kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // Gives up one reference after the base has attached to the object, which is how this wrapper
    // takes over the caller's reference. Without it that extra reference would remain and keep the
    // server object alive; a caller that also released its own would drop one too many.
    internalRelease();
}

void IProxyApproach::ForceApproachStatus(int status) {
    call_method<void>("ForceApproachStatus", {QVariant(status)});
}

void IProxyApproach::ShowWindow(int nFlag) {
    call_method<void>("ShowWindow", {QVariant(nFlag)});
}

void IProxyApproach::StartAdvance() {
    call_method<void>("StartAdvance");
}

// Returns no result and adds no wait of its own, so a return from here does not tell that the tip
// has arrived. The same holds for the other Start calls.
void IProxyApproach::StartApproach() {
    call_method<void>("StartApproach");
}

void IProxyApproach::StartHome() {
    call_method<void>("StartHome");
}

void IProxyApproach::StartRetract() {
    call_method<void>("StartRetract");
}

void IProxyApproach::StartWithdraw() {
    call_method<void>("StartWithdraw");
}

// A method on the server, so it needs call_method; IsMoving below is a property and needs
// read_property. The int is passed back without being interpreted.
int IProxyApproach::Status() {
    return call_method<int>("Status");
}

void IProxyApproach::Stop() {
    call_method<void>("Stop");
}

int IProxyApproach::read_AFMApproachMode() {
    return read_property<int>("AFMApproachMode");
}

// The setters wrap the value in a QVariant of the parameter's own type, here int, without a range
// check.
void IProxyApproach::write_AFMApproachMode(int value) {
    write_property("AFMApproachMode", QVariant(value));
}

int IProxyApproach::read_AFMMotorSource() {
    return read_property<int>("AFMMotorSource");
}

void IProxyApproach::write_AFMMotorSource(int value) {
    write_property("AFMMotorSource", QVariant(value));
}

double IProxyApproach::read_AFMStepByStepSlope() {
    return read_property<double>("AFMStepByStepSlope");
}

void IProxyApproach::write_AFMStepByStepSlope(double value) {
    write_property("AFMStepByStepSlope", QVariant(value));
}

double IProxyApproach::read_AFMStepByStepSpeed() {
    return read_property<double>("AFMStepByStepSpeed");
}

void IProxyApproach::write_AFMStepByStepSpeed(double value) {
    write_property("AFMStepByStepSpeed", QVariant(value));
}

int IProxyApproach::read_ApproachMaxSteps() {
    return read_property<int>("ApproachMaxSteps");
}

void IProxyApproach::write_ApproachMaxSteps(int value) {
    write_property("ApproachMaxSteps", QVariant(value));
}

double IProxyApproach::read_ApproachPos() {
    return read_property<double>("ApproachPos");
}

// The parameter is a double before it is wrapped, so a caller's 3 travels as the double 3.0 and
// not as an int.
void IProxyApproach::write_ApproachPos(double value) {
    write_property("ApproachPos", QVariant(value));
}

double IProxyApproach::read_ApproachSpeed() {
    return read_property<double>("ApproachSpeed");
}

void IProxyApproach::write_ApproachSpeed(double value) {
    write_property("ApproachSpeed", QVariant(value));
}

bool IProxyApproach::read_AutoReloadSettings() {
    return read_property<bool>("AutoReloadSettings");
}

void IProxyApproach::write_AutoReloadSettings(bool value) {
    write_property("AutoReloadSettings", QVariant(value));
}

bool IProxyApproach::read_AutoStartImaging() {
    return read_property<bool>("AutoStartImaging");
}

void IProxyApproach::write_AutoStartImaging(bool value) {
    write_property("AutoStartImaging", QVariant(value));
}

// Has no write counterpart: movement is changed by the Start methods and Stop().
bool IProxyApproach::read_IsMoving() {
    return read_property<bool>("IsMoving");
}

bool IProxyApproach::read_ShowApproachDoneDialog() {
    return read_property<bool>("ShowApproachDoneDialog");
}

void IProxyApproach::write_ShowApproachDoneDialog(bool value) {
    write_property("ShowApproachDoneDialog", QVariant(value));
}

int IProxyApproach::read_WithdrawSteps() {
    return read_property<int>("WithdrawSteps");
}

void IProxyApproach::write_WithdrawSteps(int value) {
    write_property("WithdrawSteps", QVariant(value));
}

}  // namespace Kelvora_V2700
