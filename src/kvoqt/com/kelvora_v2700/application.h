/*
 * Presents the controller's application object both to C++ callers and to Qt's meta-object system.
 * Actions are public slots, while values are properties with private readers, so outside code asks
 * for them by property name and the code moc generates calls the reader. The usual path is to
 * create the object, check it for null, read a sub-object property such as Approach, and give the
 * resulting pointer to the proxy class for that object.
 */
#pragma once

// The controller software's application object, created by its class
// identifier; the road to every other object of the controller.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

// The properties here have no WRITE part, so they cannot be set through Qt's property interface;
// changes go through the slots instead. The word after the type is the name a caller passes to
// property(), as in property("Version"), and the READ function must return that same type.
class Application : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(QString Version READ read_Version)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* Approach READ read_Approach)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* Scan READ read_Scan)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* Stage READ read_Stage)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* Spec READ read_Spec)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* Video READ read_Video)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* System READ read_System)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* OperatingMode READ read_OperatingMode)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* ZController READ read_ZController)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* ScanHead READ read_ScanHead)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* CantileverList READ read_CantileverList)
    Q_PROPERTY(kelvora::platform::automation::dispatch_interface* BatchManager READ read_BatchManager)
    Q_PROPERTY(QString CurrentParameterFilename READ read_CurrentParameterFilename)
    Q_PROPERTY(QString CurrentChartArrangementFilename READ read_CurrentChartArrangementFilename)
    Q_PROPERTY(bool Simulation READ read_Simulation)

public:
    // The class identifier under which the controller software registers its
    // application object.
    static constexpr const char* class_identifier = "{7e3a9c51-2b64-4f0d-8a17-c95e02d4b6f8}";

    // Creates the controller's application object; null when that fails.
    explicit Application(QObject* parent = nullptr);

public Q_SLOTS:
    // The directory is the one gallery setting with both a setter and a getter; the mask and the
    // index can be set but not read back through this class.
    void SetGalleryHistoryDirectoryPath(const QString& path);
    QString GetGalleryHistoryDirectoryPath();
    void SetGalleryHistoryFilenameMask(const QString& mask);
    void SetGalleryHistoryFilenameIndex(int index);
    // The three loaders report through their return value, so a caller that goes on without
    // testing it may be working with the previous settings.
    bool LoadParameter(const QString& fileName);
    bool LoadCalibration(const QString& fileName);
    bool LoadChartArrangement(const QString& fileName);

private:
    // The readers can stay private because the generated meta-call code is a member of this class.
    // Renaming one means changing its Q_PROPERTY line too.
    QString read_Version();
    // The sub-object readers return an untyped dispatch pointer: nothing in the type tells
    // Approach from Stage, so the caller must choose the proxy class that fits the property.
    kelvora::platform::automation::dispatch_interface* read_Approach();
    kelvora::platform::automation::dispatch_interface* read_Scan();
    kelvora::platform::automation::dispatch_interface* read_Stage();
    kelvora::platform::automation::dispatch_interface* read_Spec();
    kelvora::platform::automation::dispatch_interface* read_Video();
    kelvora::platform::automation::dispatch_interface* read_System();
    kelvora::platform::automation::dispatch_interface* read_OperatingMode();
    kelvora::platform::automation::dispatch_interface* read_ZController();
    kelvora::platform::automation::dispatch_interface* read_ScanHead();
    kelvora::platform::automation::dispatch_interface* read_CantileverList();
    kelvora::platform::automation::dispatch_interface* read_BatchManager();
    QString read_CurrentParameterFilename();
    QString read_CurrentChartArrangementFilename();
    bool read_Simulation();
};

}  // namespace Kelvora_V2700
