/*
 * Turns C++ calls into by-name requests on the controller's application object. The constructor
 * binds the object to its registered class; after that, methods go through call_method with their
 * arguments as QVariants, and properties go through read_property, where the template argument
 * fixes the type handed back. Nothing is cached here, so a repeated read asks again. The names are
 * plain strings the compiler cannot check, so a misspelt one shows up at run time.
 */
#include "kvoqt/com/kelvora_v2700/application.h"

namespace Kelvora_V2700 {

Application::Application(QObject* parent) : automation_object(parent) {
    // The base was given just the parent, so the class has to be set here before any method or
    // property is used. The identifier is plain ASCII, which fromLatin1 converts unchanged.
    setControl(QString::fromLatin1(class_identifier));
}

void Application::SetGalleryHistoryDirectoryPath(const QString& path) {
    call_method<void>("SetGalleryHistoryDirectoryPath", {QVariant(path)});
}

// Goes through call_method although it reads a value, because the member is addressed as a method,
// unlike CurrentParameterFilename, which is a property.
QString Application::GetGalleryHistoryDirectoryPath() {
    return call_method<QString>("GetGalleryHistoryDirectoryPath");
}

// This class has no getter for the mask, so a caller that wants to put the old one back must have
// kept it itself.
void Application::SetGalleryHistoryFilenameMask(const QString& mask) {
    call_method<void>("SetGalleryHistoryFilenameMask", {QVariant(mask)});
}

// Passed on without a range check: zero and negative values go into the call as they are.
void Application::SetGalleryHistoryFilenameIndex(int index) {
    call_method<void>("SetGalleryHistoryFilenameIndex", {QVariant(index)});
}

// The bool is the answer to the call, handed back unchanged. The file name is passed as given; a
// relative path is not made absolute here.
bool Application::LoadParameter(const QString& fileName) {
    return call_method<bool>("LoadParameter", {QVariant(fileName)});
}

bool Application::LoadCalibration(const QString& fileName) {
    return call_method<bool>("LoadCalibration", {QVariant(fileName)});
}

bool Application::LoadChartArrangement(const QString& fileName) {
    return call_method<bool>("LoadChartArrangement", {QVariant(fileName)});
}

QString Application::read_Version() {
    return read_property<QString>("Version");
}

// Hands out a bare pointer. IProxyApproach takes over the reference that comes with such a
// pointer, so do not release it afterwards or build a second wrapper from the same one.
kelvora::platform::automation::dispatch_interface* Application::read_Approach() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("Approach");
}

kelvora::platform::automation::dispatch_interface* Application::read_Scan() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("Scan");
}

kelvora::platform::automation::dispatch_interface* Application::read_Stage() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("Stage");
}

kelvora::platform::automation::dispatch_interface* Application::read_Spec() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("Spec");
}

kelvora::platform::automation::dispatch_interface* Application::read_Video() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("Video");
}

kelvora::platform::automation::dispatch_interface* Application::read_System() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("System");
}

kelvora::platform::automation::dispatch_interface* Application::read_OperatingMode() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("OperatingMode");
}

kelvora::platform::automation::dispatch_interface* Application::read_ZController() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("ZController");
}

kelvora::platform::automation::dispatch_interface* Application::read_ScanHead() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("ScanHead");
}

kelvora::platform::automation::dispatch_interface* Application::read_CantileverList() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("CantileverList");
}

kelvora::platform::automation::dispatch_interface* Application::read_BatchManager() {
    return read_property<kelvora::platform::automation::dispatch_interface*>("BatchManager");
}

QString Application::read_CurrentParameterFilename() {
    return read_property<QString>("CurrentParameterFilename");
}

QString Application::read_CurrentChartArrangementFilename() {
    return read_property<QString>("CurrentChartArrangementFilename");
}

bool Application::read_Simulation() {
    return read_property<bool>("Simulation");
}

}  // namespace Kelvora_V2700
