#pragma once

// The controller's video object: the illumination and starting and shutting
// down the controller's video.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

class IProxyVideo : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(double Illumination READ read_Illumination WRITE write_Illumination)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyVideo(kelvora::platform::automation::dispatch_interface* object = nullptr,
                         kelvora::platform::automation::automation_object* parent = nullptr);

public Q_SLOTS:
    void Start();
    void Shutdown();

private:
    double read_Illumination();
    void write_Illumination(double value);
};

}  // namespace Kelvora_V2700
