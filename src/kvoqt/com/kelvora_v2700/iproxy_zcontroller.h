#pragma once

// The controller's z controller: set point, its force unit mode and the
// feedback output.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

class IProxyZController : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(double SetPoint READ read_SetPoint WRITE write_SetPoint)
    Q_PROPERTY(int SetPointForceUnitMode READ read_SetPointForceUnitMode WRITE write_SetPointForceUnitMode)
    Q_PROPERTY(int OutputSel READ read_OutputSel WRITE write_OutputSel)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyZController(kelvora::platform::automation::dispatch_interface* object = nullptr,
                               kelvora::platform::automation::automation_object* parent = nullptr);

private:
    double read_SetPoint();
    void write_SetPoint(double value);
    int read_SetPointForceUnitMode();
    void write_SetPointForceUnitMode(int value);
    int read_OutputSel();
    void write_OutputSel(int value);
};

}  // namespace Kelvora_V2700
