#pragma once

// The controller's system object: measurement environment, health and system
// state, and the idle modes of the axes and of DAC 1.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

class IProxySystem : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(int MeasurementEnvironment READ read_MeasurementEnvironment WRITE write_MeasurementEnvironment)
    Q_PROPERTY(int SystemHealthState READ read_SystemHealthState WRITE write_SystemHealthState)
    Q_PROPERTY(int SystemState READ read_SystemState WRITE write_SystemState)
    Q_PROPERTY(int SystemStateIdleDAC1Mode READ read_SystemStateIdleDAC1Mode WRITE write_SystemStateIdleDAC1Mode)
    Q_PROPERTY(int SystemStateIdleXYAxisMode READ read_SystemStateIdleXYAxisMode WRITE write_SystemStateIdleXYAxisMode)
    Q_PROPERTY(int SystemStateIdleZAxisMode READ read_SystemStateIdleZAxisMode WRITE write_SystemStateIdleZAxisMode)
    Q_PROPERTY(
        double SystemStateIdleZAxisValue READ read_SystemStateIdleZAxisValue WRITE write_SystemStateIdleZAxisValue)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxySystem(kelvora::platform::automation::dispatch_interface* object = nullptr,
                          kelvora::platform::automation::automation_object* parent = nullptr);

private:
    int read_MeasurementEnvironment();
    void write_MeasurementEnvironment(int value);
    int read_SystemHealthState();
    void write_SystemHealthState(int value);
    int read_SystemState();
    void write_SystemState(int value);
    int read_SystemStateIdleDAC1Mode();
    void write_SystemStateIdleDAC1Mode(int value);
    int read_SystemStateIdleXYAxisMode();
    void write_SystemStateIdleXYAxisMode(int value);
    int read_SystemStateIdleZAxisMode();
    void write_SystemStateIdleZAxisMode(int value);
    double read_SystemStateIdleZAxisValue();
    void write_SystemStateIdleZAxisValue(double value);
};

}  // namespace Kelvora_V2700
