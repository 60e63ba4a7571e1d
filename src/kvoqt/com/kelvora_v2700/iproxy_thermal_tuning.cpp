/*
 * Drives a measurement on an automation server object and fetches its results, all by member name.
 * Settings travel as properties, while starting, stopping, polling, fetching data and fitting are
 * method calls. Spectra and fit results come back as unconverted QVariants, so the caller has to
 * unpack them. The fits and the spring constant are computed by the server; no arithmetic happens
 * here.
 */
#include "kvoqt/com/kelvora_v2700/iproxy_thermal_tuning.h"

namespace Kelvora_V2700 {

IProxyThermalTuning::IProxyThermalTuning(kelvora::platform::automation::dispatch_interface* object,
                                         kelvora::platform::automation::automation_object* parent)
    : automation_object(object, parent) {
    // Drops the reference handed over by the caller, so that the count does not stay one too high
    // after the wrapper is gone.
    internalRelease();
}

// Sends no settings along; they reach the server only through the property writes below.
void IProxyThermalTuning::Start() {
    call_method<void>("Start");
}

void IProxyThermalTuning::Stop() {
    call_method<void>("Stop");
}

bool IProxyThermalTuning::IsMeasuring() {
    return call_method<bool>("IsMeasuring");
}

// A method call for the current count, distinct from the BlockCount property, which can also be
// written.
int IProxyThermalTuning::GetCurrentBlockCount() {
    return call_method<int>("GetCurrentBlockCount");
}

QVariant IProxyThermalTuning::GetFrequencyList() {
    return call_method<QVariant>("GetFrequencyList");
}

// The index is passed on without a range check.
QVariant IProxyThermalTuning::GetBlock(int index) {
    return call_method<QVariant>("GetBlock", {QVariant(index)});
}

QVariant IProxyThermalTuning::GetCurrentAverage() {
    return call_method<QVariant>("GetCurrentAverage");
}

QVariant IProxyThermalTuning::SimpleHarmonicOscFit(const QVariantList& listA, const QVariantList& listB, double valueA,
                                                   double valueB) {
    // Each list is wrapped as one QVariant, so the server receives four arguments however long the
    // lists are.
    return call_method<QVariant>("SimpleHarmonicOscFit",
                                 {QVariant(listA), QVariant(listB), QVariant(valueA), QVariant(valueB)});
}

// Sends no input at all, unlike the next method, which passes two values for the same kind of fit.
QVariant IProxyThermalTuning::SimpleHarmonicOscFitOnCurrentAverageAndBounds() {
    return call_method<QVariant>("SimpleHarmonicOscFitOnCurrentAverageAndBounds");
}

QVariant IProxyThermalTuning::SimpleHarmonicOscFitOnCurrentAverage(double valueA, double valueB) {
    return call_method<QVariant>("SimpleHarmonicOscFitOnCurrentAverage", {QVariant(valueA), QVariant(valueB)});
}

QVariant IProxyThermalTuning::SimpleHarmonicOscFitCurve(const QVariantList& frequencies,
                                                        const QVariantList& parameters) {
    // Wrapping keeps the lists apart: 100 frequencies and 3 parameters arrive as two arguments,
    // not 103.
    return call_method<QVariant>("SimpleHarmonicOscFitCurve", {QVariant(frequencies), QVariant(parameters)});
}

double IProxyThermalTuning::CalculateSpringConstant_Sader(double value1, double value2, double value3, double value4,
                                                          double value5, double value6) {
    // Six doubles told apart only by position: the compiler cannot catch a swapped pair, so the
    // order must match the server's method.
    return call_method<double>("CalculateSpringConstant_Sader", {QVariant(value1), QVariant(value2), QVariant(value3),
                                                                 QVariant(value4), QVariant(value5), QVariant(value6)});
}

// FreqBandUpperBound and FreqUpperBound further down are separate server properties with similar
// names; writing one does not write the other.
double IProxyThermalTuning::read_FreqBandUpperBound() {
    return read_property<double>("FreqBandUpperBound");
}

void IProxyThermalTuning::write_FreqBandUpperBound(double value) {
    write_property("FreqBandUpperBound", QVariant(value));
}

double IProxyThermalTuning::read_FreqResolution() {
    return read_property<double>("FreqResolution");
}

void IProxyThermalTuning::write_FreqResolution(double value) {
    write_property("FreqResolution", QVariant(value));
}

int IProxyThermalTuning::read_BlockCount() {
    return read_property<int>("BlockCount");
}

void IProxyThermalTuning::write_BlockCount(int value) {
    write_property("BlockCount", QVariant(value));
}

int IProxyThermalTuning::read_AverageType() {
    return read_property<int>("AverageType");
}

void IProxyThermalTuning::write_AverageType(int value) {
    write_property("AverageType", QVariant(value));
}

double IProxyThermalTuning::read_CantileverTemperature() {
    return read_property<double>("CantileverTemperature");
}

void IProxyThermalTuning::write_CantileverTemperature(double value) {
    write_property("CantileverTemperature", QVariant(value));
}

double IProxyThermalTuning::read_FreqLowerBound() {
    return read_property<double>("FreqLowerBound");
}

void IProxyThermalTuning::write_FreqLowerBound(double value) {
    write_property("FreqLowerBound", QVariant(value));
}

double IProxyThermalTuning::read_FreqUpperBound() {
    return read_property<double>("FreqUpperBound");
}

void IProxyThermalTuning::write_FreqUpperBound(double value) {
    write_property("FreqUpperBound", QVariant(value));
}

}  // namespace Kelvora_V2700
