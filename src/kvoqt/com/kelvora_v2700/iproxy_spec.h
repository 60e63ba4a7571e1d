/*
 * Declares a typed Qt wrapper for one automation object, with scalar settings as properties and
 * everything that takes arguments or triggers an action as slots. A property access runs through
 * the generated meta-object code to a private accessor, which forwards it by name to the server.
 * The slots can be called directly or looked up by name. Configuration, control and results all go
 * through the same object, and the class has no fields in which to keep a copy. Callers therefore
 * set the parameters, start the work and then poll the state queries.
 */
#pragma once

// The controller's spectroscopy object: curve and modulation parameters, the
// position list, the spectroscopy map, measurement control and the recorded
// data lines.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

// Each property is declared here, again as one or two private accessors, and once more by name in
// the source file; a change has to be made in all of these places. Q_OBJECT means the header must
// be processed by moc, or the class will not link. Setting a property name that is not declared
// creates a dynamic Qt property instead, so a misspelt name never reaches an accessor.
class IProxySpec : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(bool ActiveZController READ read_ActiveZController WRITE write_ActiveZController)
    Q_PROPERTY(bool AutoCapture READ read_AutoCapture WRITE write_AutoCapture)
    Q_PROPERTY(bool AutoRecalibrateProbe READ read_AutoRecalibrateProbe WRITE write_AutoRecalibrateProbe)
    Q_PROPERTY(int AutoRecalibrateProbeInterval READ read_AutoRecalibrateProbeInterval WRITE
                   write_AutoRecalibrateProbeInterval)
    Q_PROPERTY(int BwdModDatapoints READ read_BwdModDatapoints WRITE write_BwdModDatapoints)
    Q_PROPERTY(int BwdModLineErrorNo READ read_BwdModLineErrorNo)
    Q_PROPERTY(int BwdModulationMode READ read_BwdModulationMode WRITE write_BwdModulationMode)
    Q_PROPERTY(double BwdModulationRange READ read_BwdModulationRange WRITE write_BwdModulationRange)
    Q_PROPERTY(int BwdModulationStopMode READ read_BwdModulationStopMode WRITE write_BwdModulationStopMode)
    Q_PROPERTY(double BwdModulationStopValue READ read_BwdModulationStopValue WRITE write_BwdModulationStopValue)
    Q_PROPERTY(double BwdModulationTime READ read_BwdModulationTime WRITE write_BwdModulationTime)
    Q_PROPERTY(double BwdMoveSpeed READ read_BwdMoveSpeed WRITE write_BwdMoveSpeed)
    Q_PROPERTY(int BwdPauseDatapoints READ read_BwdPauseDatapoints WRITE write_BwdPauseDatapoints)
    Q_PROPERTY(int BwdPauseMode READ read_BwdPauseMode WRITE write_BwdPauseMode)
    Q_PROPERTY(double BwdPauseSamplingRate READ read_BwdPauseSamplingRate)
    Q_PROPERTY(double BwdPauseTime READ read_BwdPauseTime WRITE write_BwdPauseTime)
    Q_PROPERTY(double BwdSamplingRate READ read_BwdSamplingRate WRITE write_BwdSamplingRate)
    Q_PROPERTY(bool EnableRelative READ read_EnableRelative WRITE write_EnableRelative)
    Q_PROPERTY(int FwdModDatapoints READ read_FwdModDatapoints WRITE write_FwdModDatapoints)
    Q_PROPERTY(int FwdModLineErrorNo READ read_FwdModLineErrorNo)
    Q_PROPERTY(int FwdModulationMode READ read_FwdModulationMode WRITE write_FwdModulationMode)
    Q_PROPERTY(double FwdModulationRange READ read_FwdModulationRange WRITE write_FwdModulationRange)
    Q_PROPERTY(int FwdModulationStopMode READ read_FwdModulationStopMode WRITE write_FwdModulationStopMode)
    Q_PROPERTY(double FwdModulationStopValue READ read_FwdModulationStopValue WRITE write_FwdModulationStopValue)
    Q_PROPERTY(double FwdModulationTime READ read_FwdModulationTime WRITE write_FwdModulationTime)
    Q_PROPERTY(double FwdMoveSpeed READ read_FwdMoveSpeed WRITE write_FwdMoveSpeed)
    Q_PROPERTY(int FwdPauseDatapoints READ read_FwdPauseDatapoints WRITE write_FwdPauseDatapoints)
    Q_PROPERTY(int FwdPauseMode READ read_FwdPauseMode WRITE write_FwdPauseMode)
    Q_PROPERTY(double FwdPauseSamplingRate READ read_FwdPauseSamplingRate)
    Q_PROPERTY(double FwdPauseTime READ read_FwdPauseTime WRITE write_FwdPauseTime)
    Q_PROPERTY(double FwdSamplingRate READ read_FwdSamplingRate WRITE write_FwdSamplingRate)
    Q_PROPERTY(int ModulatedOutput READ read_ModulatedOutput WRITE write_ModulatedOutput)
    Q_PROPERTY(int ModulationStopValueBandwidth READ read_ModulationStopValueBandwidth WRITE
                   write_ModulationStopValueBandwidth)
    Q_PROPERTY(int ModuleLevel READ read_ModuleLevel WRITE write_ModuleLevel)
    Q_PROPERTY(int PositionListCount READ read_PositionListCount)
    Q_PROPERTY(int Repetition READ read_Repetition WRITE write_Repetition)
    Q_PROPERTY(int RepetitionMode READ read_RepetitionMode WRITE write_RepetitionMode)
    Q_PROPERTY(int Sequence READ read_Sequence WRITE write_Sequence)
    Q_PROPERTY(int SpecEndMode READ read_SpecEndMode WRITE write_SpecEndMode)
    Q_PROPERTY(double StartOffset READ read_StartOffset WRITE write_StartOffset)
    Q_PROPERTY(double StartOffsetMoveSpeed READ read_StartOffsetMoveSpeed WRITE write_StartOffsetMoveSpeed)
    Q_PROPERTY(int SyncOutMode READ read_SyncOutMode WRITE write_SyncOutMode)
    Q_PROPERTY(double XYMoveSpeed READ read_XYMoveSpeed WRITE write_XYMoveSpeed)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxySpec(kelvora::platform::automation::dispatch_interface* object = nullptr,
                        kelvora::platform::automation::automation_object* parent = nullptr);

public Q_SLOTS:
    // These must remain slots, or be marked invokable, for lookup by name to work. A change to an
    // argument type also changes the signature under which the slot is found.
    void AddPosition(double x, double y, double z);
    void AddPosition2(double x, double y, double z, bool sync);
    // Takes variants so that whole arrays can be passed in one call instead of one call for each
    // point. Since a variant accepts nearly any type, a wrong one is not caught at compile time.
    void AddPositions(const QVariant& x, const QVariant& y, const QVariant& z, bool sync);
    void AddUserOutCToZStartPosition(bool value);
    void ClearPositionList();
    // The lower-case l belongs to the name; a lookup for CurrentLine would not find this slot.
    int Currentline();
    void ForceBaseLinePos(double value);
    // Returns the data as text, while GetLine2 returns a variant for the same five arguments. Code
    // that switches between them has to change how it unpacks the reply.
    QString GetLine(int group, int channel, int line, int filter, int conversion);
    QVariant GetLine2(int group, int channel, int line, int filter, int conversion);
    // Ask for the count before using an index with the GetSpecMap_ slots, since they forward the
    // index without checking it.
    int GetSpecMapCount();
    double GetSpecMap_EndX(int index);
    double GetSpecMap_EndY(int index);
    // Point counts are ints while limits and rotation are doubles, matching the argument types of
    // UpdateSpecMap.
    int GetSpecMap_PointCountX(int index);
    int GetSpecMap_PointCountY(int index);
    double GetSpecMap_Rotation(int index);
    double GetSpecMap_StartX(int index);
    double GetSpecMap_StartY(int index);
    // Modulation and pause are asked for each direction with separate calls, so two answers may
    // come from different moments.
    bool IsBwdModulation();
    bool IsBwdPause();
    bool IsCapturing();
    bool IsFwdModulation();
    bool IsFwdPause();
    bool IsMeasuring();
    bool IsMoving();
    bool IsPaused();
    // The setter and the getter of each indexed value share the leading address arguments, and the
    // setter adds the value at the end. Adding another such value means adding both slots.
    void SetLineMin(int group, int channel, int line, double value);
    double LineMin(int group, int channel, int line);
    // Addresses a dimension of a channel, where the slots with Line in their name address a single
    // line.
    void SetMin(int group, int channel, int dimension, double value);
    double Min(int group, int channel, int dimension);
    void SetLinePoints(int group, int channel, int line, int value);
    int LinePoints(int group, int channel, int line);
    void SetLineRange(int group, int channel, int line, double value);
    double LineRange(int group, int channel, int line);
    void SetRange(int group, int channel, int dimension, double value);
    double Range(int group, int channel, int dimension);
    // Neither pausing nor resuming reports success; IsPaused is the query to check afterwards.
    void Pause();
    void ResumeLastPoint();
    void ResumeNextPoint();
    void SetSpecMapMode(bool enable);
    // The flag is a plain int that is passed on uninterpreted, so no constant for it is defined
    // here.
    void ShowWindow(int flag);
    void Start();
    // Capturing has its own start, stop and state query, apart from Start, Stop and IsMeasuring.
    // AutoCapture is a further, separate setting.
    void StartCapture();
    void StartMoveTipTo(double x, double y, double z);
    void Stop();
    void StopCapture();
    // Replaces the description of a map in a single call, although reading it back takes several.
    // The point mode can be sent but has no matching getter in this class.
    void UpdateSpecMap(int index, double xStart, double xEnd, double yStart, double yEnd, double rotation,
                       int xPointCount, int yPointCount, int pointMode);

private:
    // Being private, these accessors leave the property system as the one way in for outside code.
    // They are not const, so a property cannot be read through a const reference by calling them.
    bool read_ActiveZController();
    void write_ActiveZController(bool value);
    bool read_AutoCapture();
    void write_AutoCapture(bool value);
    bool read_AutoRecalibrateProbe();
    void write_AutoRecalibrateProbe(bool value);
    int read_AutoRecalibrateProbeInterval();
    void write_AutoRecalibrateProbeInterval(int value);
    int read_BwdModDatapoints();
    void write_BwdModDatapoints(int value);
    // With no writer declared, setProperty on this name answers false and leaves the server alone.
    int read_BwdModLineErrorNo();
    int read_BwdModulationMode();
    void write_BwdModulationMode(int value);
    double read_BwdModulationRange();
    void write_BwdModulationRange(double value);
    int read_BwdModulationStopMode();
    void write_BwdModulationStopMode(int value);
    double read_BwdModulationStopValue();
    void write_BwdModulationStopValue(double value);
    double read_BwdModulationTime();
    void write_BwdModulationTime(double value);
    double read_BwdMoveSpeed();
    void write_BwdMoveSpeed(double value);
    int read_BwdPauseDatapoints();
    void write_BwdPauseDatapoints(int value);
    int read_BwdPauseMode();
    void write_BwdPauseMode(int value);
    // One of the few accessors without a write twin. Adding one would also need a WRITE part in
    // the property declaration, or setProperty would go on refusing the value.
    double read_BwdPauseSamplingRate();
    double read_BwdPauseTime();
    void write_BwdPauseTime(double value);
    double read_BwdSamplingRate();
    void write_BwdSamplingRate(double value);
    bool read_EnableRelative();
    void write_EnableRelative(bool value);
    // The forward set has the same types and the same read-only members as the backward set above,
    // so code for one direction can be carried over by changing the prefix.
    int read_FwdModDatapoints();
    void write_FwdModDatapoints(int value);
    int read_FwdModLineErrorNo();
    int read_FwdModulationMode();
    void write_FwdModulationMode(int value);
    double read_FwdModulationRange();
    void write_FwdModulationRange(double value);
    int read_FwdModulationStopMode();
    void write_FwdModulationStopMode(int value);
    double read_FwdModulationStopValue();
    void write_FwdModulationStopValue(double value);
    double read_FwdModulationTime();
    void write_FwdModulationTime(double value);
    double read_FwdMoveSpeed();
    void write_FwdMoveSpeed(double value);
    int read_FwdPauseDatapoints();
    void write_FwdPauseDatapoints(int value);
    int read_FwdPauseMode();
    void write_FwdPauseMode(int value);
    double read_FwdPauseSamplingRate();
    double read_FwdPauseTime();
    void write_FwdPauseTime(double value);
    double read_FwdSamplingRate();
    void write_FwdSamplingRate(double value);
    int read_ModulatedOutput();
    void write_ModulatedOutput(int value);
    int read_ModulationStopValueBandwidth();
    void write_ModulationStopValueBandwidth(int value);
    int read_ModuleLevel();
    void write_ModuleLevel(int value);
    // Reflects a list held by the server, so it may change without any call through this wrapper.
    int read_PositionListCount();
    int read_Repetition();
    void write_Repetition(int value);
    int read_RepetitionMode();
    void write_RepetitionMode(int value);
    int read_Sequence();
    void write_Sequence(int value);
    int read_SpecEndMode();
    void write_SpecEndMode(int value);
    // The offset and its speed are two properties; set both before starting if the movement
    // depends on them.
    double read_StartOffset();
    void write_StartOffset(double value);
    double read_StartOffsetMoveSpeed();
    void write_StartOffsetMoveSpeed(double value);
    int read_SyncOutMode();
    void write_SyncOutMode(int value);
    // Concerns a speed alone; target coordinates are given to StartMoveTipTo or to the position
    // list.
    double read_XYMoveSpeed();
    void write_XYMoveSpeed(double value);
};

}  // namespace Kelvora_V2700
