/*
 * Wraps one automation object in a typed Qt class, so that callers can use Qt properties and slots
 * instead of building calls by name. A property read or write arrives at a private accessor, while
 * operations that take arguments or start something are public slots. Several slots only start
 * work and return nothing, and their outcome has to be fetched through other members. The class
 * declares no data fields of its own.
 */
#pragma once

// The controller's scan head: cantilever and spring constant, deflection and
// its z compensation, detector and sensor status, calibration signals, user
// outputs and the laser; also the road to the thermal tuning and the deflection
// calibration.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

// One wrapper stands for one reference on the server object, because the constructor takes over
// the reference it is given. Building two wrappers from the same pointer therefore needs a second
// reference first, or the object is released once too often. ThermalTuning and
// DeflectionCalibration hand out raw interface pointers, not wrappers. Properties without a WRITE
// part cannot be set: setProperty answers false for them.
class IProxyScanHead : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* ThermalTuning READ read_ThermalTuning)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* DeflectionCalibration READ read_DeflectionCalibration)
    Q_PROPERTY(int AFMSensorStatus READ read_AFMSensorStatus)
    Q_PROPERTY(double LaserPower READ read_LaserPower)
    Q_PROPERTY(double DetectorLateralPos READ read_DetectorLateralPos)
    Q_PROPERTY(double DetectorNormalPos READ read_DetectorNormalPos)
    Q_PROPERTY(double DetectorNormalOffset READ read_DetectorNormalOffset)
    Q_PROPERTY(int DeflectionUnitMode READ read_DeflectionUnitMode WRITE write_DeflectionUnitMode)
    Q_PROPERTY(QString CantileverByGUID READ read_CantileverByGUID WRITE write_CantileverByGUID)
    Q_PROPERTY(double CurrentSpringConst READ read_CurrentSpringConst WRITE write_CurrentSpringConst)
    Q_PROPERTY(double CurrentDeflection READ read_CurrentDeflection WRITE write_CurrentDeflection)
    Q_PROPERTY(double CurrentDeflectionZCompensation READ read_CurrentDeflectionZCompensation WRITE
                   write_CurrentDeflectionZCompensation)
    Q_PROPERTY(bool IsDeflectionZCompCalibrationRunning READ read_IsDeflectionZCompCalibrationRunning)
    Q_PROPERTY(double DeflectionZCompCalibrationResult READ read_DeflectionZCompCalibrationResult)
    Q_PROPERTY(bool InvertedUserOutput1 READ read_InvertedUserOutput1 WRITE write_InvertedUserOutput1)
    Q_PROPERTY(bool InvertedUserOutput2 READ read_InvertedUserOutput2 WRITE write_InvertedUserOutput2)
    Q_PROPERTY(bool IsLaserControllable READ read_IsLaserControllable)
    Q_PROPERTY(bool LaserOn READ read_LaserOn WRITE write_LaserOn)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyScanHead(kelvora::platform::automation::dispatch_interface* object = nullptr,
                            kelvora::platform::automation::automation_object* parent = nullptr);

public Q_SLOTS:
    // Returns nothing, so the caller learns whether there is data to read from the bool query that
    // follows it.
    void TriggerSensorStatus();
    bool IsSensorStatusDataValid();
    void TriggerDetectorStatus();
    bool IsDetectorStatusDataValid();
    void AdjustDetectorNormalOffset();
    // Progress and outcome are two separate read-only properties, a bool for running and a double
    // for the result. The double alone cannot tell an unfinished calibration from a finished one.
    void TriggerDeflectionZCompCalibration();
    // The setters for a calibration signal report success as a bool, but the getters return the
    // bare value with no error flag.
    bool SetCalibrationSignalMax(int signalId, double value);
    double GetCalibrationSignalMax(int signalId);
    bool SetCalibrationSignalName(int signalId, const QString& name);
    QString GetCalibrationSignalName(int signalId);
    bool SetCalibrationSignalOffset(int signalId, double value);
    double GetCalibrationSignalOffset(int signalId);
    bool SetCalibrationSignalUnit(int signalId, const QString& unit);
    QString GetCalibrationSignalUnit(int signalId);

private:
    // The accessors can be private because the code moc generates for the properties belongs to
    // the class. Each return type has to match its property declaration above.
    kelvora::platform::automation::dispatch_interface* read_ThermalTuning();
    kelvora::platform::automation::dispatch_interface* read_DeflectionCalibration();
    int read_AFMSensorStatus();
    double read_LaserPower();
    double read_DetectorLateralPos();
    double read_DetectorNormalPos();
    double read_DetectorNormalOffset();
    int read_DeflectionUnitMode();
    void write_DeflectionUnitMode(int value);
    QString read_CantileverByGUID();
    void write_CantileverByGUID(const QString& value);
    double read_CurrentSpringConst();
    void write_CurrentSpringConst(double value);
    double read_CurrentDeflection();
    void write_CurrentDeflection(double value);
    double read_CurrentDeflectionZCompensation();
    void write_CurrentDeflectionZCompensation(double value);
    bool read_IsDeflectionZCompCalibrationRunning();
    double read_DeflectionZCompCalibrationResult();
    bool read_InvertedUserOutput1();
    void write_InvertedUserOutput1(bool value);
    bool read_InvertedUserOutput2();
    void write_InvertedUserOutput2(bool value);
    bool read_IsLaserControllable();
    bool read_LaserOn();
    void write_LaserOn(bool value);
};

}  // namespace Kelvora_V2700
