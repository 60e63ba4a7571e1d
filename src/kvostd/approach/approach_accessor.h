#pragma once

// The approach core's road to the approach motor, which the controller
// software drives: the approach parameters, the movements that bring the tip
// to the sample (approach, advance) and away from it (withdraw, retract,
// home), whether the motor moves, the controller's approach status, and a
// callback that reports why an approach, a homing or a withdrawal ended.
//
// Values pass unchanged in the controller's own units. Operations block until
// the controller has answered; while it is not connected getters give 0, 0.0
// or false and the other operations do nothing. The end-of-movement callback
// runs later on another thread (the controller connection's poller), once per
// start.

#include <cstdint>
#include <functional>

namespace kelvora::kvostd::approach {

class approach_accessor {
public:
    enum class stop_event_reason : std::int32_t {
        aborted = 0,
        approach_done = 1,
        home_done = 2,
        withdraw_done = 3,
        no_laser_signal = 4,
        motor_in_maximum_position = 5,
        calibration_failed = 6,
        stage_at_limit = 7,
    };
    using stop_callback = std::function<void(stop_event_reason)>;

    virtual ~approach_accessor() = default;

    void afm_approach_mode(int mode) { do_afm_approach_mode(mode); }
    int afm_approach_mode() { return do_afm_approach_mode(); }
    void afm_motor_source(int source) { do_afm_motor_source(source); }
    int afm_motor_source() { return do_afm_motor_source(); }
    void afm_step_by_step_slope(double slope) { do_afm_step_by_step_slope(slope); }
    double afm_step_by_step_slope() { return do_afm_step_by_step_slope(); }
    void afm_step_by_step_speed(double speed) { do_afm_step_by_step_speed(speed); }
    double afm_step_by_step_speed() { return do_afm_step_by_step_speed(); }
    void approach_max_steps(int steps) { do_approach_max_steps(steps); }
    int approach_max_steps() { return do_approach_max_steps(); }
    void approach_pos(double position) { do_approach_pos(position); }
    double approach_pos() { return do_approach_pos(); }
    void approach_speed(double speed) { do_approach_speed(speed); }
    double approach_speed() { return do_approach_speed(); }
    void auto_reload_settings(bool on) { do_auto_reload_settings(on); }
    bool auto_reload_settings() { return do_auto_reload_settings(); }
    void auto_start_imaging(bool on) { do_auto_start_imaging(on); }
    bool auto_start_imaging() { return do_auto_start_imaging(); }
    bool is_moving() { return do_is_moving(); }
    void show_approach_done_dialog(bool on) { do_show_approach_done_dialog(on); }
    bool show_approach_done_dialog() { return do_show_approach_done_dialog(); }
    void withdraw_steps(int steps) { do_withdraw_steps(steps); }
    int withdraw_steps() { return do_withdraw_steps(); }
    void force_approach_status(int status) { do_force_approach_status(status); }
    void show_window(int flag) { do_show_window(flag); }
    void start_advance() { do_start_advance(); }
    void start_approach(stop_callback done) { do_start_approach(std::move(done)); }
    void start_home(stop_callback done) { do_start_home(std::move(done)); }
    void start_retract() { do_start_retract(); }
    void start_withdraw(stop_callback done) { do_start_withdraw(std::move(done)); }
    int status() { return do_status(); }
    void stop() { do_stop(); }

protected:
    virtual void do_afm_approach_mode(int mode) = 0;
    virtual int do_afm_approach_mode() = 0;
    virtual void do_afm_motor_source(int source) = 0;
    virtual int do_afm_motor_source() = 0;
    virtual void do_afm_step_by_step_slope(double slope) = 0;
    virtual double do_afm_step_by_step_slope() = 0;
    virtual void do_afm_step_by_step_speed(double speed) = 0;
    virtual double do_afm_step_by_step_speed() = 0;
    virtual void do_approach_max_steps(int steps) = 0;
    virtual int do_approach_max_steps() = 0;
    virtual void do_approach_pos(double position) = 0;
    virtual double do_approach_pos() = 0;
    virtual void do_approach_speed(double speed) = 0;
    virtual double do_approach_speed() = 0;
    virtual void do_auto_reload_settings(bool on) = 0;
    virtual bool do_auto_reload_settings() = 0;
    virtual void do_auto_start_imaging(bool on) = 0;
    virtual bool do_auto_start_imaging() = 0;
    virtual bool do_is_moving() = 0;
    virtual void do_show_approach_done_dialog(bool on) = 0;
    virtual bool do_show_approach_done_dialog() = 0;
    virtual void do_withdraw_steps(int steps) = 0;
    virtual int do_withdraw_steps() = 0;
    virtual void do_force_approach_status(int status) = 0;
    virtual void do_show_window(int flag) = 0;
    virtual void do_start_advance() = 0;
    virtual void do_start_approach(stop_callback done) = 0;
    virtual void do_start_home(stop_callback done) = 0;
    virtual void do_start_retract() = 0;
    virtual void do_start_withdraw(stop_callback done) = 0;
    virtual int do_status() = 0;
    virtual void do_stop() = 0;
};

}  // namespace kelvora::kvostd::approach
