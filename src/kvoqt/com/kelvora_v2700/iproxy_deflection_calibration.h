/*
 * Presents a remote calibration object to Qt code, with settings and state as properties and
 * actions and results as slots. Property access through Qt's meta-object system ends in the
 * matching private accessor, while the slots can be called directly. A run is set up by writing
 * the curve parameters, begun with Start and followed through State, and its figures are fetched
 * with the GetResults slots. The class has no data members and declares nothing that enforces this
 * order, so the sequence is up to the caller.
 */
#pragma once

// The controller's deflection calibration: curve parameters, state, start, stop
// and reset, and its results.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

// The properties are the public way in to the private accessors: property("NumberOfCurves") runs
// read_NumberOfCurves, and setProperty("NumberOfCurves", 5) converts the variant to int and runs
// write_NumberOfCurves(5). A misspelled name does not fail loudly, because setProperty then stores
// a dynamic property on the Qt object and returns false without reaching an accessor.
class IProxyDeflectionCalibration : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(int State READ read_State)
    Q_PROPERTY(int ModOutput READ read_ModOutput WRITE write_ModOutput)
    Q_PROPERTY(int CurveDirection READ read_CurveDirection WRITE write_CurveDirection)
    Q_PROPERTY(int ForwardModulation READ read_ForwardModulation WRITE write_ForwardModulation)
    Q_PROPERTY(int BackwardModulation READ read_BackwardModulation WRITE write_BackwardModulation)
    Q_PROPERTY(int NumberOfCurves READ read_NumberOfCurves WRITE write_NumberOfCurves)
    Q_PROPERTY(int NumberOfCurvesUsed READ read_NumberOfCurvesUsed WRITE write_NumberOfCurvesUsed)
    Q_PROPERTY(int PercentOfCurveUsed READ read_PercentOfCurveUsed WRITE write_PercentOfCurveUsed)
    Q_PROPERTY(int DataPointsForward READ read_DataPointsForward WRITE write_DataPointsForward)
    Q_PROPERTY(int DataPointsBackward READ read_DataPointsBackward WRITE write_DataPointsBackward)
    Q_PROPERTY(bool DoApproach READ read_DoApproach WRITE write_DoApproach)
    Q_PROPERTY(bool DoRelativeToCurrentValues READ read_DoRelativeToCurrentValues WRITE write_DoRelativeToCurrentValues)
    Q_PROPERTY(bool DoCompDC READ read_DoCompDC WRITE write_DoCompDC)
    Q_PROPERTY(double StartOffset READ read_StartOffset WRITE write_StartOffset)
    Q_PROPERTY(double RangeForward READ read_RangeForward WRITE write_RangeForward)
    Q_PROPERTY(double RangeBackward READ read_RangeBackward WRITE write_RangeBackward)
    Q_PROPERTY(double TimeForward READ read_TimeForward WRITE write_TimeForward)
    Q_PROPERTY(double TimeBackward READ read_TimeBackward WRITE write_TimeBackward)
    Q_PROPERTY(double MoveSpeedForward READ read_MoveSpeedForward WRITE write_MoveSpeedForward)
    Q_PROPERTY(double MoveSpeedBackward READ read_MoveSpeedBackward WRITE write_MoveSpeedBackward)
    Q_PROPERTY(double SamplingRateForward READ read_SamplingRateForward WRITE write_SamplingRateForward)
    Q_PROPERTY(double SamplingRateBackward READ read_SamplingRateBackward WRITE write_SamplingRateBackward)
    Q_PROPERTY(
        double ModulationStopValueForward READ read_ModulationStopValueForward WRITE write_ModulationStopValueForward)
    Q_PROPERTY(double ModulationStopValueBackward READ read_ModulationStopValueBackward WRITE
                   write_ModulationStopValueBackward)
    Q_PROPERTY(double PauseTimeForward READ read_PauseTimeForward WRITE write_PauseTimeForward)
    Q_PROPERTY(double PauseTimeBackward READ read_PauseTimeBackward WRITE write_PauseTimeBackward)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyDeflectionCalibration(kelvora::platform::automation::dispatch_interface* object = nullptr,
                                         kelvora::platform::automation::automation_object* parent = nullptr);

public Q_SLOTS:
    // The answer is a bare bool, so false carries no reason with it.
    bool CheckForStaticDeflectionMode();
    bool CheckForAdvancedMode();
    // The three results are separate calls without a curve index, so figures read one after
    // another are not fetched as one set.
    double GetResults_AvgDef();
    double GetResults_StdDeviation();
    double GetResults_StdDeviationPercent();
    void Reset();
    // Returns nothing, so the call itself does not tell whether a run began; State is the value to
    // read for that.
    void Start();
    void Stop();

private:
    // The one property here without a WRITE, so setProperty("State", ...) returns false and calls
    // nothing. It has no NOTIFY either, so code waiting for a change must read it again.
    int read_State();
    // Mode-like settings such as this one and CurveDirection are plain ints with no enum, so the
    // compiler accepts any number for them.
    int read_ModOutput();
    void write_ModOutput(int value);
    int read_CurveDirection();
    void write_CurveDirection(int value);
    int read_ForwardModulation();
    void write_ForwardModulation(int value);
    int read_BackwardModulation();
    void write_BackwardModulation(int value);
    int read_NumberOfCurves();
    void write_NumberOfCurves(int value);
    int read_NumberOfCurvesUsed();
    void write_NumberOfCurvesUsed(int value);
    // Being an int, this takes whole percentages only.
    int read_PercentOfCurveUsed();
    void write_PercentOfCurveUsed(int value);
    // Forward and backward are separate properties, here and for range, time, speed, sampling
    // rate, stop value and pause. A symmetric curve therefore needs both sides written.
    int read_DataPointsForward();
    void write_DataPointsForward(int value);
    int read_DataPointsBackward();
    void write_DataPointsBackward(int value);
    bool read_DoApproach();
    void write_DoApproach(bool value);
    bool read_DoRelativeToCurrentValues();
    void write_DoRelativeToCurrentValues(bool value);
    bool read_DoCompDC();
    void write_DoCompDC(bool value);
    double read_StartOffset();
    void write_StartOffset(double value);
    // Nothing in this declaration ties range, time and speed together. After writing one, read the
    // others back rather than assume that they kept their values.
    double read_RangeForward();
    void write_RangeForward(double value);
    double read_RangeBackward();
    void write_RangeBackward(double value);
    double read_TimeForward();
    void write_TimeForward(double value);
    double read_TimeBackward();
    void write_TimeBackward(double value);
    double read_MoveSpeedForward();
    void write_MoveSpeedForward(double value);
    double read_MoveSpeedBackward();
    void write_MoveSpeedBackward(double value);
    double read_SamplingRateForward();
    void write_SamplingRateForward(double value);
    double read_SamplingRateBackward();
    void write_SamplingRateBackward(double value);
    double read_ModulationStopValueForward();
    void write_ModulationStopValueForward(double value);
    double read_ModulationStopValueBackward();
    void write_ModulationStopValueBackward(double value);
    double read_PauseTimeForward();
    void write_PauseTimeForward(double value);
    double read_PauseTimeBackward();
    void write_PauseTimeBackward(double value);
};

}  // namespace Kelvora_V2700
