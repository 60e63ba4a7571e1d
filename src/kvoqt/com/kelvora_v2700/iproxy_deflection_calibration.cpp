/*
 * Forwards the setup, run and results of a deflection calibration to the controller by name.
 * Settings are properties, mostly in forward and backward pairs; running, resetting and fetching
 * results are methods. A caller writes the settings, calls Start(), follows the State property and
 * then asks for the results. No setting is stored, compared with another or converted in unit
 * here, so the values must already be as the controller expects them.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_deflection_calibration.h"

namespace Kelvora_V2700 {

IProxyDeflectionCalibration::IProxyDeflectionCalibration(kelvora::platform::automation::dispatch_interface* object,
                                                         kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // The base has attached to the object by now, so the reference that came with the pointer can
    // be given up. Doing this is what lets a caller pass a freshly read pointer and forget about
    // it; releasing that pointer as well would take away a reference this wrapper relies on.
    internalRelease();
}

// Returns the answer to the caller and acts on nothing itself: a false result does not keep
// Start() from being called, so the caller has to make that decision.
bool IProxyDeflectionCalibration::CheckForStaticDeflectionMode() {
    return call_method<bool>("CheckForStaticDeflectionMode");
}

bool IProxyDeflectionCalibration::CheckForAdvancedMode() {
    return call_method<bool>("CheckForAdvancedMode");
}

// The results are fetched by three separate calls. To get figures that belong together, read them
// while no new run or Reset() can come in between.
double IProxyDeflectionCalibration::GetResults_AvgDef() {
    return call_method<double>("GetResults_AvgDef");
}

double IProxyDeflectionCalibration::GetResults_StdDeviation() {
    return call_method<double>("GetResults_StdDeviation");
}

// Asked from the server and not worked out from the average and the deviation here, so how a zero
// average is treated is not decided in this code.
double IProxyDeflectionCalibration::GetResults_StdDeviationPercent() {
    return call_method<double>("GetResults_StdDeviationPercent");
}

void IProxyDeflectionCalibration::Reset() {
    call_method<void>("Reset");
}

// Takes no parameters: the settings must have been written through the properties beforehand.
// Nothing here waits for the calibration to end.
void IProxyDeflectionCalibration::Start() {
    call_method<void>("Start");
}

void IProxyDeflectionCalibration::Stop() {
    call_method<void>("Stop");
}

// The state comes back as a bare int and can only be read; it changes through the run itself and
// through methods such as Start() and Stop().
int IProxyDeflectionCalibration::read_State() {
    return read_property<int>("State");
}

int IProxyDeflectionCalibration::read_ModOutput() {
    return read_property<int>("ModOutput");
}

// Sent as an int without a check against the outputs that exist.
void IProxyDeflectionCalibration::write_ModOutput(int value) {
    write_property("ModOutput", QVariant(value));
}

int IProxyDeflectionCalibration::read_CurveDirection() {
    return read_property<int>("CurveDirection");
}

void IProxyDeflectionCalibration::write_CurveDirection(int value) {
    write_property("CurveDirection", QVariant(value));
}

int IProxyDeflectionCalibration::read_ForwardModulation() {
    return read_property<int>("ForwardModulation");
}

// Forward and backward values are independent properties. Writing this one sends nothing for the
// backward direction, so a caller that wants both alike must write both.
void IProxyDeflectionCalibration::write_ForwardModulation(int value) {
    write_property("ForwardModulation", QVariant(value));
}

int IProxyDeflectionCalibration::read_BackwardModulation() {
    return read_property<int>("BackwardModulation");
}

void IProxyDeflectionCalibration::write_BackwardModulation(int value) {
    write_property("BackwardModulation", QVariant(value));
}

int IProxyDeflectionCalibration::read_NumberOfCurves() {
    return read_property<int>("NumberOfCurves");
}

void IProxyDeflectionCalibration::write_NumberOfCurves(int value) {
    write_property("NumberOfCurves", QVariant(value));
}

int IProxyDeflectionCalibration::read_NumberOfCurvesUsed() {
    return read_property<int>("NumberOfCurvesUsed");
}

// A property apart from NumberOfCurves, and the two are not compared here: writing 10 curves and
// then 12 used sends both numbers as they are.
void IProxyDeflectionCalibration::write_NumberOfCurvesUsed(int value) {
    write_property("NumberOfCurvesUsed", QVariant(value));
}

int IProxyDeflectionCalibration::read_PercentOfCurveUsed() {
    return read_property<int>("PercentOfCurveUsed");
}

// An int, so a share such as 12.5 cannot be carried, and values below 0 or above 100 are not held
// back here.
void IProxyDeflectionCalibration::write_PercentOfCurveUsed(int value) {
    write_property("PercentOfCurveUsed", QVariant(value));
}

int IProxyDeflectionCalibration::read_DataPointsForward() {
    return read_property<int>("DataPointsForward");
}

// A count, hence an int, while the range and time of the same direction are doubles. Changing it
// does not adjust any of those from here.
void IProxyDeflectionCalibration::write_DataPointsForward(int value) {
    write_property("DataPointsForward", QVariant(value));
}

int IProxyDeflectionCalibration::read_DataPointsBackward() {
    return read_property<int>("DataPointsBackward");
}

void IProxyDeflectionCalibration::write_DataPointsBackward(int value) {
    write_property("DataPointsBackward", QVariant(value));
}

bool IProxyDeflectionCalibration::read_DoApproach() {
    return read_property<bool>("DoApproach");
}

// Wrapped as a bool and not as 0 or 1, so the QVariant keeps the boolean type.
void IProxyDeflectionCalibration::write_DoApproach(bool value) {
    write_property("DoApproach", QVariant(value));
}

bool IProxyDeflectionCalibration::read_DoRelativeToCurrentValues() {
    return read_property<bool>("DoRelativeToCurrentValues");
}

// Changes just this flag. Offsets and ranges already written are not recalculated here, so write
// them to suit the new meaning.
void IProxyDeflectionCalibration::write_DoRelativeToCurrentValues(bool value) {
    write_property("DoRelativeToCurrentValues", QVariant(value));
}

bool IProxyDeflectionCalibration::read_DoCompDC() {
    return read_property<bool>("DoCompDC");
}

void IProxyDeflectionCalibration::write_DoCompDC(bool value) {
    write_property("DoCompDC", QVariant(value));
}

double IProxyDeflectionCalibration::read_StartOffset() {
    return read_property<double>("StartOffset");
}

// May be negative or zero; the sign is passed on untouched.
void IProxyDeflectionCalibration::write_StartOffset(double value) {
    write_property("StartOffset", QVariant(value));
}

double IProxyDeflectionCalibration::read_RangeForward() {
    return read_property<double>("RangeForward");
}

void IProxyDeflectionCalibration::write_RangeForward(double value) {
    write_property("RangeForward", QVariant(value));
}

double IProxyDeflectionCalibration::read_RangeBackward() {
    return read_property<double>("RangeBackward");
}

void IProxyDeflectionCalibration::write_RangeBackward(double value) {
    write_property("RangeBackward", QVariant(value));
}

double IProxyDeflectionCalibration::read_TimeForward() {
    return read_property<double>("TimeForward");
}

// No unit is converted: 0.5 is sent as the double 0.5, in whatever unit the controller uses for
// this property.
void IProxyDeflectionCalibration::write_TimeForward(double value) {
    write_property("TimeForward", QVariant(value));
}

double IProxyDeflectionCalibration::read_TimeBackward() {
    return read_property<double>("TimeBackward");
}

void IProxyDeflectionCalibration::write_TimeBackward(double value) {
    write_property("TimeBackward", QVariant(value));
}

double IProxyDeflectionCalibration::read_MoveSpeedForward() {
    return read_property<double>("MoveSpeedForward");
}

void IProxyDeflectionCalibration::write_MoveSpeedForward(double value) {
    write_property("MoveSpeedForward", QVariant(value));
}

double IProxyDeflectionCalibration::read_MoveSpeedBackward() {
    return read_property<double>("MoveSpeedBackward");
}

void IProxyDeflectionCalibration::write_MoveSpeedBackward(double value) {
    write_property("MoveSpeedBackward", QVariant(value));
}

double IProxyDeflectionCalibration::read_SamplingRateForward() {
    return read_property<double>("SamplingRateForward");
}

// Time, data points and sampling rate are three separate writes. This wrapper does not derive one
// from the others, so read them back if the controller's final values matter.
void IProxyDeflectionCalibration::write_SamplingRateForward(double value) {
    write_property("SamplingRateForward", QVariant(value));
}

double IProxyDeflectionCalibration::read_SamplingRateBackward() {
    return read_property<double>("SamplingRateBackward");
}

void IProxyDeflectionCalibration::write_SamplingRateBackward(double value) {
    write_property("SamplingRateBackward", QVariant(value));
}

double IProxyDeflectionCalibration::read_ModulationStopValueForward() {
    return read_property<double>("ModulationStopValueForward");
}

// Sends the limit alone; no comparison with the range or the start offset is made on the way.
void IProxyDeflectionCalibration::write_ModulationStopValueForward(double value) {
    write_property("ModulationStopValueForward", QVariant(value));
}

double IProxyDeflectionCalibration::read_ModulationStopValueBackward() {
    return read_property<double>("ModulationStopValueBackward");
}

void IProxyDeflectionCalibration::write_ModulationStopValueBackward(double value) {
    write_property("ModulationStopValueBackward", QVariant(value));
}

double IProxyDeflectionCalibration::read_PauseTimeForward() {
    return read_property<double>("PauseTimeForward");
}

void IProxyDeflectionCalibration::write_PauseTimeForward(double value) {
    write_property("PauseTimeForward", QVariant(value));
}

double IProxyDeflectionCalibration::read_PauseTimeBackward() {
    return read_property<double>("PauseTimeBackward");
}

// Completes the forward and backward pairs. As with the others, a new setting needs its reader,
// its writer and the same server name in both.
void IProxyDeflectionCalibration::write_PauseTimeBackward(double value) {
    write_property("PauseTimeBackward", QVariant(value));
}

}  // namespace Kelvora_V2700
