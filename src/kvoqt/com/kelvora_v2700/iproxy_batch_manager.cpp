/*
 * Forwards the building and running of a batch to the controller's batch manager. Configuration,
 * point records, script and run control are methods, while the run state is read through separate
 * bool properties. No state is kept here, so two of those reads are two requests and the batch may
 * move on between them.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_batch_manager.h"

namespace Kelvora_V2700 {

IProxyBatchManager::IProxyBatchManager(kelvora::platform::automation::dispatch_interface* object,
                                       kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // Drops the reference that came with the pointer, now that the base holds its own.
    internalRelease();
}

int IProxyBatchManager::AppendNewPointRecord() {
    return call_method<int>("AppendNewPointRecord");
}

void IProxyBatchManager::CreateNewConfiguration() {
    call_method<void>("CreateNewConfiguration");
}

void IProxyBatchManager::Pause() {
    call_method<void>("Pause");
}

// The arguments are matched by position, so the list must keep the order record, name, value. The
// value travels as text even when it holds a number.
void IProxyBatchManager::SetPointRecordArgument(int record, const QString& name, const QString& value) {
    call_method<void>("SetPointRecordArgument", {QVariant(record), QVariant(name), QVariant(value)});
}

// Unlike the argument above, the value stays numeric: record 2, point 0, value 1.5 is sent as int
// 2, int 0, double 1.5.
void IProxyBatchManager::SetPointRecordPoint(int record, int point, double value) {
    call_method<void>("SetPointRecordPoint", {QVariant(record), QVariant(point), QVariant(value)});
}

// The string is handed over unchanged; it is neither parsed nor opened as a file here.
void IProxyBatchManager::SetScript(const QString& script) {
    call_method<void>("SetScript", {QVariant(script)});
}

void IProxyBatchManager::Start(int count) {
    call_method<void>("Start", {QVariant(count)});
}

void IProxyBatchManager::Stop() {
    call_method<void>("Stop");
}

int IProxyBatchManager::read_CurrentPointIndex() {
    return read_property<int>("CurrentPointIndex");
}

bool IProxyBatchManager::read_IsIdle() {
    return read_property<bool>("IsIdle");
}

bool IProxyBatchManager::read_IsPaused() {
    return read_property<bool>("IsPaused");
}

bool IProxyBatchManager::read_IsStopFlag() {
    return read_property<bool>("IsStopFlag");
}

bool IProxyBatchManager::read_IsUnconfigured() {
    return read_property<bool>("IsUnconfigured");
}

bool IProxyBatchManager::read_IsWorking() {
    return read_property<bool>("IsWorking");
}

}  // namespace Kelvora_V2700
