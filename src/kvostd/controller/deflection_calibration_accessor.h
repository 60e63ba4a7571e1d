/*
 * Forwards calls for a deflection-sensitivity calibration from a public, non-virtual interface to
 * protected pure virtual hooks that a derived class implements. Setter and getter share one name
 * and are told apart by their argument, so a call with a value writes and an empty call reads. A
 * run goes from the parameter setters through start() to the connected callback, after which the
 * results can be read. No parameter or result is stored here, so each read goes through its hook
 * again.
 */
#pragma once

// The deflection-sensitivity calibration workflow's road to the controller's
// deflection calibration: the force-distance curve parameters, the state
// (0 when no calibration runs), start, stop and reset, the three results,
// and a callback once a started calibration has come to rest.
//
// Operations block until the controller has answered; while it is not
// connected getters give 0, 0.0 or false and the other operations do
// nothing. The enumeration getters throw std::runtime_error for a value the
// controller reports outside the enumeration. Counts keep their low 32 bits
// on the way out. The stopped callbacks run on the controller connection's
// poller thread, once per start, and stay connected for the accessor's life.

#include <cstdint>
#include <functional>
#include <utility>

namespace kelvora::kvostd::controller {

// Callers use the public functions and implementations override only the do_ hooks. Because the
// public functions are not virtual, a check or trace added to one of them applies to every
// implementation. A new operation needs both halves, and each derived class must then implement
// the new hook before it can be instantiated.
class deflection_calibration_accessor {
public:
    // In this and the next two enumerations the enumerator with value 0 is also what a getter
    // gives while not connected, so reading it does not prove that the controller holds that
    // setting.
    enum class curve_directions : std::int32_t { forwards = 0, backwards = 1 };
    enum class modulation_mode : std::int32_t { mode_0 = 0, mode_1 = 1 };
    enum class modulation_outputs : std::int32_t { output_0 = 0, output_1 = 1, output_2 = 2, output_3 = 3 };
    // Only the first value is written out; the rest count up from it, so state_9 is 9. An
    // enumerator inserted in the middle would renumber those after it and change how reported
    // numbers are read. A reported 10 lies outside and makes state() throw.
    enum class calibration_state : std::int32_t {
        state_0 = 0,
        state_1,
        state_2,
        state_3,
        state_4,
        state_5,
        state_6,
        state_7,
        state_8,
        state_9,
    };

    // Virtual so that deleting an implementation through a pointer to this class runs the
    // implementation's own destructor.
    virtual ~deflection_calibration_accessor() = default;

    // A false from this check or the next can also mean that the controller is not connected.
    bool check_for_static_deflection_mode() { return do_check_for_static_deflection_mode(); }
    bool check_for_advanced_mode() { return do_check_for_advanced_mode(); }
    // Gives state_0 both when no calibration runs and while not connected, so a loop that waits
    // for state_0 also ends when the connection is lost.
    calibration_state state() { return do_state(); }
    void modulation_output(modulation_outputs value) { do_modulation_output(value); }
    modulation_outputs modulation_output() { return do_modulation_output(); }
    void curve_direction(curve_directions value) { do_curve_direction(value); }
    curve_directions curve_direction() { return do_curve_direction(); }
    void forward_modulation_mode(modulation_mode value) { do_forward_modulation_mode(value); }
    modulation_mode forward_modulation_mode() { return do_forward_modulation_mode(); }
    void backward_modulation_mode(modulation_mode value) { do_backward_modulation_mode(value); }
    modulation_mode backward_modulation_mode() { return do_backward_modulation_mode(); }
    // The 64-bit count passes through here unchecked and is cut to 32 bits further on: 4294967297
    // (2^32 + 1) arrives as 1, and 4294967296 as 0. Callers must keep counts below 2^32.
    void number_of_curves(std::uint64_t count) { do_number_of_curves(count); }
    std::uint64_t number_of_curves() { return do_number_of_curves(); }
    void number_of_curves_used(std::uint64_t count) { do_number_of_curves_used(count); }
    std::uint64_t number_of_curves_used() { return do_number_of_curves_used(); }
    // Takes a whole number, so a floating-point argument loses its fraction on conversion: 12.5
    // becomes 12. No upper limit is applied here.
    void percent_of_curve_used(std::uint64_t count) { do_percent_of_curve_used(count); }
    std::uint64_t percent_of_curve_used() { return do_percent_of_curve_used(); }
    void data_points_forward(std::uint64_t count) { do_data_points_forward(count); }
    std::uint64_t data_points_forward() { return do_data_points_forward(); }
    void data_points_backward(std::uint64_t count) { do_data_points_backward(count); }
    std::uint64_t data_points_backward() { return do_data_points_backward(); }
    // The leading do_ belongs to the setting's name, here and in the next two settings, and does
    // not mark a hook. Their hooks therefore carry the prefix twice, which keeps them distinct
    // from these public functions.
    void do_approach(bool on) { do_do_approach(on); }
    bool do_approach() { return do_do_approach(); }
    void do_relative_to_current_values(bool on) { do_do_relative_to_current_values(on); }
    bool do_relative_to_current_values() { return do_do_relative_to_current_values(); }
    void do_comp_dc(bool on) { do_do_comp_dc(on); }
    bool do_comp_dc() { return do_do_comp_dc(); }
    void start_offset(double value) { do_start_offset(value); }
    double start_offset() { return do_start_offset(); }
    // Range, time and move speed are forwarded as separate values for each direction. Nothing here
    // derives one from another or copies a forward value to its backward partner.
    void range_forward(double value) { do_range_forward(value); }
    double range_forward() { return do_range_forward(); }
    void range_backward(double value) { do_range_backward(value); }
    double range_backward() { return do_range_backward(); }
    void time_forward(double value) { do_time_forward(value); }
    double time_forward() { return do_time_forward(); }
    void time_backward(double value) { do_time_backward(value); }
    double time_backward() { return do_time_backward(); }
    void move_speed_forward(double value) { do_move_speed_forward(value); }
    double move_speed_forward() { return do_move_speed_forward(); }
    void move_speed_backward(double value) { do_move_speed_backward(value); }
    double move_speed_backward() { return do_move_speed_backward(); }
    void sampling_rate_forward(double value) { do_sampling_rate_forward(value); }
    double sampling_rate_forward() { return do_sampling_rate_forward(); }
    void sampling_rate_backward(double value) { do_sampling_rate_backward(value); }
    double sampling_rate_backward() { return do_sampling_rate_backward(); }
    void modulation_stop_value_forward(double value) { do_modulation_stop_value_forward(value); }
    double modulation_stop_value_forward() { return do_modulation_stop_value_forward(); }
    void modulation_stop_value_backward(double value) { do_modulation_stop_value_backward(value); }
    double modulation_stop_value_backward() { return do_modulation_stop_value_backward(); }
    void pause_time_forward(double value) { do_pause_time_forward(value); }
    double pause_time_forward() { return do_pause_time_forward(); }
    void pause_time_backward(double value) { do_pause_time_backward(value); }
    double pause_time_backward() { return do_pause_time_backward(); }
    // The three results are separate reads, not one snapshot. A 0.0 may be a real result or the
    // answer while not connected, so the value alone does not tell which.
    double results_avg_def() { return do_results_avg_def(); }
    double results_std_deviation() { return do_results_std_deviation(); }
    double results_std_deviation_percent() { return do_results_std_deviation_percent(); }
    void reset() { do_reset(); }
    // Takes no parameters: the settings have to be made through the setters beforehand.
    void start() { do_start(); }
    void stop() { do_stop(); }
    // Taken by value and moved on, so a temporary callback is not copied here. There is no way to
    // disconnect, so whatever the callback captures must stay valid as long as the accessor and be
    // usable from the poller thread. It receives no arguments; the receiver reads state() or the
    // results itself.
    void connect_stopped(std::function<void()> callback) { do_connect_stopped(std::move(callback)); }

protected:
    // A getter and its setter are overloads of one hook name, so an implementation has to override
    // both signatures.
    virtual bool do_check_for_static_deflection_mode() = 0;
    virtual bool do_check_for_advanced_mode() = 0;
    virtual calibration_state do_state() = 0;
    virtual void do_modulation_output(modulation_outputs value) = 0;
    virtual modulation_outputs do_modulation_output() = 0;
    virtual void do_curve_direction(curve_directions value) = 0;
    virtual curve_directions do_curve_direction() = 0;
    virtual void do_forward_modulation_mode(modulation_mode value) = 0;
    virtual modulation_mode do_forward_modulation_mode() = 0;
    virtual void do_backward_modulation_mode(modulation_mode value) = 0;
    virtual modulation_mode do_backward_modulation_mode() = 0;
    virtual void do_number_of_curves(std::uint64_t count) = 0;
    virtual std::uint64_t do_number_of_curves() = 0;
    virtual void do_number_of_curves_used(std::uint64_t count) = 0;
    virtual std::uint64_t do_number_of_curves_used() = 0;
    virtual void do_percent_of_curve_used(std::uint64_t count) = 0;
    virtual std::uint64_t do_percent_of_curve_used() = 0;
    virtual void do_data_points_forward(std::uint64_t count) = 0;
    virtual std::uint64_t do_data_points_forward() = 0;
    virtual void do_data_points_backward(std::uint64_t count) = 0;
    virtual std::uint64_t do_data_points_backward() = 0;
    virtual void do_do_approach(bool on) = 0;
    virtual bool do_do_approach() = 0;
    virtual void do_do_relative_to_current_values(bool on) = 0;
    virtual bool do_do_relative_to_current_values() = 0;
    virtual void do_do_comp_dc(bool on) = 0;
    virtual bool do_do_comp_dc() = 0;
    virtual void do_start_offset(double value) = 0;
    virtual double do_start_offset() = 0;
    virtual void do_range_forward(double value) = 0;
    virtual double do_range_forward() = 0;
    virtual void do_range_backward(double value) = 0;
    virtual double do_range_backward() = 0;
    virtual void do_time_forward(double value) = 0;
    virtual double do_time_forward() = 0;
    virtual void do_time_backward(double value) = 0;
    virtual double do_time_backward() = 0;
    virtual void do_move_speed_forward(double value) = 0;
    virtual double do_move_speed_forward() = 0;
    virtual void do_move_speed_backward(double value) = 0;
    virtual double do_move_speed_backward() = 0;
    virtual void do_sampling_rate_forward(double value) = 0;
    virtual double do_sampling_rate_forward() = 0;
    virtual void do_sampling_rate_backward(double value) = 0;
    virtual double do_sampling_rate_backward() = 0;
    virtual void do_modulation_stop_value_forward(double value) = 0;
    virtual double do_modulation_stop_value_forward() = 0;
    virtual void do_modulation_stop_value_backward(double value) = 0;
    virtual double do_modulation_stop_value_backward() = 0;
    virtual void do_pause_time_forward(double value) = 0;
    virtual double do_pause_time_forward() = 0;
    virtual void do_pause_time_backward(double value) = 0;
    virtual double do_pause_time_backward() = 0;
    virtual double do_results_avg_def() = 0;
    virtual double do_results_std_deviation() = 0;
    virtual double do_results_std_deviation_percent() = 0;
    virtual void do_reset() = 0;
    virtual void do_start() = 0;
    virtual void do_stop() = 0;
    virtual void do_connect_stopped(std::function<void()> callback) = 0;
};

}  // namespace kelvora::kvostd::controller
