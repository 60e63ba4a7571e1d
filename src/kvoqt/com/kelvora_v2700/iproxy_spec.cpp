/*
 * Forwards typed C++ calls to an automation object by member name. Slots go through call_method
 * with their arguments packed into variants in signature order, and the property accessors go
 * through read_property and write_property. The template argument fixes the C++ type in which a
 * reply is returned. This class stores no settings, so each getter calls through the base again.
 * It checks no range, index or call order either, and passes values on as given. The name strings
 * are not checked by the compiler, so a misspelt one builds and shows up only when the call is
 * made.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_spec.h"

namespace Kelvora_V2700 {

// Both pointers go straight to the base class, so the object is already attached when the body
// runs.
IProxySpec::IProxySpec(kelvora::platform::automation::dispatch_interface* object,
                       kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // Gives back one reference, which is how the wrapper takes over the caller's reference instead
    // of adding to it. Without this line the server object would be held once too often and could
    // outlive its last user. The caller must not release the same reference again.
    internalRelease();
}

// The signature turns whole numbers into doubles before they are packed, so AddPosition(1, 2, 0)
// sends the three doubles 1.0, 2.0 and 0.0. No unit is converted on the way.
void IProxySpec::AddPosition(double x, double y, double z) {
    call_method<void>("AddPosition", {QVariant(x), QVariant(y), QVariant(z)});
}

// This is a separate server member, not an overload: the call is made by name, so the variant with
// the extra flag needs a name of its own.
void IProxySpec::AddPosition2(double x, double y, double z, bool sync) {
    call_method<void>("AddPosition2", {QVariant(x), QVariant(y), QVariant(z), QVariant(sync)});
}

// The coordinates arrive as variants already, and QVariant(x) copies such a variant instead of
// nesting it in another. Whatever array type the caller stored is therefore what call_method
// receives. The lengths of the three are not compared here.
void IProxySpec::AddPositions(const QVariant& x, const QVariant& y, const QVariant& z, bool sync) {
    call_method<void>("AddPositions", {QVariant(x), QVariant(y), QVariant(z), QVariant(sync)});
}

void IProxySpec::AddUserOutCToZStartPosition(bool value) {
    call_method<void>("AddUserOutCToZStartPosition", {QVariant(value)});
}

// Nothing is cleared on this side, since the wrapper keeps no list; PositionListCount asks the
// server for the count.
void IProxySpec::ClearPositionList() {
    call_method<void>("ClearPositionList");
}

// The string decides which server member is called, not the C++ name. Renaming the method alone
// would leave the call unchanged but would break callers that look up the slot by name.
int IProxySpec::Currentline() {
    return call_method<int>("Currentline");
}

void IProxySpec::ForceBaseLinePos(double value) {
    call_method<void>("ForceBaseLinePos", {QVariant(value)});
}

QString IProxySpec::GetLine(int group, int channel, int line, int filter, int conversion) {
    return call_method<QString>(
        "GetLine", {QVariant(group), QVariant(channel), QVariant(line), QVariant(filter), QVariant(conversion)});
}

// Takes the same arguments as GetLine but leaves the type of the reply open. The caller has to
// look at what the variant holds before converting it.
QVariant IProxySpec::GetLine2(int group, int channel, int line, int filter, int conversion) {
    return call_method<QVariant>(
        "GetLine2", {QVariant(group), QVariant(channel), QVariant(line), QVariant(filter), QVariant(conversion)});
}

// This count is fetched by a method call, whereas the count of the position list is a property.
// The two kinds go through different helpers and are not interchangeable.
int IProxySpec::GetSpecMapCount() {
    return call_method<int>("GetSpecMapCount");
}

// A map is read back one number at a time, in seven separate calls. They form no snapshot: if
// UpdateSpecMap runs between two of them, the caller mixes old and new geometry.
double IProxySpec::GetSpecMap_EndX(int index) {
    return call_method<double>("GetSpecMap_EndX", {QVariant(index)});
}

double IProxySpec::GetSpecMap_EndY(int index) {
    return call_method<double>("GetSpecMap_EndY", {QVariant(index)});
}

int IProxySpec::GetSpecMap_PointCountX(int index) {
    return call_method<int>("GetSpecMap_PointCountX", {QVariant(index)});
}

int IProxySpec::GetSpecMap_PointCountY(int index) {
    return call_method<int>("GetSpecMap_PointCountY", {QVariant(index)});
}

// The angle is passed on as the server gives it, and UpdateSpecMap sends it back equally
// unconverted, so a value read here can be written again as it is.
double IProxySpec::GetSpecMap_Rotation(int index) {
    return call_method<double>("GetSpecMap_Rotation", {QVariant(index)});
}

double IProxySpec::GetSpecMap_StartX(int index) {
    return call_method<double>("GetSpecMap_StartX", {QVariant(index)});
}

double IProxySpec::GetSpecMap_StartY(int index) {
    return call_method<double>("GetSpecMap_StartY", {QVariant(index)});
}

// The state queries describe the moment of the call only. A caller waiting for a change has to ask
// again, because nothing here remembers or signals a state.
bool IProxySpec::IsBwdModulation() {
    return call_method<bool>("IsBwdModulation");
}

bool IProxySpec::IsBwdPause() {
    return call_method<bool>("IsBwdPause");
}

bool IProxySpec::IsCapturing() {
    return call_method<bool>("IsCapturing");
}

bool IProxySpec::IsFwdModulation() {
    return call_method<bool>("IsFwdModulation");
}

bool IProxySpec::IsFwdPause() {
    return call_method<bool>("IsFwdPause");
}

bool IProxySpec::IsMeasuring() {
    return call_method<bool>("IsMeasuring");
}

bool IProxySpec::IsMoving() {
    return call_method<bool>("IsMoving");
}

// Asked of the server as a state of its own; it is not derived here from IsFwdPause or IsBwdPause.
bool IProxySpec::IsPaused() {
    return call_method<bool>("IsPaused");
}

// A Qt property takes no arguments, so a value addressed by group, channel and line needs a pair
// of slots instead. The address comes first and the new value last.
void IProxySpec::SetLineMin(int group, int channel, int line, double value) {
    call_method<void>("SetLineMin", {QVariant(group), QVariant(channel), QVariant(line), QVariant(value)});
}

double IProxySpec::LineMin(int group, int channel, int line) {
    return call_method<double>("LineMin", {QVariant(group), QVariant(channel), QVariant(line)});
}

void IProxySpec::SetMin(int group, int channel, int dimension, double value) {
    call_method<void>("SetMin", {QVariant(group), QVariant(channel), QVariant(dimension), QVariant(value)});
}

double IProxySpec::Min(int group, int channel, int dimension) {
    return call_method<double>("Min", {QVariant(group), QVariant(channel), QVariant(dimension)});
}

void IProxySpec::SetLinePoints(int group, int channel, int line, int value) {
    call_method<void>("SetLinePoints", {QVariant(group), QVariant(channel), QVariant(line), QVariant(value)});
}

int IProxySpec::LinePoints(int group, int channel, int line) {
    return call_method<int>("LinePoints", {QVariant(group), QVariant(channel), QVariant(line)});
}

// Minimum and range travel in separate calls. Between the two the server holds one new and one old
// value, so a reader may see a pair that was never intended.
void IProxySpec::SetLineRange(int group, int channel, int line, double value) {
    call_method<void>("SetLineRange", {QVariant(group), QVariant(channel), QVariant(line), QVariant(value)});
}

double IProxySpec::LineRange(int group, int channel, int line) {
    return call_method<double>("LineRange", {QVariant(group), QVariant(channel), QVariant(line)});
}

void IProxySpec::SetRange(int group, int channel, int dimension, double value) {
    call_method<void>("SetRange", {QVariant(group), QVariant(channel), QVariant(dimension), QVariant(value)});
}

double IProxySpec::Range(int group, int channel, int dimension) {
    return call_method<double>("Range", {QVariant(group), QVariant(channel), QVariant(dimension)});
}

void IProxySpec::Pause() {
    call_method<void>("Pause");
}

// There is no plain resume in this class; the caller has to choose between this slot and
// ResumeNextPoint.
void IProxySpec::ResumeLastPoint() {
    call_method<void>("ResumeLastPoint");
}

void IProxySpec::ResumeNextPoint() {
    call_method<void>("ResumeNextPoint");
}

// The class offers no getter for this mode, so a caller that needs to know it later must remember
// what it set.
void IProxySpec::SetSpecMapMode(bool enable) {
    call_method<void>("SetSpecMapMode", {QVariant(enable)});
}

void IProxySpec::ShowWindow(int flag) {
    call_method<void>("ShowWindow", {QVariant(flag)});
}

// Returns no result. Whether a measurement is under way has to be asked with IsMeasuring.
void IProxySpec::Start() {
    call_method<void>("Start");
}

void IProxySpec::StartCapture() {
    call_method<void>("StartCapture");
}

// The call carries no word of arrival; IsMoving is the query to poll before relying on the new
// position.
void IProxySpec::StartMoveTipTo(double x, double y, double z) {
    call_method<void>("StartMoveTipTo", {QVariant(x), QVariant(y), QVariant(z)});
}

void IProxySpec::Stop() {
    call_method<void>("Stop");
}

void IProxySpec::StopCapture() {
    call_method<void>("StopCapture");
}

// The limits are grouped by axis, not by corner: both x values come before both y values.
// UpdateSpecMap(0, 0.0, 1e-5, 0.0, 2e-5, 0.0, 10, 20, 0) describes map 0 with x from 0 to 1e-5 in
// 10 points and y from 0 to 2e-5 in 20 points, unrotated.
void IProxySpec::UpdateSpecMap(int index, double xStart, double xEnd, double yStart, double yEnd, double rotation,
                               int xPointCount, int yPointCount, int pointMode) {
    // The list must keep the order of the signature, since the values are passed by position.
    // Swapping two doubles would still compile and would send a different map.
    call_method<void>("UpdateSpecMap",
                      {QVariant(index), QVariant(xStart), QVariant(xEnd), QVariant(yStart), QVariant(yEnd),
                       QVariant(rotation), QVariant(xPointCount), QVariant(yPointCount), QVariant(pointMode)});
}

// From here on come the accessors behind the Qt properties. Callers reach them through property
// and setProperty, not directly.
bool IProxySpec::read_ActiveZController() {
    return read_property<bool>("ActiveZController");
}

// QVariant(value) keeps the C++ type, so the flag is handed on as a boolean and not as a number.
void IProxySpec::write_ActiveZController(bool value) {
    write_property("ActiveZController", QVariant(value));
}

bool IProxySpec::read_AutoCapture() {
    return read_property<bool>("AutoCapture");
}

void IProxySpec::write_AutoCapture(bool value) {
    write_property("AutoCapture", QVariant(value));
}

bool IProxySpec::read_AutoRecalibrateProbe() {
    return read_property<bool>("AutoRecalibrateProbe");
}

void IProxySpec::write_AutoRecalibrateProbe(bool value) {
    write_property("AutoRecalibrateProbe", QVariant(value));
}

int IProxySpec::read_AutoRecalibrateProbeInterval() {
    return read_property<int>("AutoRecalibrateProbeInterval");
}

void IProxySpec::write_AutoRecalibrateProbeInterval(int value) {
    write_property("AutoRecalibrateProbeInterval", QVariant(value));
}

int IProxySpec::read_BwdModDatapoints() {
    return read_property<int>("BwdModDatapoints");
}

void IProxySpec::write_BwdModDatapoints(int value) {
    write_property("BwdModDatapoints", QVariant(value));
}

// Has no write counterpart; the number is passed on without being interpreted.
int IProxySpec::read_BwdModLineErrorNo() {
    return read_property<int>("BwdModLineErrorNo");
}

// Modes are plain ints with no enum or check, so an unknown number is forwarded like a known one.
int IProxySpec::read_BwdModulationMode() {
    return read_property<int>("BwdModulationMode");
}

void IProxySpec::write_BwdModulationMode(int value) {
    write_property("BwdModulationMode", QVariant(value));
}

double IProxySpec::read_BwdModulationRange() {
    return read_property<double>("BwdModulationRange");
}

void IProxySpec::write_BwdModulationRange(double value) {
    write_property("BwdModulationRange", QVariant(value));
}

int IProxySpec::read_BwdModulationStopMode() {
    return read_property<int>("BwdModulationStopMode");
}

void IProxySpec::write_BwdModulationStopMode(int value) {
    write_property("BwdModulationStopMode", QVariant(value));
}

// Mode and value of the stop condition are written separately, and changing one does not touch the
// other on this side. A caller changing both has to make two writes.
double IProxySpec::read_BwdModulationStopValue() {
    return read_property<double>("BwdModulationStopValue");
}

void IProxySpec::write_BwdModulationStopValue(double value) {
    write_property("BwdModulationStopValue", QVariant(value));
}

// Time, range, speed and number of points are forwarded independently; nothing here computes one
// from the others. If the server adjusts a related value, only a new read shows it.
double IProxySpec::read_BwdModulationTime() {
    return read_property<double>("BwdModulationTime");
}

void IProxySpec::write_BwdModulationTime(double value) {
    write_property("BwdModulationTime", QVariant(value));
}

double IProxySpec::read_BwdMoveSpeed() {
    return read_property<double>("BwdMoveSpeed");
}

void IProxySpec::write_BwdMoveSpeed(double value) {
    write_property("BwdMoveSpeed", QVariant(value));
}

int IProxySpec::read_BwdPauseDatapoints() {
    return read_property<int>("BwdPauseDatapoints");
}

void IProxySpec::write_BwdPauseDatapoints(int value) {
    write_property("BwdPauseDatapoints", QVariant(value));
}

int IProxySpec::read_BwdPauseMode() {
    return read_property<int>("BwdPauseMode");
}

void IProxySpec::write_BwdPauseMode(int value) {
    write_property("BwdPauseMode", QVariant(value));
}

// Read-only, unlike BwdSamplingRate below; of the pause settings, the time, the mode and the
// number of points can be written.
double IProxySpec::read_BwdPauseSamplingRate() {
    return read_property<double>("BwdPauseSamplingRate");
}

double IProxySpec::read_BwdPauseTime() {
    return read_property<double>("BwdPauseTime");
}

void IProxySpec::write_BwdPauseTime(double value) {
    write_property("BwdPauseTime", QVariant(value));
}

double IProxySpec::read_BwdSamplingRate() {
    return read_property<double>("BwdSamplingRate");
}

void IProxySpec::write_BwdSamplingRate(double value) {
    write_property("BwdSamplingRate", QVariant(value));
}

bool IProxySpec::read_EnableRelative() {
    return read_property<bool>("EnableRelative");
}

void IProxySpec::write_EnableRelative(bool value) {
    write_property("EnableRelative", QVariant(value));
}

// The forward accessors mirror the backward ones name for name. The two directions are separate
// server properties, so setting one never copies the value to the other here.
int IProxySpec::read_FwdModDatapoints() {
    return read_property<int>("FwdModDatapoints");
}

void IProxySpec::write_FwdModDatapoints(int value) {
    write_property("FwdModDatapoints", QVariant(value));
}

int IProxySpec::read_FwdModLineErrorNo() {
    return read_property<int>("FwdModLineErrorNo");
}

int IProxySpec::read_FwdModulationMode() {
    return read_property<int>("FwdModulationMode");
}

void IProxySpec::write_FwdModulationMode(int value) {
    write_property("FwdModulationMode", QVariant(value));
}

double IProxySpec::read_FwdModulationRange() {
    return read_property<double>("FwdModulationRange");
}

void IProxySpec::write_FwdModulationRange(double value) {
    write_property("FwdModulationRange", QVariant(value));
}

int IProxySpec::read_FwdModulationStopMode() {
    return read_property<int>("FwdModulationStopMode");
}

void IProxySpec::write_FwdModulationStopMode(int value) {
    write_property("FwdModulationStopMode", QVariant(value));
}

double IProxySpec::read_FwdModulationStopValue() {
    return read_property<double>("FwdModulationStopValue");
}

void IProxySpec::write_FwdModulationStopValue(double value) {
    write_property("FwdModulationStopValue", QVariant(value));
}

double IProxySpec::read_FwdModulationTime() {
    return read_property<double>("FwdModulationTime");
}

void IProxySpec::write_FwdModulationTime(double value) {
    write_property("FwdModulationTime", QVariant(value));
}

double IProxySpec::read_FwdMoveSpeed() {
    return read_property<double>("FwdMoveSpeed");
}

void IProxySpec::write_FwdMoveSpeed(double value) {
    write_property("FwdMoveSpeed", QVariant(value));
}

int IProxySpec::read_FwdPauseDatapoints() {
    return read_property<int>("FwdPauseDatapoints");
}

void IProxySpec::write_FwdPauseDatapoints(int value) {
    write_property("FwdPauseDatapoints", QVariant(value));
}

int IProxySpec::read_FwdPauseMode() {
    return read_property<int>("FwdPauseMode");
}

void IProxySpec::write_FwdPauseMode(int value) {
    write_property("FwdPauseMode", QVariant(value));
}

// Read-only like its backward twin, so the two directions keep the same set of writable
// properties.
double IProxySpec::read_FwdPauseSamplingRate() {
    return read_property<double>("FwdPauseSamplingRate");
}

double IProxySpec::read_FwdPauseTime() {
    return read_property<double>("FwdPauseTime");
}

void IProxySpec::write_FwdPauseTime(double value) {
    write_property("FwdPauseTime", QVariant(value));
}

double IProxySpec::read_FwdSamplingRate() {
    return read_property<double>("FwdSamplingRate");
}

void IProxySpec::write_FwdSamplingRate(double value) {
    write_property("FwdSamplingRate", QVariant(value));
}

int IProxySpec::read_ModulatedOutput() {
    return read_property<int>("ModulatedOutput");
}

void IProxySpec::write_ModulatedOutput(int value) {
    write_property("ModulatedOutput", QVariant(value));
}

// An int with no direction in its name: one bandwidth is offered, while the stop values exist once
// for forward and once for backward.
int IProxySpec::read_ModulationStopValueBandwidth() {
    return read_property<int>("ModulationStopValueBandwidth");
}

void IProxySpec::write_ModulationStopValueBandwidth(int value) {
    write_property("ModulationStopValueBandwidth", QVariant(value));
}

int IProxySpec::read_ModuleLevel() {
    return read_property<int>("ModuleLevel");
}

void IProxySpec::write_ModuleLevel(int value) {
    write_property("ModuleLevel", QVariant(value));
}

// Can only be read; the list is changed through the slots that add positions or clear it.
int IProxySpec::read_PositionListCount() {
    return read_property<int>("PositionListCount");
}

int IProxySpec::read_Repetition() {
    return read_property<int>("Repetition");
}

void IProxySpec::write_Repetition(int value) {
    write_property("Repetition", QVariant(value));
}

// Kept apart from the Repetition number, so writing one leaves the other as the server has it.
int IProxySpec::read_RepetitionMode() {
    return read_property<int>("RepetitionMode");
}

void IProxySpec::write_RepetitionMode(int value) {
    write_property("RepetitionMode", QVariant(value));
}

int IProxySpec::read_Sequence() {
    return read_property<int>("Sequence");
}

void IProxySpec::write_Sequence(int value) {
    write_property("Sequence", QVariant(value));
}

int IProxySpec::read_SpecEndMode() {
    return read_property<int>("SpecEndMode");
}

void IProxySpec::write_SpecEndMode(int value) {
    write_property("SpecEndMode", QVariant(value));
}

double IProxySpec::read_StartOffset() {
    return read_property<double>("StartOffset");
}

void IProxySpec::write_StartOffset(double value) {
    write_property("StartOffset", QVariant(value));
}

// A property separate from the forward, backward and XY speeds; changing any of those does not
// pass through here.
double IProxySpec::read_StartOffsetMoveSpeed() {
    return read_property<double>("StartOffsetMoveSpeed");
}

void IProxySpec::write_StartOffsetMoveSpeed(double value) {
    write_property("StartOffsetMoveSpeed", QVariant(value));
}

int IProxySpec::read_SyncOutMode() {
    return read_property<int>("SyncOutMode");
}

void IProxySpec::write_SyncOutMode(int value) {
    write_property("SyncOutMode", QVariant(value));
}

// One speed serves both lateral axes as far as this interface goes; there is no separate x or y
// value.
double IProxySpec::read_XYMoveSpeed() {
    return read_property<double>("XYMoveSpeed");
}

void IProxySpec::write_XYMoveSpeed(double value) {
    write_property("XYMoveSpeed", QVariant(value));
}

}  // namespace Kelvora_V2700
