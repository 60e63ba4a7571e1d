/*
 * Describes the simulated controller's automation interface as data: for each object, the members
 * a client can name, with their kind, result type and parameter types. Small helpers build single
 * entries, one function per object lists them, and tables() gathers the lists into a map built on
 * first use. A caller gets an object's table from table_of() and a member from find(). The file
 * holds signatures alone, no values and no behaviour.
 */
#include "simulator/instrument/member_table.h"

#include <map>

#include <stdexcept>
#include "platform/automation/dispatch_interface.h"

namespace kelvora::simulator::instrument {

member_table::member_table(QString object_name, std::vector<member_spec> members)
    : object_name_(std::move(object_name)), members_(std::move(members)) {}

// Walks the list in order and compares names exactly, case included, so an unusual spelling such
// as Currentline has to stay as it is. An unknown name gives a null pointer, which the caller must
// test. The pointer leads into this table and is good only while the table lives.
const member_spec* member_table::find(const QString& name) const {
    for (const auto& m : members_) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

namespace {

// Type codes that keep each entry below to one short row. They are plain ints because they mix
// Qt's metatype ids with the marker for sub-objects.
constexpr int I = QMetaType::Int;
constexpr int D = QMetaType::Double;
constexpr int B = QMetaType::Bool;
constexpr int S = QMetaType::QString;
constexpr int V = QMetaType::QVariant;
constexpr int L = QMetaType::QVariantList;
// Marks a property whose value is another automation object instead of plain data; type_name()
// turns it into the interface pointer's type name.
constexpr int O = sub_object_type;
// Used as the result type of methods that return nothing.
constexpr int N = QMetaType::Void;

// A property that can be read and written: no parameters, and the read-only mark at the end is
// false.
member_spec rw(const char* name, int type) {
    return {QString::fromLatin1(name), member_kind::property, type, {}, false};
}
// Differs from rw() only in the last field, which marks the property as read-only.
member_spec ro(const char* name, int type) {
    return {QString::fromLatin1(name), member_kind::property, type, {}, true};
}
// Takes bare type codes for the usual case in which no parameter is in/out; {D, D, D} becomes
// three parameters of type double, each with the in/out mark false. Leaving out the list gives a
// method without parameters.
member_spec fn(const char* name, int result, std::vector<int> params = {}) {
    member_spec m{QString::fromLatin1(name), member_kind::method, result, {}, false};
    for (int p : params) m.parameters.push_back({p, false});
    return m;
}
// A method whose parameters are given one by one, some of them in/out.
member_spec fn_ref(const char* name, int result, std::vector<parameter_spec> params) {
    return {QString::fromLatin1(name), member_kind::method, result, std::move(params), false};
}

// The root object. Each entry of type O leads to another object and bears the name under which
// tables() holds that object's members, so the two spellings must agree. ThermalTuning and
// DeflectionCalibration are missing here because they hang below ScanHead.
std::vector<member_spec> application_members() {
    return {
        ro("Approach", O),
        ro("Scan", O),
        ro("Stage", O),
        ro("Spec", O),
        ro("Video", O),
        ro("System", O),
        ro("OperatingMode", O),
        ro("ZController", O),
        ro("ScanHead", O),
        ro("CantileverList", O),
        ro("BatchManager", O),
        ro("Version", S),
        ro("CurrentParameterFilename", S),
        ro("CurrentChartArrangementFilename", S),
        ro("Simulation", B),
        fn("SetGalleryHistoryDirectoryPath", N, {S}),
        fn("GetGalleryHistoryDirectoryPath", S),
        fn("SetGalleryHistoryFilenameMask", N, {S}),
        fn("SetGalleryHistoryFilenameIndex", N, {I}),
        fn("LoadParameter", B, {S}),
        fn("LoadCalibration", B, {S}),
        fn("LoadChartArrangement", B, {S}),
    };
}

// IsMoving is a read-only property here but a method in Spec, and Status is a method while
// DeflectionCalibration has a State property. The kind belongs to the object, so rows can't be
// copied between lists unchecked.
std::vector<member_spec> approach_members() {
    return {
        rw("AFMApproachMode", I),
        rw("AFMMotorSource", I),
        rw("AFMStepByStepSlope", D),
        rw("AFMStepByStepSpeed", D),
        rw("ApproachMaxSteps", I),
        rw("ApproachPos", D),
        rw("ApproachSpeed", D),
        rw("AutoReloadSettings", B),
        rw("AutoStartImaging", B),
        ro("IsMoving", B),
        rw("ShowApproachDoneDialog", B),
        rw("WithdrawSteps", I),
        fn("ForceApproachStatus", N, {I}),
        fn("ShowWindow", N, {I}),
        fn("StartAdvance", N),
        fn("StartApproach", N),
        fn("StartHome", N),
        fn("StartRetract", N),
        fn("StartWithdraw", N),
        fn("Status", I),
        fn("Stop", N),
    };
}

std::vector<member_spec> scan_members() {
    // GetLine and GetLine2 take the same five integers and differ in their result alone: a string
    // for the first, a variant for the second.
    const std::vector<int> line_args{I, I, I, I, I};
    // Settings are properties, while questions about a running scan, such as IsScanning, are
    // methods without parameters. ImageSize takes two doubles in one call, beside the separate
    // ImageWidth and ImageHeight properties.
    return {
        rw("ImageWidth", D),
        rw("ImageHeight", D),
        rw("Points", I),
        rw("Lines", I),
        rw("Scantime", D),
        rw("Rotation", D),
        rw("SlopeX", D),
        rw("SlopeY", D),
        rw("CenterPosX", D),
        rw("CenterPosY", D),
        rw("Overscan", D),
        rw("ZPlane", D),
        rw("Scanmode", I),
        rw("Measuremode", I),
        rw("FirstScanlineRep", I),
        rw("SyncOutMode", I),
        rw("RelTipPos", D),
        rw("LineMode", I),
        rw("LineScanning", I),
        rw("ContourEnabled", B),
        rw("AutoReadjustProbeEnabled", B),
        rw("ReadjustLiftHeight", D),
        rw("SndScanDynamicAmplitude", D),
        rw("SndScanDynamicAmplitudeEnabled", B),
        rw("SndScanForceModulationAmplitude", D),
        rw("SndScanForceModulationAmplitudeEnabled", B),
        rw("SndScanEnableDarkMode", B),
        rw("SndScanEnableKPFM", B),
        rw("SndScanLockIn2ExcitationAmplitude", D),
        rw("SndScanLockIn2ExcitationAmplitudeEnabled", B),
        rw("AutoSlopeCorrection", B),
        rw("AutoDeleteBuffer", B),
        rw("AutoCapture", B),
        rw("PrescanSpeedup", I),
        fn("IsScanning", B),
        fn("IsScanningPrescan", B),
        fn("IsPaused", B),
        fn("IsCapturing", B),
        fn("GetLine", S, line_args),
        fn("GetLine2", V, line_args),
        fn("Start", N),
        fn("Pause", N),
        fn("Stop", N),
        fn("StartFrameUp", N),
        fn("StartFrameDown", N),
        fn("StartPrescan", N),
        fn("StopPrescan", N),
        fn("Currentline", I),
        fn("StartCapture", N),
        fn("StopCapture", N),
        fn("ImageSize", N, {D, D}),
        fn("GetFrameDir", I),
        fn("ShowWindow", N, {I}),
        fn("StartSlopeCorrection", N),
        fn("IsSlopeCorrectionRunning", B),
        fn("DeleteBuffer", N),
    };
}

std::vector<member_spec> stage_members() {
    const parameter_spec in_int{I, false};
    // In/out parameters: the two methods that use them return void, so whatever they report has to
    // come back through this double, integer and string.
    const std::vector<parameter_spec> result_refs{{D, true}, {I, true}, {S, true}};
    // One integer followed by the three references, four parameters in all.
    std::vector<parameter_spec> view{in_int};
    view.insert(view.end(), result_refs.begin(), result_refs.end());
    // Two integers before the same three references, five parameters in all; the order matters, as
    // arguments are matched by position.
    std::vector<parameter_spec> controller{in_int, in_int};
    controller.insert(controller.end(), result_refs.begin(), result_refs.end());
    // The last two rows use fn_ref() because fn() would mark every parameter as input only. The
    // other methods take plain inputs, for example an integer, a double and a bool for
    // AppendToMoveTransaction.
    return {
        ro("HasLastPositionReached", B),
        ro("IsReferenced", B),
        ro("HasInstance", B),
        fn("GetCurrentAxisZeroPosition", D, {I}),
        fn("GetAxisRange", D, {I}),
        fn("GetAxisMin", D, {I}),
        fn("GetAxisValue", D, {I}),
        fn("AppendToMoveTransaction", N, {I, D, B}),
        fn("CommitMoveTransaction", N),
        fn("ClearMoveTransaction", N),
        fn("GetTransactionCommitCount", I),
        fn("Stop", N),
        fn("GetSpeedPercent", I),
        fn("SetSpeedPercent", N, {I}),
        fn("ReferenceSearch", N),
        fn("GetState", I),
        fn("SetAxisZero", N, {I}),
        fn("SetZero", N),
        fn("GetInstanceName", S),
        fn("CloseInstance", N),
        fn("SetupInstance", N, {S}),
        fn_ref("SpecialOperationView", N, view),
        fn_ref("SpecialOperationController", N, controller),
    };
}

// The forward and backward settings mirror each other, so a change to a Fwd row usually needs its
// Bwd twin. The pause sampling rates are read-only although BwdSamplingRate and FwdSamplingRate
// can be written.
std::vector<member_spec> spec_members() {
    const std::vector<int> line_args{I, I, I, I, I};
    // Per-line values are method pairs rather than properties, since they need arguments:
    // SetLineMin takes three integers and the value, LineMin the same three integers and returns
    // it. The points pair carries an integer where the min and range pairs carry a double.
    // AddPosition2 is AddPosition with a bool added, and AddPositions takes variants in place of
    // the three doubles.
    return {
        rw("ActiveZController", B),
        rw("AutoCapture", B),
        rw("AutoRecalibrateProbe", B),
        rw("AutoRecalibrateProbeInterval", I),
        rw("BwdModDatapoints", I),
        ro("BwdModLineErrorNo", I),
        rw("BwdModulationMode", I),
        rw("BwdModulationRange", D),
        rw("BwdModulationStopMode", I),
        rw("BwdModulationStopValue", D),
        rw("BwdModulationTime", D),
        rw("BwdMoveSpeed", D),
        rw("BwdPauseDatapoints", I),
        rw("BwdPauseMode", I),
        ro("BwdPauseSamplingRate", D),
        rw("BwdPauseTime", D),
        rw("BwdSamplingRate", D),
        rw("EnableRelative", B),
        rw("FwdModDatapoints", I),
        ro("FwdModLineErrorNo", I),
        rw("FwdModulationMode", I),
        rw("FwdModulationRange", D),
        rw("FwdModulationStopMode", I),
        rw("FwdModulationStopValue", D),
        rw("FwdModulationTime", D),
        rw("FwdMoveSpeed", D),
        rw("FwdPauseDatapoints", I),
        rw("FwdPauseMode", I),
        ro("FwdPauseSamplingRate", D),
        rw("FwdPauseTime", D),
        rw("FwdSamplingRate", D),
        rw("ModulatedOutput", I),
        rw("ModulationStopValueBandwidth", I),
        rw("ModuleLevel", I),
        ro("PositionListCount", I),
        rw("Repetition", I),
        rw("RepetitionMode", I),
        rw("Sequence", I),
        rw("SpecEndMode", I),
        rw("StartOffset", D),
        rw("StartOffsetMoveSpeed", D),
        rw("SyncOutMode", I),
        rw("XYMoveSpeed", D),
        fn("AddPosition", N, {D, D, D}),
        fn("AddPosition2", N, {D, D, D, B}),
        fn("AddPositions", N, {V, V, V, B}),
        fn("AddUserOutCToZStartPosition", N, {B}),
        fn("ClearPositionList", N),
        fn("Currentline", I),
        fn("ForceBaseLinePos", N, {D}),
        fn("GetLine", S, line_args),
        fn("GetLine2", V, line_args),
        fn("GetSpecMapCount", I),
        fn("GetSpecMap_EndX", D, {I}),
        fn("GetSpecMap_EndY", D, {I}),
        fn("GetSpecMap_PointCountX", I, {I}),
        fn("GetSpecMap_PointCountY", I, {I}),
        fn("GetSpecMap_Rotation", D, {I}),
        fn("GetSpecMap_StartX", D, {I}),
        fn("GetSpecMap_StartY", D, {I}),
        fn("IsBwdModulation", B),
        fn("IsBwdPause", B),
        fn("IsCapturing", B),
        fn("IsFwdModulation", B),
        fn("IsFwdPause", B),
        fn("IsMeasuring", B),
        fn("IsMoving", B),
        fn("IsPaused", B),
        fn("SetLineMin", N, {I, I, I, D}),
        fn("LineMin", D, {I, I, I}),
        fn("SetMin", N, {I, I, I, D}),
        fn("Min", D, {I, I, I}),
        fn("SetLinePoints", N, {I, I, I, I}),
        fn("LinePoints", I, {I, I, I}),
        fn("SetLineRange", N, {I, I, I, D}),
        fn("LineRange", D, {I, I, I}),
        fn("SetRange", N, {I, I, I, D}),
        fn("Range", D, {I, I, I}),
        fn("Pause", N),
        fn("ResumeLastPoint", N),
        fn("ResumeNextPoint", N),
        fn("SetSpecMapMode", N, {B}),
        fn("ShowWindow", N, {I}),
        fn("Start", N),
        fn("StartCapture", N),
        fn("StartMoveTipTo", N, {D, D, D}),
        fn("Stop", N),
        fn("StopCapture", N),
        fn("UpdateSpecMap", N, {I, D, D, D, D, D, I, I, I}),
    };
}

// Shutdown is the counterpart of Start here; there is no Stop as on the other objects that have a
// Start.
std::vector<member_spec> video_members() {
    return {rw("Illumination", D), fn("Start", N), fn("Shutdown", N)};
}

// Writable properties throughout and no methods; all are integers but SystemStateIdleZAxisValue, a
// double.
std::vector<member_spec> system_members() {
    return {
        rw("MeasurementEnvironment", I),    rw("SystemHealthState", I),         rw("SystemState", I),
        rw("SystemStateIdleDAC1Mode", I),   rw("SystemStateIdleXYAxisMode", I), rw("SystemStateIdleZAxisMode", I),
        rw("SystemStateIdleZAxisValue", D),
    };
}

// OperatingMode names three things: this object, the Application property that leads to it, and
// the integer property listed here. MeasurementEnvironment is also a member of System, and each
// table needs its own row.
std::vector<member_spec> operating_mode_members() {
    return {rw("OperatingMode", I), rw("MeasurementEnvironment", I)};
}

// The set point is a double; its unit mode and the output selection are integer codes.
std::vector<member_spec> zcontroller_members() {
    return {rw("SetPoint", D), rw("SetPointForceUnitMode", I), rw("OutputSel", I)};
}

// Carries two sub-objects of its own, so a client reaches them from Application in two steps.
std::vector<member_spec> scan_head_members() {
    // Status readings come in two parts: a Trigger method that returns nothing and an
    // Is...DataValid method to ask afterwards. The calibration signal setters take an integer
    // before the value and return a bool; the getters take that integer alone.
    return {
        ro("ThermalTuning", O),
        ro("DeflectionCalibration", O),
        ro("AFMSensorStatus", I),
        ro("LaserPower", D),
        ro("DetectorLateralPos", D),
        ro("DetectorNormalPos", D),
        ro("DetectorNormalOffset", D),
        rw("DeflectionUnitMode", I),
        rw("CantileverByGUID", S),
        rw("CurrentDeflection", D),
        rw("CurrentSpringConst", D),
        rw("CurrentDeflectionZCompensation", D),
        ro("IsDeflectionZCompCalibrationRunning", B),
        ro("DeflectionZCompCalibrationResult", D),
        rw("InvertedUserOutput1", B),
        rw("InvertedUserOutput2", B),
        ro("IsLaserControllable", B),
        rw("LaserOn", B),
        fn("TriggerSensorStatus", N),
        fn("IsSensorStatusDataValid", B),
        fn("TriggerDetectorStatus", N),
        fn("IsDetectorStatusDataValid", B),
        fn("AdjustDetectorNormalOffset", N),
        fn("TriggerDeflectionZCompCalibration", N),
        fn("SetCalibrationSignalMax", B, {I, D}),
        fn("GetCalibrationSignalMax", D, {I}),
        fn("SetCalibrationSignalName", B, {I, S}),
        fn("GetCalibrationSignalName", S, {I}),
        fn("SetCalibrationSignalOffset", B, {I, D}),
        fn("GetCalibrationSignalOffset", D, {I}),
        fn("SetCalibrationSignalUnit", B, {I, S}),
        fn("GetCalibrationSignalUnit", S, {I}),
    };
}

// The one list that uses L: two of the fits take their data as lists from the client. The two fits
// on the current average take no data, and the one with AndBounds in its name takes no bounds
// either.
std::vector<member_spec> thermal_tuning_members() {
    // The fits and the spectrum getters return variants, while CalculateSpringConstant_Sader takes
    // six doubles and returns one.
    return {
        rw("FreqBandUpperBound", D),
        rw("FreqResolution", D),
        rw("BlockCount", I),
        rw("AverageType", I),
        rw("CantileverTemperature", D),
        rw("FreqLowerBound", D),
        rw("FreqUpperBound", D),
        fn("Start", N),
        fn("Stop", N),
        fn("IsMeasuring", B),
        fn("GetCurrentBlockCount", I),
        fn("GetFrequencyList", V),
        fn("GetBlock", V, {I}),
        fn("GetCurrentAverage", V),
        fn("SimpleHarmonicOscFit", V, {L, L, D, D}),
        fn("SimpleHarmonicOscFitOnCurrentAverageAndBounds", V),
        fn("SimpleHarmonicOscFitOnCurrentAverage", V, {D, D}),
        fn("SimpleHarmonicOscFitCurve", V, {L, L}),
        fn("CalculateSpringConstant_Sader", D, {D, D, D, D, D, D}),
    };
}

// The lower-case name is deliberate input to an exact comparison: find() would not match Name.
// Every method here takes an integer first, and Property a second one.
std::vector<member_spec> cantilever_list_members() {
    return {ro("Count", I), fn("GUID", S, {I}), fn("name", S, {I}), fn("Manufacturer", S, {I}),
            fn("Property", D, {I, I})};
}

// State is the only read-only property, so a client follows a run by reading it and can't set it.
// Results are methods, not properties, and return doubles.
std::vector<member_spec> deflection_calibration_members() {
    return {
        ro("State", I),
        rw("ModOutput", I),
        rw("CurveDirection", I),
        rw("ForwardModulation", I),
        rw("BackwardModulation", I),
        rw("NumberOfCurves", I),
        rw("NumberOfCurvesUsed", I),
        rw("PercentOfCurveUsed", I),
        rw("DataPointsForward", I),
        rw("DataPointsBackward", I),
        rw("DoApproach", B),
        rw("DoRelativeToCurrentValues", B),
        rw("DoCompDC", B),
        rw("StartOffset", D),
        rw("RangeForward", D),
        rw("RangeBackward", D),
        rw("TimeForward", D),
        rw("TimeBackward", D),
        rw("MoveSpeedForward", D),
        rw("MoveSpeedBackward", D),
        rw("SamplingRateForward", D),
        rw("SamplingRateBackward", D),
        rw("ModulationStopValueForward", D),
        rw("ModulationStopValueBackward", D),
        rw("PauseTimeForward", D),
        rw("PauseTimeBackward", D),
        fn("CheckForStaticDeflectionMode", B),
        fn("CheckForAdvancedMode", B),
        fn("GetResults_AvgDef", D),
        fn("GetResults_StdDeviation", D),
        fn("GetResults_StdDeviationPercent", D),
        fn("Reset", N),
        fn("Start", N),
        fn("Stop", N),
    };
}

// All properties are read-only, so the batch is driven by methods alone. Start takes an integer,
// unlike Start on the other objects, and the SetPointRecord methods take an integer first.
std::vector<member_spec> batch_manager_members() {
    return {
        ro("CurrentPointIndex", I),
        ro("IsIdle", B),
        ro("IsPaused", B),
        ro("IsStopFlag", B),
        ro("IsUnconfigured", B),
        ro("IsWorking", B),
        fn("AppendNewPointRecord", I),
        fn("CreateNewConfiguration", N),
        fn("Pause", N),
        fn("SetPointRecordArgument", N, {I, S, S}),
        fn("SetPointRecordPoint", N, {I, I, D}),
        fn("SetScript", N, {S}),
        fn("Start", N, {I}),
        fn("Stop", N),
    };
}

// Built once, on the first call, even if several threads arrive together, and not changed after
// that. References and pointers into it therefore stay good until the process tears down its
// statics.
const std::map<QString, member_table>& tables() {
    static const std::map<QString, member_table> all = [] {
        std::map<QString, member_table> m;
        // The name serves twice, as the map's key and as the table's own object name, so both come
        // from one string. If a name were added twice, emplace would keep the first list and drop
        // the second without an error.
        auto add = [&m](const char* name, std::vector<member_spec> members) {
            m.emplace(QString::fromLatin1(name), member_table(QString::fromLatin1(name), std::move(members)));
        };
        add("Application", application_members());
        add("Approach", approach_members());
        add("Scan", scan_members());
        add("Stage", stage_members());
        add("Spec", spec_members());
        add("Video", video_members());
        add("System", system_members());
        add("OperatingMode", operating_mode_members());
        add("ZController", zcontroller_members());
        add("ScanHead", scan_head_members());
        add("ThermalTuning", thermal_tuning_members());
        add("CantileverList", cantilever_list_members());
        add("DeflectionCalibration", deflection_calibration_members());
        add("BatchManager", batch_manager_members());
        return m;
    }();
    return all;
}

}  // namespace

// A second list of the names in tables(), kept by hand in the order of the add() calls, because
// the map would give them sorted. A new object needs an entry in both: a name only here makes
// table_of() throw, and a name only there is missing for anyone who walks this list.
const std::vector<QString>& object_names() {
    static const std::vector<QString> names{"Application",
                                            "Approach",
                                            "Scan",
                                            "Stage",
                                            "Spec",
                                            "Video",
                                            "System",
                                            "OperatingMode",
                                            "ZController",
                                            "ScanHead",
                                            "ThermalTuning",
                                            "CantileverList",
                                            "DeflectionCalibration",
                                            "BatchManager"};
    return names;
}

// An unknown object raises an exception, whereas an unknown member makes find() return null. The
// reference points into the shared map, so callers need no copy.
const member_table& table_of(const QString& object_name) {
    const auto& all = tables();
    const auto it = all.find(object_name);
    if (it == all.end()) throw std::out_of_range("no automation object " + object_name.toStdString());
    return it->second;
}

QString type_name(int type) {
    // The marker is tested first and swapped for the id Qt gives the interface pointer type, since
    // the name is to be that of the pointer and not of the marker.
    if (type == sub_object_type)
        return QString::fromLatin1(QMetaType::typeName(qMetaTypeId<automation::dispatch_interface*>()));
    if (type == QMetaType::Void) return QStringLiteral("void");
    // Qt gives a null pointer for an id it does not know, and fromLatin1() makes a null string of
    // that, so an unknown type yields an empty name instead of a failure.
    return QString::fromLatin1(QMetaType::typeName(type));
}

}  // namespace kelvora::simulator::instrument
