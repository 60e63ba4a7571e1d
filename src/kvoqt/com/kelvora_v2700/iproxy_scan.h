/*
 * Describes a scan object as Qt code sees it, with settings as read-write properties and actions
 * and queries as public slots. A setting travels by property name through Qt's meta-object system
 * into a private accessor and on to the server, while an action is an ordinary member call. A
 * caller usually writes the frame settings, starts a scan or prescan, polls the Is queries and
 * fetches lines with GetLine or GetLine2. The class does not enforce that order.
 */
#pragma once

// The controller's scan object: frame parameters, scan modes, frames, prescan,
// capture and scan lines.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

// An instance is a handle without data members of its own, so two wrappers on one server object
// have no separate settings in this class. No property has a NOTIFY, so a change made by the
// server or by another caller is not announced through them. A new property needs its Q_PROPERTY
// line, its accessor declarations in the private section, and bodies in the .cpp that use the
// server's exact name.
class IProxyScan : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(double ImageWidth READ read_ImageWidth WRITE write_ImageWidth)
    Q_PROPERTY(double ImageHeight READ read_ImageHeight WRITE write_ImageHeight)
    Q_PROPERTY(int Points READ read_Points WRITE write_Points)
    Q_PROPERTY(int Lines READ read_Lines WRITE write_Lines)
    Q_PROPERTY(double Scantime READ read_Scantime WRITE write_Scantime)
    Q_PROPERTY(double Rotation READ read_Rotation WRITE write_Rotation)
    Q_PROPERTY(double SlopeX READ read_SlopeX WRITE write_SlopeX)
    Q_PROPERTY(double SlopeY READ read_SlopeY WRITE write_SlopeY)
    Q_PROPERTY(double CenterPosX READ read_CenterPosX WRITE write_CenterPosX)
    Q_PROPERTY(double CenterPosY READ read_CenterPosY WRITE write_CenterPosY)
    Q_PROPERTY(double Overscan READ read_Overscan WRITE write_Overscan)
    Q_PROPERTY(double ZPlane READ read_ZPlane WRITE write_ZPlane)
    Q_PROPERTY(int Scanmode READ read_Scanmode WRITE write_Scanmode)
    Q_PROPERTY(int Measuremode READ read_Measuremode WRITE write_Measuremode)
    Q_PROPERTY(int FirstScanlineRep READ read_FirstScanlineRep WRITE write_FirstScanlineRep)
    Q_PROPERTY(int SyncOutMode READ read_SyncOutMode WRITE write_SyncOutMode)
    Q_PROPERTY(double RelTipPos READ read_RelTipPos WRITE write_RelTipPos)
    Q_PROPERTY(int LineMode READ read_LineMode WRITE write_LineMode)
    Q_PROPERTY(int LineScanning READ read_LineScanning WRITE write_LineScanning)
    Q_PROPERTY(bool ContourEnabled READ read_ContourEnabled WRITE write_ContourEnabled)
    Q_PROPERTY(bool AutoReadjustProbeEnabled READ read_AutoReadjustProbeEnabled WRITE write_AutoReadjustProbeEnabled)
    Q_PROPERTY(double ReadjustLiftHeight READ read_ReadjustLiftHeight WRITE write_ReadjustLiftHeight)
    Q_PROPERTY(double SndScanDynamicAmplitude READ read_SndScanDynamicAmplitude WRITE write_SndScanDynamicAmplitude)
    Q_PROPERTY(bool SndScanDynamicAmplitudeEnabled READ read_SndScanDynamicAmplitudeEnabled WRITE
                   write_SndScanDynamicAmplitudeEnabled)
    Q_PROPERTY(double SndScanForceModulationAmplitude READ read_SndScanForceModulationAmplitude WRITE
                   write_SndScanForceModulationAmplitude)
    Q_PROPERTY(bool SndScanForceModulationAmplitudeEnabled READ read_SndScanForceModulationAmplitudeEnabled WRITE
                   write_SndScanForceModulationAmplitudeEnabled)
    Q_PROPERTY(bool SndScanEnableDarkMode READ read_SndScanEnableDarkMode WRITE write_SndScanEnableDarkMode)
    Q_PROPERTY(bool SndScanEnableKPFM READ read_SndScanEnableKPFM WRITE write_SndScanEnableKPFM)
    Q_PROPERTY(double SndScanLockIn2ExcitationAmplitude READ read_SndScanLockIn2ExcitationAmplitude WRITE
                   write_SndScanLockIn2ExcitationAmplitude)
    Q_PROPERTY(bool SndScanLockIn2ExcitationAmplitudeEnabled READ read_SndScanLockIn2ExcitationAmplitudeEnabled WRITE
                   write_SndScanLockIn2ExcitationAmplitudeEnabled)
    Q_PROPERTY(bool AutoSlopeCorrection READ read_AutoSlopeCorrection WRITE write_AutoSlopeCorrection)
    Q_PROPERTY(bool AutoDeleteBuffer READ read_AutoDeleteBuffer WRITE write_AutoDeleteBuffer)
    Q_PROPERTY(bool AutoCapture READ read_AutoCapture WRITE write_AutoCapture)
    Q_PROPERTY(int PrescanSpeedup READ read_PrescanSpeedup WRITE write_PrescanSpeedup)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyScan(kelvora::platform::automation::dispatch_interface* object = nullptr,
                        kelvora::platform::automation::automation_object* parent = nullptr);

public Q_SLOTS:
    // Slots can also be invoked by name at run time, for example with QMetaObject::invokeMethod.
    // Renaming one or changing its parameter types can therefore break a caller without a compile
    // error.
    bool IsScanning();
    bool IsScanningPrescan();
    bool IsPaused();
    bool IsCapturing();
    // Returns the line as text, while GetLine2 returns a variant whose content type the signature
    // leaves open.
    QString GetLine(int nGroup, int nChannel, int nLine, int eFilter, int eConversion);
    QVariant GetLine2(int nGroup, int nChannel, int nScanline, int eFilter, int eConversion);
    void Start();
    void Pause();
    void Stop();
    void StartFrameUp();
    void StartFrameDown();
    void StartPrescan();
    void StopPrescan();
    // A slot and not a property, unlike Lines, so property("Currentline") finds nothing and gives
    // an invalid QVariant.
    int Currentline();
    void StartCapture();
    void StopCapture();
    // Also a slot, so the size can be set by this call or by the two properties ImageWidth and
    // ImageHeight, but not by a property named ImageSize.
    void ImageSize(double fWidth, double fHeight);
    int GetFrameDir();
    // The flag is an undocumented int as far as this signature goes, and it is passed on
    // unchanged.
    void ShowWindow(int nFlag);
    void StartSlopeCorrection();
    bool IsSlopeCorrectionRunning();
    void DeleteBuffer();

private:
    // The accessors look unused in a text search because their callers are generated by moc from
    // the Q_PROPERTY lines. That code is a member of the class, which is why they can stay
    // private. Removing or renaming one breaks the build of the moc output.
    double read_ImageWidth();
    void write_ImageWidth(double value);
    double read_ImageHeight();
    void write_ImageHeight(double value);
    // Qt converts the variant to int before the writer runs. setProperty("Points", "256") arrives
    // as 256, while "abc" cannot be converted, so setProperty returns false and the writer is not
    // called.
    int read_Points();
    void write_Points(int value);
    int read_Lines();
    void write_Lines(int value);
    double read_Scantime();
    void write_Scantime(double value);
    double read_Rotation();
    void write_Rotation(double value);
    // The two slopes are separate properties, so a reader can catch a new X together with an old Y
    // between two writes.
    double read_SlopeX();
    void write_SlopeX(double value);
    double read_SlopeY();
    void write_SlopeY(double value);
    double read_CenterPosX();
    void write_CenterPosX(double value);
    double read_CenterPosY();
    void write_CenterPosY(double value);
    double read_Overscan();
    void write_Overscan(double value);
    double read_ZPlane();
    void write_ZPlane(double value);
    int read_Scanmode();
    void write_Scanmode(int value);
    int read_Measuremode();
    void write_Measuremode(int value);
    int read_FirstScanlineRep();
    void write_FirstScanlineRep(int value);
    int read_SyncOutMode();
    void write_SyncOutMode(int value);
    double read_RelTipPos();
    void write_RelTipPos(double value);
    int read_LineMode();
    void write_LineMode(int value);
    int read_LineScanning();
    void write_LineScanning(int value);
    bool read_ContourEnabled();
    void write_ContourEnabled(bool value);
    bool read_AutoReadjustProbeEnabled();
    void write_AutoReadjustProbeEnabled(bool value);
    double read_ReadjustLiftHeight();
    void write_ReadjustLiftHeight(double value);
    // Follows a naming pattern in which a value property has a bool partner ending in Enabled.
    // SndScanEnableDarkMode and SndScanEnableKPFM are switches on their own, with no such value
    // beside them.
    double read_SndScanDynamicAmplitude();
    void write_SndScanDynamicAmplitude(double value);
    bool read_SndScanDynamicAmplitudeEnabled();
    void write_SndScanDynamicAmplitudeEnabled(bool value);
    double read_SndScanForceModulationAmplitude();
    void write_SndScanForceModulationAmplitude(double value);
    bool read_SndScanForceModulationAmplitudeEnabled();
    void write_SndScanForceModulationAmplitudeEnabled(bool value);
    bool read_SndScanEnableDarkMode();
    void write_SndScanEnableDarkMode(bool value);
    bool read_SndScanEnableKPFM();
    void write_SndScanEnableKPFM(bool value);
    double read_SndScanLockIn2ExcitationAmplitude();
    void write_SndScanLockIn2ExcitationAmplitude(double value);
    bool read_SndScanLockIn2ExcitationAmplitudeEnabled();
    void write_SndScanLockIn2ExcitationAmplitudeEnabled(bool value);
    // The Auto properties hold standing choices; the similarly named slots StartSlopeCorrection,
    // DeleteBuffer and StartCapture act at once.
    bool read_AutoSlopeCorrection();
    void write_AutoSlopeCorrection(bool value);
    bool read_AutoDeleteBuffer();
    void write_AutoDeleteBuffer(bool value);
    bool read_AutoCapture();
    void write_AutoCapture(bool value);
    int read_PrescanSpeedup();
    void write_PrescanSpeedup(int value);
};

}  // namespace Kelvora_V2700
