/*
 * Turns calls on a Qt object into named calls on the wrapped scan object. Actions and queries go
 * through call_method, settings through read_property and write_property, and the template
 * argument fixes the C++ type of the answer. The bodies keep no state, check no arguments and
 * impose no order, so ranges and sequencing rest with the caller and the server. The start and
 * stop calls return nothing, and progress is followed with the Is queries and Currentline. The
 * quoted names are the link to the server, so renaming a C++ function must leave its string alone.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_scan.h"

namespace Kelvora_V2700 {

IProxyScan::IProxyScan(kelvora::platform::automation::dispatch_interface* object,
                       kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // Has to come after the base constructor has received the pointer. Without it the reference
    // that came with `object` would stay counted, and the server object could outlive its wrapper.
    internalRelease();
}

// No answer is cached here, so a loop that waits on this makes a new request each turn and should
// pause between turns.
bool IProxyScan::IsScanning() {
    return call_method<bool>("IsScanning");
}

bool IProxyScan::IsScanningPrescan() {
    return call_method<bool>("IsScanningPrescan");
}

bool IProxyScan::IsPaused() {
    return call_method<bool>("IsPaused");
}

bool IProxyScan::IsCapturing() {
    return call_method<bool>("IsCapturing");
}

QString IProxyScan::GetLine(int nGroup, int nChannel, int nLine, int eFilter, int eConversion) {
    return call_method<QString>(
        "GetLine", {QVariant(nGroup), QVariant(nChannel), QVariant(nLine), QVariant(eFilter), QVariant(eConversion)});
}

// Takes the same five arguments as GetLine but leaves the result as a QVariant. The caller should
// look at its type before converting, since toList() on a variant that cannot be converted gives
// an empty list and no error.
QVariant IProxyScan::GetLine2(int nGroup, int nChannel, int nScanline, int eFilter, int eConversion) {
    return call_method<QVariant>("GetLine2", {QVariant(nGroup), QVariant(nChannel), QVariant(nScanline),
                                              QVariant(eFilter), QVariant(eConversion)});
}

void IProxyScan::Start() {
    call_method<void>("Start");
}

// The class has no separate resume method; IsPaused is the query that goes with this call.
void IProxyScan::Pause() {
    call_method<void>("Pause");
}

void IProxyScan::Stop() {
    call_method<void>("Stop");
}

// The direction is part of the method name, not an argument. GetFrameDir gives a direction back as
// a bare int.
void IProxyScan::StartFrameUp() {
    call_method<void>("StartFrameUp");
}

void IProxyScan::StartFrameDown() {
    call_method<void>("StartFrameDown");
}

void IProxyScan::StartPrescan() {
    call_method<void>("StartPrescan");
}

// Prescan has its own start, stop and query, and Stop sends a different server call from this one.
void IProxyScan::StopPrescan() {
    call_method<void>("StopPrescan");
}

// The small "l" belongs to the name that is sent. The compiler cannot check the string, so a
// corrected spelling would show up only at run time.
int IProxyScan::Currentline() {
    return call_method<int>("Currentline");
}

void IProxyScan::StartCapture() {
    call_method<void>("StartCapture");
}

void IProxyScan::StopCapture() {
    call_method<void>("StopCapture");
}

// Sends both sizes in one call, width first, whereas the ImageWidth and ImageHeight properties
// send one value each. Both are doubles, so swapped arguments would compile.
void IProxyScan::ImageSize(double fWidth, double fHeight) {
    call_method<void>("ImageSize", {QVariant(fWidth), QVariant(fHeight)});
}

int IProxyScan::GetFrameDir() {
    return call_method<int>("GetFrameDir");
}

void IProxyScan::ShowWindow(int nFlag) {
    call_method<void>("ShowWindow", {QVariant(nFlag)});
}

// Gives no result and no completion signal; IsSlopeCorrectionRunning is the query to poll.
void IProxyScan::StartSlopeCorrection() {
    call_method<void>("StartSlopeCorrection");
}

bool IProxyScan::IsSlopeCorrectionRunning() {
    return call_method<bool>("IsSlopeCorrectionRunning");
}

void IProxyScan::DeleteBuffer() {
    call_method<void>("DeleteBuffer");
}

// Reached through the ImageWidth property. The template type must agree with the type in the
// header's Q_PROPERTY, as it decides what the server's value is turned into.
double IProxyScan::read_ImageWidth() {
    return read_property<double>("ImageWidth");
}

// The QVariant keeps the C++ type, so a double goes out here and an int for Points. Nothing is
// returned, so a caller who needs to know which value the server kept has to read the property
// back.
void IProxyScan::write_ImageWidth(double value) {
    write_property("ImageWidth", QVariant(value));
}

double IProxyScan::read_ImageHeight() {
    return read_property<double>("ImageHeight");
}

void IProxyScan::write_ImageHeight(double value) {
    write_property("ImageHeight", QVariant(value));
}

int IProxyScan::read_Points() {
    return read_property<int>("Points");
}

void IProxyScan::write_Points(int value) {
    write_property("Points", QVariant(value));
}

int IProxyScan::read_Lines() {
    return read_property<int>("Lines");
}

void IProxyScan::write_Lines(int value) {
    write_property("Lines", QVariant(value));
}

double IProxyScan::read_Scantime() {
    return read_property<double>("Scantime");
}

void IProxyScan::write_Scantime(double value) {
    write_property("Scantime", QVariant(value));
}

double IProxyScan::read_Rotation() {
    return read_property<double>("Rotation");
}

void IProxyScan::write_Rotation(double value) {
    write_property("Rotation", QVariant(value));
}

double IProxyScan::read_SlopeX() {
    return read_property<double>("SlopeX");
}

void IProxyScan::write_SlopeX(double value) {
    write_property("SlopeX", QVariant(value));
}

double IProxyScan::read_SlopeY() {
    return read_property<double>("SlopeY");
}

void IProxyScan::write_SlopeY(double value) {
    write_property("SlopeY", QVariant(value));
}

// X and Y of the centre are separate properties. Moving from (0, 0) to (10, 20) with X written
// first can pass through (10, 0), which matters if a scan is running.
double IProxyScan::read_CenterPosX() {
    return read_property<double>("CenterPosX");
}

void IProxyScan::write_CenterPosX(double value) {
    write_property("CenterPosX", QVariant(value));
}

double IProxyScan::read_CenterPosY() {
    return read_property<double>("CenterPosY");
}

void IProxyScan::write_CenterPosY(double value) {
    write_property("CenterPosY", QVariant(value));
}

double IProxyScan::read_Overscan() {
    return read_property<double>("Overscan");
}

void IProxyScan::write_Overscan(double value) {
    write_property("Overscan", QVariant(value));
}

double IProxyScan::read_ZPlane() {
    return read_property<double>("ZPlane");
}

void IProxyScan::write_ZPlane(double value) {
    write_property("ZPlane", QVariant(value));
}

// The mode passes through as a plain int, with no enum or range check on the way in or out.
int IProxyScan::read_Scanmode() {
    return read_property<int>("Scanmode");
}

void IProxyScan::write_Scanmode(int value) {
    write_property("Scanmode", QVariant(value));
}

int IProxyScan::read_Measuremode() {
    return read_property<int>("Measuremode");
}

void IProxyScan::write_Measuremode(int value) {
    write_property("Measuremode", QVariant(value));
}

int IProxyScan::read_FirstScanlineRep() {
    return read_property<int>("FirstScanlineRep");
}

void IProxyScan::write_FirstScanlineRep(int value) {
    write_property("FirstScanlineRep", QVariant(value));
}

int IProxyScan::read_SyncOutMode() {
    return read_property<int>("SyncOutMode");
}

void IProxyScan::write_SyncOutMode(int value) {
    write_property("SyncOutMode", QVariant(value));
}

double IProxyScan::read_RelTipPos() {
    return read_property<double>("RelTipPos");
}

void IProxyScan::write_RelTipPos(double value) {
    write_property("RelTipPos", QVariant(value));
}

int IProxyScan::read_LineMode() {
    return read_property<int>("LineMode");
}

void IProxyScan::write_LineMode(int value) {
    write_property("LineMode", QVariant(value));
}

// An int, unlike the bool switches below, so it should not be reduced to true or false when
// changing callers.
int IProxyScan::read_LineScanning() {
    return read_property<int>("LineScanning");
}

void IProxyScan::write_LineScanning(int value) {
    write_property("LineScanning", QVariant(value));
}

bool IProxyScan::read_ContourEnabled() {
    return read_property<bool>("ContourEnabled");
}

// QVariant(value) holds a real bool here, not the number 0 or 1.
void IProxyScan::write_ContourEnabled(bool value) {
    write_property("ContourEnabled", QVariant(value));
}

bool IProxyScan::read_AutoReadjustProbeEnabled() {
    return read_property<bool>("AutoReadjustProbeEnabled");
}

void IProxyScan::write_AutoReadjustProbeEnabled(bool value) {
    write_property("AutoReadjustProbeEnabled", QVariant(value));
}

double IProxyScan::read_ReadjustLiftHeight() {
    return read_property<double>("ReadjustLiftHeight");
}

void IProxyScan::write_ReadjustLiftHeight(double value) {
    write_property("ReadjustLiftHeight", QVariant(value));
}

// The amplitude and its Enabled flag are independent properties. Writing the amplitude sends
// nothing for the flag, so a caller who wants it in effect handles both; the force modulation and
// LockIn2 amplitudes are split in the same way.
double IProxyScan::read_SndScanDynamicAmplitude() {
    return read_property<double>("SndScanDynamicAmplitude");
}

void IProxyScan::write_SndScanDynamicAmplitude(double value) {
    write_property("SndScanDynamicAmplitude", QVariant(value));
}

bool IProxyScan::read_SndScanDynamicAmplitudeEnabled() {
    return read_property<bool>("SndScanDynamicAmplitudeEnabled");
}

void IProxyScan::write_SndScanDynamicAmplitudeEnabled(bool value) {
    write_property("SndScanDynamicAmplitudeEnabled", QVariant(value));
}

double IProxyScan::read_SndScanForceModulationAmplitude() {
    return read_property<double>("SndScanForceModulationAmplitude");
}

void IProxyScan::write_SndScanForceModulationAmplitude(double value) {
    write_property("SndScanForceModulationAmplitude", QVariant(value));
}

bool IProxyScan::read_SndScanForceModulationAmplitudeEnabled() {
    return read_property<bool>("SndScanForceModulationAmplitudeEnabled");
}

void IProxyScan::write_SndScanForceModulationAmplitudeEnabled(bool value) {
    write_property("SndScanForceModulationAmplitudeEnabled", QVariant(value));
}

bool IProxyScan::read_SndScanEnableDarkMode() {
    return read_property<bool>("SndScanEnableDarkMode");
}

void IProxyScan::write_SndScanEnableDarkMode(bool value) {
    write_property("SndScanEnableDarkMode", QVariant(value));
}

bool IProxyScan::read_SndScanEnableKPFM() {
    return read_property<bool>("SndScanEnableKPFM");
}

void IProxyScan::write_SndScanEnableKPFM(bool value) {
    write_property("SndScanEnableKPFM", QVariant(value));
}

double IProxyScan::read_SndScanLockIn2ExcitationAmplitude() {
    return read_property<double>("SndScanLockIn2ExcitationAmplitude");
}

void IProxyScan::write_SndScanLockIn2ExcitationAmplitude(double value) {
    write_property("SndScanLockIn2ExcitationAmplitude", QVariant(value));
}

bool IProxyScan::read_SndScanLockIn2ExcitationAmplitudeEnabled() {
    return read_property<bool>("SndScanLockIn2ExcitationAmplitudeEnabled");
}

void IProxyScan::write_SndScanLockIn2ExcitationAmplitudeEnabled(bool value) {
    write_property("SndScanLockIn2ExcitationAmplitudeEnabled", QVariant(value));
}

// A stored setting, in contrast to StartSlopeCorrection, which is a one-time action.
bool IProxyScan::read_AutoSlopeCorrection() {
    return read_property<bool>("AutoSlopeCorrection");
}

void IProxyScan::write_AutoSlopeCorrection(bool value) {
    write_property("AutoSlopeCorrection", QVariant(value));
}

// This is the setting; DeleteBuffer is the immediate action.
bool IProxyScan::read_AutoDeleteBuffer() {
    return read_property<bool>("AutoDeleteBuffer");
}

void IProxyScan::write_AutoDeleteBuffer(bool value) {
    write_property("AutoDeleteBuffer", QVariant(value));
}

bool IProxyScan::read_AutoCapture() {
    return read_property<bool>("AutoCapture");
}

void IProxyScan::write_AutoCapture(bool value) {
    write_property("AutoCapture", QVariant(value));
}

// Whole numbers only, because the value is read and written as an int.
int IProxyScan::read_PrescanSpeedup() {
    return read_property<int>("PrescanSpeedup");
}

void IProxyScan::write_PrescanSpeedup(int value) {
    write_property("PrescanSpeedup", QVariant(value));
}

}  // namespace Kelvora_V2700
