/*
 * Forwards stage calls to an automation server object by name: each method packs its arguments
 * into QVariants, sends them under the server's member name and returns the answer as the declared
 * C++ type. The class adds no fields, so each getter asks the server anew. The strings are the
 * contract with the server and must stay as they are even if a C++ method is renamed. The two
 * special operations also bring values back through their reference parameters.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_stage.h"

namespace Kelvora_V2700 {

IProxyStage::IProxyStage(kelvora::platform::automation::dispatch_interface* object,
                         kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // Gives up one reference once the base holds the object, since the wrapper takes over the one
    // the caller passed in; the caller must not release it again.
    internalRelease();
}

double IProxyStage::GetCurrentAxisZeroPosition(int axis) {
    return call_method<double>("GetCurrentAxisZeroPosition", {QVariant(axis)});
}

double IProxyStage::GetAxisRange(int axis) {
    return call_method<double>("GetAxisRange", {QVariant(axis)});
}

double IProxyStage::GetAxisMin(int axis) {
    return call_method<double>("GetAxisMin", {QVariant(axis)});
}

double IProxyStage::GetAxisValue(int axis) {
    return call_method<double>("GetAxisValue", {QVariant(axis)});
}

// Nothing is gathered on this side: each append is a server call of its own, and the commit and
// clear calls carry no moves. Arguments go by position, so axis, target and relative must keep
// this order.
void IProxyStage::AppendToMoveTransaction(int axis, double target, bool relative) {
    call_method<void>("AppendToMoveTransaction", {QVariant(axis), QVariant(target), QVariant(relative)});
}

void IProxyStage::CommitMoveTransaction() {
    call_method<void>("CommitMoveTransaction");
}

void IProxyStage::ClearMoveTransaction() {
    call_method<void>("ClearMoveTransaction");
}

int IProxyStage::GetTransactionCommitCount() {
    return call_method<int>("GetTransactionCommitCount");
}

void IProxyStage::Stop() {
    call_method<void>("Stop");
}

int IProxyStage::GetSpeedPercent() {
    return call_method<int>("GetSpeedPercent");
}

void IProxyStage::SetSpeedPercent(int percent) {
    call_method<void>("SetSpeedPercent", {QVariant(percent)});
}

void IProxyStage::ReferenceSearch() {
    call_method<void>("ReferenceSearch");
}

int IProxyStage::GetState() {
    return call_method<int>("GetState");
}

void IProxyStage::SetAxisZero(int axis) {
    call_method<void>("SetAxisZero", {QVariant(axis)});
}

void IProxyStage::SetZero() {
    call_method<void>("SetZero");
}

QString IProxyStage::GetInstanceName() {
    return call_method<QString>("GetInstanceName");
}

void IProxyStage::CloseInstance() {
    call_method<void>("CloseInstance");
}

void IProxyStage::SetupInstance(const QString& fileName) {
    call_method<void>("SetupInstance", {QVariant(fileName)});
}

void IProxyStage::SpecialOperationView(int operation, double& value, int& number, QString& text) {
    // The list serves as input and output. Slot 0 is operation, so value, number and text come
    // back in slots 1, 2 and 3.
    QVariantList arguments{operation, value, number, text};
    // After a failed call the caller's three variables keep what they held before.
    if (!call_method_in_out("SpecialOperationView", arguments)) return;
    take_back("SpecialOperationView", arguments[1], value);
    take_back("SpecialOperationView", arguments[2], number);
    take_back("SpecialOperationView", arguments[3], text);
}

void IProxyStage::SpecialOperationController(int operation, int parameter, double& value, int& number, QString& text) {
    // The additional input takes slot 1 and moves the returned values to slots 2, 3 and 4;
    // inserting another argument means shifting the indices below as well.
    QVariantList arguments{operation, parameter, value, number, text};
    if (!call_method_in_out("SpecialOperationController", arguments)) return;
    take_back("SpecialOperationController", arguments[2], value);
    take_back("SpecialOperationController", arguments[3], number);
    take_back("SpecialOperationController", arguments[4], text);
}

bool IProxyStage::read_HasLastPositionReached() {
    return read_property<bool>("HasLastPositionReached");
}

bool IProxyStage::read_IsReferenced() {
    return read_property<bool>("IsReferenced");
}

bool IProxyStage::read_HasInstance() {
    return read_property<bool>("HasInstance");
}

}  // namespace Kelvora_V2700
