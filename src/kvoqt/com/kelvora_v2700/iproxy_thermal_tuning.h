#pragma once

// The controller's thermal tuning: acquisition settings, the acquired spectra,
// the oscillator fits and the spring constant by the Sader method.
//
// Declares the members OZU uses, with their automation types; each reaches the
// server object by its own name (automation_object.h).

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/automation/automation_object.h"

namespace Kelvora_V2700 {

class IProxyThermalTuning : public kelvora::platform::automation::automation_object {
    Q_OBJECT
    Q_PROPERTY(double FreqBandUpperBound READ read_FreqBandUpperBound WRITE write_FreqBandUpperBound)
    Q_PROPERTY(double FreqResolution READ read_FreqResolution WRITE write_FreqResolution)
    Q_PROPERTY(int BlockCount READ read_BlockCount WRITE write_BlockCount)
    Q_PROPERTY(int AverageType READ read_AverageType WRITE write_AverageType)
    Q_PROPERTY(double CantileverTemperature READ read_CantileverTemperature WRITE write_CantileverTemperature)
    Q_PROPERTY(double FreqLowerBound READ read_FreqLowerBound WRITE write_FreqLowerBound)
    Q_PROPERTY(double FreqUpperBound READ read_FreqUpperBound WRITE write_FreqUpperBound)

public:
    // Takes over the reference that comes with `object`; null for a null
    // object.
    explicit IProxyThermalTuning(kelvora::platform::automation::dispatch_interface* object = nullptr,
                                 kelvora::platform::automation::automation_object* parent = nullptr);

public Q_SLOTS:
    void Start();
    void Stop();
    bool IsMeasuring();
    int GetCurrentBlockCount();
    QVariant GetFrequencyList();
    QVariant GetBlock(int index);
    QVariant GetCurrentAverage();
    QVariant SimpleHarmonicOscFit(const QVariantList& listA, const QVariantList& listB, double valueA, double valueB);
    QVariant SimpleHarmonicOscFitOnCurrentAverageAndBounds();
    QVariant SimpleHarmonicOscFitOnCurrentAverage(double valueA, double valueB);
    QVariant SimpleHarmonicOscFitCurve(const QVariantList& frequencies, const QVariantList& parameters);
    double CalculateSpringConstant_Sader(double value1, double value2, double value3, double value4, double value5,
                                         double value6);

private:
    double read_FreqBandUpperBound();
    void write_FreqBandUpperBound(double value);
    double read_FreqResolution();
    void write_FreqResolution(double value);
    int read_BlockCount();
    void write_BlockCount(int value);
    int read_AverageType();
    void write_AverageType(int value);
    double read_CantileverTemperature();
    void write_CantileverTemperature(double value);
    double read_FreqLowerBound();
    void write_FreqLowerBound(double value);
    double read_FreqUpperBound();
    void write_FreqUpperBound(double value);
};

}  // namespace Kelvora_V2700
