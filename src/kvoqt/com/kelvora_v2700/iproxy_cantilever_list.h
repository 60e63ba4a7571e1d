#pragma once

// The controller's list of cantilever types, read by index.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

class IProxyCantileverList : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(int Count READ read_Count)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyCantileverList(kelvora::platform::automation::dispatch_interface* object = nullptr,
                                  kelvora::platform::automation::automation_object* parent = nullptr);

public Q_SLOTS:
    QString GUID(int index);
    QString name(int index);
    QString Manufacturer(int index);
    double Property(int index, int number);

private:
    int read_Count();
};

}  // namespace Kelvora_V2700
