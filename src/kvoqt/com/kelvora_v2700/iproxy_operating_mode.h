#pragma once

// The controller's operating-mode object.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

class IProxyOperatingMode : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(int OperatingMode READ read_OperatingMode WRITE write_OperatingMode)
    Q_PROPERTY(int MeasurementEnvironment READ read_MeasurementEnvironment WRITE write_MeasurementEnvironment)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyOperatingMode(kelvora::platform::automation::dispatch_interface* object = nullptr,
                                 kelvora::platform::automation::automation_object* parent = nullptr);

private:
    int read_OperatingMode();
    void write_OperatingMode(int value);
    int read_MeasurementEnvironment();
    void write_MeasurementEnvironment(int value);
};

}  // namespace Kelvora_V2700
