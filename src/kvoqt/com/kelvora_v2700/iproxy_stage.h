#pragma once

// The controller's motorised sample stage: axis positions and ranges, move
// transactions, referencing, the stage instance and the special operations.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

class IProxyStage : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(bool HasLastPositionReached READ read_HasLastPositionReached)
    Q_PROPERTY(bool IsReferenced READ read_IsReferenced)
    Q_PROPERTY(bool HasInstance READ read_HasInstance)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyStage(kelvora::platform::automation::dispatch_interface* object = nullptr,
                         kelvora::platform::automation::automation_object* parent = nullptr);

public Q_SLOTS:
    double GetCurrentAxisZeroPosition(int axis);
    double GetAxisRange(int axis);
    double GetAxisMin(int axis);
    double GetAxisValue(int axis);
    void AppendToMoveTransaction(int axis, double target, bool relative);
    void CommitMoveTransaction();
    void ClearMoveTransaction();
    int GetTransactionCommitCount();
    void Stop();
    int GetSpeedPercent();
    void SetSpeedPercent(int percent);
    void ReferenceSearch();
    int GetState();
    void SetAxisZero(int axis);
    void SetZero();
    QString GetInstanceName();
    void CloseInstance();
    void SetupInstance(const QString& fileName);
    void SpecialOperationView(int operation, double& value, int& number, QString& text);
    void SpecialOperationController(int operation, int parameter, double& value, int& number, QString& text);

private:
    bool read_HasLastPositionReached();
    bool read_IsReferenced();
    bool read_HasInstance();
};

}  // namespace Kelvora_V2700
