/*
 * Sets up, starts and stops a calibration at the controller and learns of its end by polling.
 * Apart from connecting a callback, each operation goes through read(), write() or call(), which
 * hand the client's deflection_calibration getter and a property name or method signature to the
 * accessor_helper base. Enumerations that come back pass through checked(), and counts through the
 * conversions of controller_counts.h. No setting is cached here, so a getter asks the controller
 * each time. do_start() also leaves a poll event behind, which ends in stopped_signal_ and must be
 * gone before the object is.
 */
#include "kvoqt/com/deflection_calibration.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "kvoqt/com/controller_counts.h"

namespace kelvora::kvoqt::com {

deflection_calibration::deflection_calibration(com_client_qt* client) : accessor_helper(client) {}

// The poll events capture this and use both state() and stopped_signal_. They have to go in the
// destructor body, while the members and the derived part of the object still exist; left to the
// base class destructor, the poller could run them on a signal already destroyed.
deflection_calibration::~deflection_calibration() {
    remove_poll_events();
}

// Value must match the type the setter writes for the same property: int for enumerations and
// counts, double or bool otherwise. The template is defined in this source file, so it can be
// instantiated only here.
template <class Value>
Value deflection_calibration::read(const char* property) {
    return read_from<Value>(&com_client_qt::deflection_calibration, property);
}

// The caller builds the QVariant, so the type put into it is the type the controller is offered.
// That is why the setters below cast enumerations and counts to int first.
void deflection_calibration::write(const char* property, const QVariant& value) {
    write_to(&com_client_qt::deflection_calibration, property, value);
}

// Takes a method signature with its parentheses, such as "Reset()", where read() and write() take
// a bare property name.
template <class Result>
Result deflection_calibration::call(const char* signature) {
    return call_on<Result>(&com_client_qt::deflection_calibration, signature);
}

// The one unsigned comparison rejects negative values as well. With last = 9, a value of 9 passes,
// 10 throws, and -1 becomes 4294967295 and throws too. The message prints the signed value as it
// was received.
int deflection_calibration::checked(const char* operation, int value, unsigned last) {
    if (static_cast<std::uint32_t>(value) > last) {
        throw std::runtime_error(std::string("deflection_calibration::") + operation +
                                 "(): Invalid value received: " + std::to_string(value));
    }
    return value;
}

bool deflection_calibration::do_check_for_static_deflection_mode() {
    return call<bool>("CheckForStaticDeflectionMode()");
}
// Which of the controller's two queries this one means is not settled; it
// asks the same as the one above, and nothing calls it.
bool deflection_calibration::do_check_for_advanced_mode() {
    return call<bool>("CheckForStaticDeflectionMode()");
}
// States 0 to 9 are accepted. The wait set up by do_start() depends on this value: an exception
// thrown while the poller evaluates its condition is logged and leaves the event pending, so an
// unexpected state does not count as the end of a run.
deflection_calibration::calibration_state deflection_calibration::do_state() {
    return static_cast<calibration_state>(checked("do_state", read<int>("State"), 9));
}
// The enumeration goes out as its plain number, without a range test; only values coming back are
// tested.
void deflection_calibration::do_modulation_output(modulation_outputs value) {
    write("ModOutput", QVariant(static_cast<int>(value)));
}
// The last argument of checked() is the highest valid value, not a count: 3 admits the four values
// 0 to 3. It has to grow with the enumeration, or the getter throws on a new value.
deflection_calibration::modulation_outputs deflection_calibration::do_modulation_output() {
    return static_cast<modulation_outputs>(checked("do_modulation_output", read<int>("ModOutput"), 3));
}
void deflection_calibration::do_curve_direction(curve_directions value) {
    write("CurveDirection", QVariant(static_cast<int>(value)));
}
deflection_calibration::curve_directions deflection_calibration::do_curve_direction() {
    return static_cast<curve_directions>(checked("do_curve_direction", read<int>("CurveDirection"), 1));
}
void deflection_calibration::do_forward_modulation_mode(modulation_mode value) {
    write("ForwardModulation", QVariant(static_cast<int>(value)));
}
deflection_calibration::modulation_mode deflection_calibration::do_forward_modulation_mode() {
    return static_cast<modulation_mode>(checked("do_forward_modulation_mode", read<int>("ForwardModulation"), 1));
}
void deflection_calibration::do_backward_modulation_mode(modulation_mode value) {
    write("BackwardModulation", QVariant(static_cast<int>(value)));
}
deflection_calibration::modulation_mode deflection_calibration::do_backward_modulation_mode() {
    return static_cast<modulation_mode>(checked("do_backward_modulation_mode", read<int>("BackwardModulation"), 1));
}
// Only the low 32 bits reach the controller: 4294967301 (2^32 + 5) is written as 5, and 4294967295
// as -1. The other count setters convert in the same way.
void deflection_calibration::do_number_of_curves(std::uint64_t count) {
    write("NumberOfCurves", QVariant(count_to_controller(count)));
}
// A negative number from the controller is not an error here, unlike in the enumeration getters:
// -1 comes back as 18446744073709551615.
std::uint64_t deflection_calibration::do_number_of_curves() {
    return count_from_controller(read<int>("NumberOfCurves"));
}
void deflection_calibration::do_number_of_curves_used(std::uint64_t count) {
    write("NumberOfCurvesUsed", QVariant(count_to_controller(count)));
}
std::uint64_t deflection_calibration::do_number_of_curves_used() {
    return count_from_controller(read<int>("NumberOfCurvesUsed"));
}
// Handled as a plain count; no upper limit such as 100 is applied before the write.
void deflection_calibration::do_percent_of_curve_used(std::uint64_t count) {
    write("PercentOfCurveUsed", QVariant(count_to_controller(count)));
}
std::uint64_t deflection_calibration::do_percent_of_curve_used() {
    return count_from_controller(read<int>("PercentOfCurveUsed"));
}
void deflection_calibration::do_data_points_forward(std::uint64_t count) {
    write("DataPointsForward", QVariant(count_to_controller(count)));
}
std::uint64_t deflection_calibration::do_data_points_forward() {
    return count_from_controller(read<int>("DataPointsForward"));
}
void deflection_calibration::do_data_points_backward(std::uint64_t count) {
    write("DataPointsBackward", QVariant(count_to_controller(count)));
}
std::uint64_t deflection_calibration::do_data_points_backward() {
    return count_from_controller(read<int>("DataPointsBackward"));
}
// This and the other floating-point settings pass through unchanged, with no range test or unit
// conversion.
void deflection_calibration::do_start_offset(double value) {
    write("StartOffset", QVariant(value));
}
double deflection_calibration::do_start_offset() {
    return read<double>("StartOffset");
}
void deflection_calibration::do_range_forward(double value) {
    write("RangeForward", QVariant(value));
}
double deflection_calibration::do_range_forward() {
    return read<double>("RangeForward");
}
void deflection_calibration::do_range_backward(double value) {
    write("RangeBackward", QVariant(value));
}
double deflection_calibration::do_range_backward() {
    return read<double>("RangeBackward");
}
void deflection_calibration::do_time_forward(double value) {
    write("TimeForward", QVariant(value));
}
double deflection_calibration::do_time_forward() {
    return read<double>("TimeForward");
}
void deflection_calibration::do_time_backward(double value) {
    write("TimeBackward", QVariant(value));
}
double deflection_calibration::do_time_backward() {
    return read<double>("TimeBackward");
}
void deflection_calibration::do_move_speed_forward(double value) {
    write("MoveSpeedForward", QVariant(value));
}
double deflection_calibration::do_move_speed_forward() {
    return read<double>("MoveSpeedForward");
}
void deflection_calibration::do_move_speed_backward(double value) {
    write("MoveSpeedBackward", QVariant(value));
}
double deflection_calibration::do_move_speed_backward() {
    return read<double>("MoveSpeedBackward");
}
void deflection_calibration::do_sampling_rate_forward(double value) {
    write("SamplingRateForward", QVariant(value));
}
double deflection_calibration::do_sampling_rate_forward() {
    return read<double>("SamplingRateForward");
}
void deflection_calibration::do_sampling_rate_backward(double value) {
    write("SamplingRateBackward", QVariant(value));
}
double deflection_calibration::do_sampling_rate_backward() {
    return read<double>("SamplingRateBackward");
}
void deflection_calibration::do_modulation_stop_value_forward(double value) {
    write("ModulationStopValueForward", QVariant(value));
}
double deflection_calibration::do_modulation_stop_value_forward() {
    return read<double>("ModulationStopValueForward");
}
void deflection_calibration::do_modulation_stop_value_backward(double value) {
    write("ModulationStopValueBackward", QVariant(value));
}
double deflection_calibration::do_modulation_stop_value_backward() {
    return read<double>("ModulationStopValueBackward");
}
void deflection_calibration::do_pause_time_forward(double value) {
    write("PauseTimeForward", QVariant(value));
}
double deflection_calibration::do_pause_time_forward() {
    return read<double>("PauseTimeForward");
}
void deflection_calibration::do_pause_time_backward(double value) {
    write("PauseTimeBackward", QVariant(value));
}
double deflection_calibration::do_pause_time_backward() {
    return read<double>("PauseTimeBackward");
}
void deflection_calibration::do_do_approach(bool on) {
    write("DoApproach", QVariant(on));
}
bool deflection_calibration::do_do_approach() {
    return read<bool>("DoApproach");
}
void deflection_calibration::do_do_relative_to_current_values(bool on) {
    write("DoRelativeToCurrentValues", QVariant(on));
}
bool deflection_calibration::do_do_relative_to_current_values() {
    return read<bool>("DoRelativeToCurrentValues");
}
void deflection_calibration::do_do_comp_dc(bool on) {
    write("DoCompDC", QVariant(on));
}
bool deflection_calibration::do_do_comp_dc() {
    return read<bool>("DoCompDC");
}
// The three results are fetched by method call, not as properties, and have no setter. Nothing
// here checks that a run has finished, so a caller that needs final figures waits for the stopped
// signal first.
double deflection_calibration::do_results_avg_def() {
    return call<double>("GetResults_AvgDef()");
}
double deflection_calibration::do_results_std_deviation() {
    return call<double>("GetResults_StdDeviation()");
}
double deflection_calibration::do_results_std_deviation_percent() {
    return call<double>("GetResults_StdDeviationPercent()");
}
void deflection_calibration::do_reset() {
    call<void>("Reset()");
}
void deflection_calibration::do_start() {
    call<void>("Start()");
    // Registered after Start() on purpose: an event added earlier could be polled while State
    // still reads 0 from before the run and would report its end at once. If Start() throws, no
    // event is left. Each start adds its own event, so two starts lead to two emissions.
    add_poll_event([this] { return state() == calibration_state::state_0; }, [this] { stopped_signal_.emit(); });
}
// Emits nothing itself. The stopped signal follows from the event of do_start(), at the first poll
// that finds State at 0, so it may come after this call has returned.
void deflection_calibration::do_stop() {
    call<void>("Stop()");
}
// The callback runs on the poller thread, at the end of every later run. While it runs, the
// pending events of the other accessors wait, so it should be short.
void deflection_calibration::do_connect_stopped(std::function<void()> callback) {
    // Kept for the accessor's life: a dropped connection would disconnect it.
    stopped_signal_.add_slot(std::move(callback));
}

}  // namespace kelvora::kvoqt::com
