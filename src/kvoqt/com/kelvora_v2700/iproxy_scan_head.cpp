/*
 * Forwards scan head queries, calibration calls and settings to the wrapped automation object by
 * name. Two kinds of work are split into steps: a Trigger method asks for something and returns
 * nothing, and a separate query or property then tells whether the outcome can be read. Two
 * properties hand out further automation objects as raw pointers, which callers wrap themselves.
 * This code keeps no values and checks no arguments.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_scan_head.h"

namespace Kelvora_V2700 {

IProxyScanHead::IProxyScanHead(kelvora::platform::automation::dispatch_interface* object,
                               kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // Completes the transfer of ownership: the caller must not release `object` after this
    // constructor returns.
    internalRelease();
}

// Gives no status back. Ask IsSensorStatusDataValid before relying on AFMSensorStatus.
void IProxyScanHead::TriggerSensorStatus() {
    call_method<void>("TriggerSensorStatus");
}

bool IProxyScanHead::IsSensorStatusDataValid() {
    return call_method<bool>("IsSensorStatusDataValid");
}

// The detector counterpart of the sensor request, with IsDetectorStatusDataValid as its own check.
void IProxyScanHead::TriggerDetectorStatus() {
    call_method<void>("TriggerDetectorStatus");
}

bool IProxyScanHead::IsDetectorStatusDataValid() {
    return call_method<bool>("IsDetectorStatusDataValid");
}

void IProxyScanHead::AdjustDetectorNormalOffset() {
    call_method<void>("AdjustDetectorNormalOffset");
}

// Only asks for the calibration. Poll IsDeflectionZCompCalibrationRunning, then read
// DeflectionZCompCalibrationResult.
void IProxyScanHead::TriggerDeflectionZCompCalibration() {
    call_method<void>("TriggerDeflectionZCompCalibration");
}

// The bool is the only report the caller gets from this function, so it should not be dropped. The
// id goes first and the value second, and the id is not range-checked here.
bool IProxyScanHead::SetCalibrationSignalMax(int signalId, double value) {
    return call_method<bool>("SetCalibrationSignalMax", {QVariant(signalId), QVariant(value)});
}

// A plain double leaves no room for an error mark, so a result for an unknown id cannot be told
// from a real value by its type.
double IProxyScanHead::GetCalibrationSignalMax(int signalId) {
    return call_method<double>("GetCalibrationSignalMax", {QVariant(signalId)});
}

bool IProxyScanHead::SetCalibrationSignalName(int signalId, const QString& name) {
    return call_method<bool>("SetCalibrationSignalName", {QVariant(signalId), QVariant(name)});
}

QString IProxyScanHead::GetCalibrationSignalName(int signalId) {
    return call_method<QString>("GetCalibrationSignalName", {QVariant(signalId)});
}

bool IProxyScanHead::SetCalibrationSignalOffset(int signalId, double value) {
    return call_method<bool>("SetCalibrationSignalOffset", {QVariant(signalId), QVariant(value)});
}

double IProxyScanHead::GetCalibrationSignalOffset(int signalId) {
    return call_method<double>("GetCalibrationSignalOffset", {QVariant(signalId)});
}

bool IProxyScanHead::SetCalibrationSignalUnit(int signalId, const QString& unit) {
    return call_method<bool>("SetCalibrationSignalUnit", {QVariant(signalId), QVariant(unit)});
}

QString IProxyScanHead::GetCalibrationSignalUnit(int signalId) {
    return call_method<QString>("GetCalibrationSignalUnit", {QVariant(signalId)});
}

kelvora::platform::automation::dispatch_interface* IProxyScanHead::read_ThermalTuning() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("ThermalTuning");
}

// The pointer has the type that the IProxyDeflectionCalibration constructor takes, and that
// constructor takes over the reference. Wrap the result of one read only once, since two wrappers
// on it would both release the same reference.
kelvora::platform::automation::dispatch_interface* IProxyScanHead::read_DeflectionCalibration() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("DeflectionCalibration");
}

// Read-only here, like the laser power and detector values that follow; there is no writer to pair
// with it.
int IProxyScanHead::read_AFMSensorStatus() {
    return read_property<int>("AFMSensorStatus");
}

double IProxyScanHead::read_LaserPower() {
    return read_property<double>("LaserPower");
}

double IProxyScanHead::read_DetectorLateralPos() {
    return read_property<double>("DetectorLateralPos");
}

double IProxyScanHead::read_DetectorNormalPos() {
    return read_property<double>("DetectorNormalPos");
}

double IProxyScanHead::read_DetectorNormalOffset() {
    return read_property<double>("DetectorNormalOffset");
}

int IProxyScanHead::read_DeflectionUnitMode() {
    return read_property<int>("DeflectionUnitMode");
}

void IProxyScanHead::write_DeflectionUnitMode(int value) {
    write_property("DeflectionUnitMode", QVariant(value));
}

QString IProxyScanHead::read_CantileverByGUID() {
    return read_property<QString>("CantileverByGUID");
}

// The GUID is sent as the text given, without a check of its format.
void IProxyScanHead::write_CantileverByGUID(const QString& value) {
    write_property("CantileverByGUID", QVariant(value));
}

double IProxyScanHead::read_CurrentSpringConst() {
    return read_property<double>("CurrentSpringConst");
}

void IProxyScanHead::write_CurrentSpringConst(double value) {
    write_property("CurrentSpringConst", QVariant(value));
}

double IProxyScanHead::read_CurrentDeflection() {
    return read_property<double>("CurrentDeflection");
}

void IProxyScanHead::write_CurrentDeflection(double value) {
    write_property("CurrentDeflection", QVariant(value));
}

double IProxyScanHead::read_CurrentDeflectionZCompensation() {
    return read_property<double>("CurrentDeflectionZCompensation");
}

void IProxyScanHead::write_CurrentDeflectionZCompensation(double value) {
    write_property("CurrentDeflectionZCompensation", QVariant(value));
}

bool IProxyScanHead::read_IsDeflectionZCompCalibrationRunning() {
    return read_property<bool>("IsDeflectionZCompCalibrationRunning");
}

// Returns a number whether or not a calibration has finished, so the running flag has to be
// checked first.
double IProxyScanHead::read_DeflectionZCompCalibrationResult() {
    return read_property<double>("DeflectionZCompCalibrationResult");
}

bool IProxyScanHead::read_InvertedUserOutput1() {
    return read_property<bool>("InvertedUserOutput1");
}

void IProxyScanHead::write_InvertedUserOutput1(bool value) {
    write_property("InvertedUserOutput1", QVariant(value));
}

bool IProxyScanHead::read_InvertedUserOutput2() {
    return read_property<bool>("InvertedUserOutput2");
}

void IProxyScanHead::write_InvertedUserOutput2(bool value) {
    write_property("InvertedUserOutput2", QVariant(value));
}

bool IProxyScanHead::read_IsLaserControllable() {
    return read_property<bool>("IsLaserControllable");
}

bool IProxyScanHead::read_LaserOn() {
    return read_property<bool>("LaserOn");
}

// Does not consult IsLaserControllable, so a caller that depends on the switch taking effect asks
// that first and reads LaserOn back afterwards.
void IProxyScanHead::write_LaserOn(bool value) {
    write_property("LaserOn", QVariant(value));
}

}  // namespace Kelvora_V2700
