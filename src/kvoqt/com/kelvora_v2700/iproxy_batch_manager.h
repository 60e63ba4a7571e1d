#pragma once

// The controller's batch manager: a configuration of point records and a script
// that the controller runs.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

class IProxyBatchManager : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(int CurrentPointIndex READ read_CurrentPointIndex)
    Q_PROPERTY(bool IsIdle READ read_IsIdle)
    Q_PROPERTY(bool IsPaused READ read_IsPaused)
    Q_PROPERTY(bool IsStopFlag READ read_IsStopFlag)
    Q_PROPERTY(bool IsUnconfigured READ read_IsUnconfigured)
    Q_PROPERTY(bool IsWorking READ read_IsWorking)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyBatchManager(kelvora::platform::automation::dispatch_interface* object = nullptr,
                                kelvora::platform::automation::automation_object* parent = nullptr);

public Q_SLOTS:
    int AppendNewPointRecord();
    void CreateNewConfiguration();
    void Pause();
    void SetPointRecordArgument(int record, const QString& name, const QString& value);
    void SetPointRecordPoint(int record, int point, double value);
    void SetScript(const QString& script);
    void Start(int count);
    void Stop();

private:
    int read_CurrentPointIndex();
    bool read_IsIdle();
    bool read_IsPaused();
    bool read_IsStopFlag();
    bool read_IsUnconfigured();
    bool read_IsWorking();
};

}  // namespace Kelvora_V2700
