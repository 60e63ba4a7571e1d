/*
 * Declares a wrapper around an approach object obtained elsewhere, for instance from the Approach
 * property of Application. Parameters are Qt properties with private accessors, so callers use
 * property() and setProperty(), and the generated code picks the accessor. Commands are public
 * slots that can be called directly or connected to signals. The wrapper keeps no copy of a
 * setting, so the server object holds the one valid value.
 */
#pragma once

// The controller's approach object: approach parameters and the motor movements
// that bring the tip to the sample and away.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

// IsMoving is the one property without a WRITE part. For the others,
// setProperty("ApproachMaxSteps", 5) ends in write_ApproachMaxSteps(5), which sends the int 5
// under the same name.
class IProxyApproach : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(int AFMApproachMode READ read_AFMApproachMode WRITE write_AFMApproachMode)
    Q_PROPERTY(int AFMMotorSource READ read_AFMMotorSource WRITE write_AFMMotorSource)
    Q_PROPERTY(double AFMStepByStepSlope READ read_AFMStepByStepSlope WRITE write_AFMStepByStepSlope)
    Q_PROPERTY(double AFMStepByStepSpeed READ read_AFMStepByStepSpeed WRITE write_AFMStepByStepSpeed)
    Q_PROPERTY(int ApproachMaxSteps READ read_ApproachMaxSteps WRITE write_ApproachMaxSteps)
    Q_PROPERTY(double ApproachPos READ read_ApproachPos WRITE write_ApproachPos)
    Q_PROPERTY(double ApproachSpeed READ read_ApproachSpeed WRITE write_ApproachSpeed)
    Q_PROPERTY(bool AutoReloadSettings READ read_AutoReloadSettings WRITE write_AutoReloadSettings)
    Q_PROPERTY(bool AutoStartImaging READ read_AutoStartImaging WRITE write_AutoStartImaging)
    Q_PROPERTY(bool IsMoving READ read_IsMoving)
    Q_PROPERTY(bool ShowApproachDoneDialog READ read_ShowApproachDoneDialog WRITE write_ShowApproachDoneDialog)
    Q_PROPERTY(int WithdrawSteps READ read_WithdrawSteps WRITE write_WithdrawSteps)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyApproach(kelvora::platform::automation::dispatch_interface* object = nullptr,
                            kelvora::platform::automation::automation_object* parent = nullptr);

public Q_SLOTS:
    // Takes a plain int, as Status() returns one; no enumeration here limits the values.
    void ForceApproachStatus(int status);
    void ShowWindow(int nFlag);
    void StartAdvance();
    void StartApproach();
    void StartHome();
    void StartRetract();
    void StartWithdraw();
    // A slot rather than a property, so it is called as Status() and is not found by
    // property("Status").
    int Status();
    void Stop();

private:
    // Each READ or WRITE function named in a Q_PROPERTY line must exist here with the matching
    // type, or the generated code does not compile.
    int read_AFMApproachMode();
    void write_AFMApproachMode(int value);
    int read_AFMMotorSource();
    void write_AFMMotorSource(int value);
    double read_AFMStepByStepSlope();
    void write_AFMStepByStepSlope(double value);
    double read_AFMStepByStepSpeed();
    void write_AFMStepByStepSpeed(double value);
    int read_ApproachMaxSteps();
    void write_ApproachMaxSteps(int value);
    double read_ApproachPos();
    void write_ApproachPos(double value);
    double read_ApproachSpeed();
    void write_ApproachSpeed(double value);
    bool read_AutoReloadSettings();
    void write_AutoReloadSettings(bool value);
    bool read_AutoStartImaging();
    void write_AutoStartImaging(bool value);
    bool read_IsMoving();
    bool read_ShowApproachDoneDialog();
    void write_ShowApproachDoneDialog(bool value);
    int read_WithdrawSteps();
    void write_WithdrawSteps(int value);
};

}  // namespace Kelvora_V2700
