/*
 * Declares the accessor that maps the calibration interface onto properties and methods of one
 * controller object. Settings are plain setter and getter pairs, overloaded on the same name,
 * while results and commands are method calls. Completion takes a separate path: callbacks are
 * collected in a signal, a start registers the watch, and the client's poller thread emits the
 * signal. Callbacks should therefore be connected before the start whose end they are to see.
 */
#pragma once

// The deflection calibration accessor on the scan head's
// "DeflectionCalibration" object. Every operation is one access by the
// accessor call pattern, every write a property write. The enumeration
// getters test the value on the calling thread, after the access. A start
// registers a poll event (connected or not) that emits the stopped signal
// once "State" reads 0.

#include <cstdint>
#include <functional>

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/controller/deflection_calibration_accessor.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvoqt::com {

// Joins two bases: the first supplies the virtual do_ operations to override, the second the
// access to the COM thread and the poll events. The client is passed to the second and is needed
// for as long as the accessor lives, since the destructor still removes events.
class deflection_calibration : public kvostd::controller::deflection_calibration_accessor, public accessor_helper {
public:
    explicit deflection_calibration(com_client_qt* client);
    // Removes the pending watches first; the slots go uncalled.
    ~deflection_calibration() override;

protected:
    bool do_check_for_static_deflection_mode() override;
    bool do_check_for_advanced_mode() override;
    // Throws std::runtime_error for a value outside 0 to 9, as the other enumeration getters do
    // for their own ranges.
    calibration_state do_state() override;
    void do_modulation_output(modulation_outputs value) override;
    modulation_outputs do_modulation_output() override;
    void do_curve_direction(curve_directions value) override;
    curve_directions do_curve_direction() override;
    void do_forward_modulation_mode(modulation_mode value) override;
    modulation_mode do_forward_modulation_mode() override;
    void do_backward_modulation_mode(modulation_mode value) override;
    modulation_mode do_backward_modulation_mode() override;
    // Counts are 64-bit in the interface but 32-bit signed at the controller, so a value above
    // 2147483647 does not arrive as the same number.
    void do_number_of_curves(std::uint64_t count) override;
    std::uint64_t do_number_of_curves() override;
    void do_number_of_curves_used(std::uint64_t count) override;
    std::uint64_t do_number_of_curves_used() override;
    void do_percent_of_curve_used(std::uint64_t count) override;
    std::uint64_t do_percent_of_curve_used() override;
    void do_data_points_forward(std::uint64_t count) override;
    std::uint64_t do_data_points_forward() override;
    void do_data_points_backward(std::uint64_t count) override;
    std::uint64_t do_data_points_backward() override;
    void do_do_approach(bool on) override;
    bool do_do_approach() override;
    void do_do_relative_to_current_values(bool on) override;
    bool do_do_relative_to_current_values() override;
    void do_do_comp_dc(bool on) override;
    bool do_do_comp_dc() override;
    void do_start_offset(double value) override;
    double do_start_offset() override;
    void do_range_forward(double value) override;
    double do_range_forward() override;
    void do_range_backward(double value) override;
    double do_range_backward() override;
    void do_time_forward(double value) override;
    double do_time_forward() override;
    void do_time_backward(double value) override;
    double do_time_backward() override;
    void do_move_speed_forward(double value) override;
    double do_move_speed_forward() override;
    void do_move_speed_backward(double value) override;
    double do_move_speed_backward() override;
    void do_sampling_rate_forward(double value) override;
    double do_sampling_rate_forward() override;
    void do_sampling_rate_backward(double value) override;
    double do_sampling_rate_backward() override;
    void do_modulation_stop_value_forward(double value) override;
    double do_modulation_stop_value_forward() override;
    void do_modulation_stop_value_backward(double value) override;
    double do_modulation_stop_value_backward() override;
    void do_pause_time_forward(double value) override;
    double do_pause_time_forward() override;
    void do_pause_time_backward(double value) override;
    double do_pause_time_backward() override;
    double do_results_avg_def() override;
    double do_results_std_deviation() override;
    double do_results_std_deviation_percent() override;
    void do_reset() override;
    // Returns once the controller has taken the command, not when the calibration is over.
    void do_start() override;
    void do_stop() override;
    // Callbacks add up and cannot be removed singly.
    void do_connect_stopped(std::function<void()> callback) override;

private:
    // These three helpers fix the target object, so that an operation names only its property or
    // signature.
    template <class Value>
    Value read(const char* property);
    void write(const char* property, const QVariant& value);
    template <class Result>
    Result call(const char* signature);
    // `value` when, taken as unsigned, it is at most `last`; else throws.
    static int checked(const char* operation, int value, unsigned last);

    // Emitted only by the poll events of do_start(). Being a member, it is destroyed after the
    // destructor body has run, which is what lets that body remove the events while the signal is
    // still valid.
    tolvo::sigslot_unorderedslots::signal<void()> stopped_signal_;
};

}  // namespace kelvora::kvoqt::com
