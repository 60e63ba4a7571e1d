/*
 * Runs the controller's thermal tuning: settings travel as properties through read() and write(),
 * while commands, measured lists and fits are method calls named by a Qt signature string. Calls
 * that give a list or a fit go through answer(), and to_double_vector() or to_fit() then unpacks
 * the QVariant. A measurement begins in do_start(), which also registers a poll event; when that
 * event sees the measuring end, it emits stopped_signal_ to the callbacks added by
 * do_connect_stopped(). The poll event refers to this object, so the destructor has to remove it.
 */
#include "kvoqt/com/thermal_tune.h"

#include <QSequentialIterable>
#include <QVariantList>

#include <utility>

#include "kvoqt/com/controller_counts.h"

namespace kelvora::kvoqt::com {

namespace {

// Packs the numbers, in order, into the QVariantList that the fit signatures name as their
// argument type. An empty vector gives an empty list.
QVariantList to_list(const std::vector<double>& values) {
    QVariantList list;
    for (double v : values) list.append(v);
    return list;
}

}  // namespace

thermal_tune::thermal_tune(com_client_qt* client) : accessor_helper(client) {}

thermal_tune::~thermal_tune() {
    // The poll lambdas hold `this` and use stopped_signal_. Removing them in the destructor body
    // takes them away while the signal still exists, since members are destroyed after the body
    // has run.
    remove_poll_events();
}

// An invalid, null or non-list answer gives an empty vector, so callers can't tell it from a list
// without elements.
std::vector<double> thermal_tune::to_double_vector(const QVariant& list) {
    std::vector<double> values;
    if (!list.isValid() || list.isNull() || !list.canConvert<QVariantList>()) return values;
    // The iterable walks sequence types that Qt can view as a list, not just a QVariantList,
    // without naming the container. The check above must come first, because it rules out answers
    // that can't be walked.
    const QSequentialIterable elements = list.value<QSequentialIterable>();
    for (const QVariant& element : elements) {
        bool converted = false;
        const double value = element.toDouble(&converted);
        // A failed conversion still takes up a place, which keeps the indexes in step with the
        // controller's list: 1.5, "x", 3 becomes 1.5, 0.0, 3.0.
        values.push_back(converted ? value : 0.0);
    }
    return values;
}

// Fills the fit by position, so the field order of sho_fit_parameters has to match the order of
// the answer. An answer of 1, 2, 3 gives 1, 2, 3, 0, 0, and one that is no list gives five zeros,
// because toList() then returns an empty list.
thermal_tune::sho_fit_parameters thermal_tune::to_fit(const QVariant& answer) {
    const QVariantList list = answer.toList();
    // A short answer leaves the missing fields 0.0 rather than reading past its end.
    const auto element = [&list](int i) { return i < list.size() ? list[i].toDouble() : 0.0; };
    return {element(0), element(1), element(2), element(3), element(4)};
}

template <class Value>
Value thermal_tune::read(const char* property) {
    return read_from<Value>(&com_client_qt::thermal_tuning, property);
}

void thermal_tune::write(const char* property, const QVariant& value) {
    write_to(&com_client_qt::thermal_tuning, property, value);
}

// The argument types have to agree with those spelled in `signature`, since the method is looked
// up by that text and the compiler can't compare the two.
template <class... Arguments>
QVariant thermal_tune::answer(const char* signature, Arguments... arguments) {
    // The arguments are captured by reference to this function's own parameters, so the lambda
    // must not be kept beyond this call.
    return com_access<QVariant>([signature, &arguments...](com_client_qt& c) {
        return invoke<QVariant>(*c.thermal_tuning(), signature, arguments...);
    });
}

void thermal_tune::do_start() {
    com_access<void>([](com_client_qt& c) { invoke<void>(*c.thermal_tuning(), "Start()"); });
    // Registered after "Start()", so the poll can't take the idle state before the measurement for
    // its end. The condition asks is_measuring() on every poll, and the signal is emitted from the
    // poll event, not from do_start() or do_stop().
    add_poll_event([this] { return !is_measuring(); }, [this] { stopped_signal_.emit(); });
}
// Asks the controller to stop and emits nothing itself. The poll event from do_start() stays
// registered and reports the end once the measuring has ceased.
void thermal_tune::do_stop() {
    com_access<void>([](com_client_qt& c) { invoke<void>(*c.thermal_tuning(), "Stop()"); });
}
bool thermal_tune::do_is_measuring() {
    return com_access<bool>([](com_client_qt& c) { return invoke<bool>(*c.thermal_tuning(), "IsMeasuring()"); });
}

void thermal_tune::do_freq_band_upper_bound(double value) {
    write("FreqBandUpperBound", QVariant(value));
}
double thermal_tune::do_freq_band_upper_bound() {
    return read<double>("FreqBandUpperBound");
}
void thermal_tune::do_freq_resolution(double value) {
    write("FreqResolution", QVariant(value));
}
double thermal_tune::do_freq_resolution() {
    return read<double>("FreqResolution");
}
// The property is an int on the controller's side, so the unsigned count is converted here and
// converted back in the getter below.
void thermal_tune::do_block_count(std::uint64_t count) {
    write("BlockCount", QVariant(count_to_controller(count)));
}
std::uint64_t thermal_tune::do_block_count() {
    return count_from_controller(read<int>("BlockCount"));
}
void thermal_tune::do_average_type(int type) {
    write("AverageType", QVariant(type));
}
int thermal_tune::do_average_type() {
    return read<int>("AverageType");
}
void thermal_tune::do_cantilever_temperature(double value) {
    write("CantileverTemperature", QVariant(value));
}
double thermal_tune::do_cantilever_temperature() {
    return read<double>("CantileverTemperature");
}
void thermal_tune::do_freq_lower_bound(double value) {
    write("FreqLowerBound", QVariant(value));
}
double thermal_tune::do_freq_lower_bound() {
    return read<double>("FreqLowerBound");
}
void thermal_tune::do_freq_upper_bound(double value) {
    write("FreqUpperBound", QVariant(value));
}
double thermal_tune::do_freq_upper_bound() {
    return read<double>("FreqUpperBound");
}

// The running count is a method of the controller, not a property, so it can't go through read();
// the int it answers is converted like the "BlockCount" setting.
std::uint64_t thermal_tune::do_current_block_count() {
    return count_from_controller(
        com_access<int>([](com_client_qt& c) { return invoke<int>(*c.thermal_tuning(), "GetCurrentBlockCount()"); }));
}
std::vector<double> thermal_tune::do_frequency_list() {
    return to_double_vector(answer("GetFrequencyList()"));
}
// The index takes the same conversion as a count, to fit the int in the signature.
std::vector<double> thermal_tune::do_block(std::uint64_t index) {
    return to_double_vector(answer("GetBlock(int)", count_to_controller(index)));
}
std::vector<double> thermal_tune::do_current_average() {
    return to_double_vector(answer("GetCurrentAverage()"));
}

// Both lists are sent as they are: their lengths aren't compared here.
thermal_tune::sho_fit_parameters thermal_tune::do_simple_harmonic_osc_fit(std::vector<double> list_a,
                                                                          std::vector<double> list_b, double value_a,
                                                                          double value_b) {
    return to_fit(answer("SimpleHarmonicOscFit(QVariantList,QVariantList,double,double)", to_list(list_a),
                         to_list(list_b), value_a, value_b));
}
thermal_tune::sho_fit_parameters thermal_tune::do_simple_harmonic_osc_fit_on_current_average_and_bounds() {
    return to_fit(answer("SimpleHarmonicOscFitOnCurrentAverageAndBounds()"));
}
thermal_tune::sho_fit_parameters thermal_tune::do_simple_harmonic_osc_fit_on_current_average(double value_a,
                                                                                             double value_b) {
    return to_fit(answer("SimpleHarmonicOscFitOnCurrentAverage(double,double)", value_a, value_b));
}
std::vector<double> thermal_tune::do_simple_harmonic_osc_fit_curve(std::vector<double> frequencies,
                                                                   const sho_fit_parameters& parameters) {
    // The controller gets the fit as a bare list, so the position alone tells the fields apart.
    // Keep this order when the structure changes.
    const std::vector<double> fields{parameters.coefficient_a, parameters.coefficient_b,
                                     parameters.resonance_frequency, parameters.quality_factor,
                                     parameters.amplitude_density};
    return to_double_vector(
        answer("SimpleHarmonicOscFitCurve(QVariantList,QVariantList)", to_list(frequencies), to_list(fields)));
}

// Calls invoke<double> directly, because answer() would give a QVariant that still needs
// converting. The six values are passed on in the order received.
double thermal_tune::do_calculate_spring_constant_sader(double value1, double value2, double value3, double value4,
                                                        double value5, double value6) {
    return com_access<double>([&](com_client_qt& c) {
        return invoke<double>(*c.thermal_tuning(), "CalculateSpringConstant_Sader(double,double,double,double,double,double)",
                              value1, value2, value3, value4, value5, value6);
    });
}

// Callbacks may be added before or after a start, since the poll event emits the signal whether or
// not slots are present.
void thermal_tune::do_connect_stopped(std::function<void()> callback) {
    // Kept for the accessor's life: a dropped connection would disconnect it.
    stopped_signal_.add_slot(std::move(callback));
}

}  // namespace kelvora::kvoqt::com
