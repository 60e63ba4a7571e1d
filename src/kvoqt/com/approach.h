#pragma once

// The approach accessor on the controller's "Approach" object. Every
// operation is one access by the accessor call pattern. The three starts
// reject an empty callback before touching the controller, call the
// controller's start method and then, connected or not, register one poll
// event: once the motor is seen standing still, the controller's status is
// read and mapped, by the operation that registered the event, to the reason
// the callback receives (3 approach done after an approach, 6 homing done
// after a homing, 0 withdrawal done after a withdrawal, 9 no laser signal,
// 10 motor in its maximum position, 11 calibration failed, anything else
// aborted).

#include "kvoqt/com/accessor_helper.h"
#include "kvostd/approach/approach_accessor.h"

namespace kelvora::kvoqt::com {

class approach : public kvostd::approach::approach_accessor, public accessor_helper {
public:
    explicit approach(com_client_qt* client);
    // Removes the pending end-of-movement events first.
    ~approach() override;

    enum class movement { approach, home, withdraw };
    static stop_event_reason reason_for(movement started, int status);

protected:
    void do_afm_approach_mode(int mode) override;
    int do_afm_approach_mode() override;
    void do_afm_motor_source(int source) override;
    int do_afm_motor_source() override;
    void do_afm_step_by_step_slope(double slope) override;
    double do_afm_step_by_step_slope() override;
    void do_afm_step_by_step_speed(double speed) override;
    double do_afm_step_by_step_speed() override;
    void do_approach_max_steps(int steps) override;
    int do_approach_max_steps() override;
    void do_approach_pos(double position) override;
    double do_approach_pos() override;
    void do_approach_speed(double speed) override;
    double do_approach_speed() override;
    void do_auto_reload_settings(bool on) override;
    bool do_auto_reload_settings() override;
    void do_auto_start_imaging(bool on) override;
    bool do_auto_start_imaging() override;
    bool do_is_moving() override;
    void do_show_approach_done_dialog(bool on) override;
    bool do_show_approach_done_dialog() override;
    void do_withdraw_steps(int steps) override;
    int do_withdraw_steps() override;
    void do_force_approach_status(int status) override;
    void do_show_window(int flag) override;
    void do_start_advance() override;
    void do_start_approach(stop_callback done) override;
    void do_start_home(stop_callback done) override;
    void do_start_retract() override;
    void do_start_withdraw(stop_callback done) override;
    int do_status() override;
    void do_stop() override;

private:
    template <class Value>
    Value read(const char* property);
    void write(const char* property, const QVariant& value);
    // A method without arguments or result.
    void call(const char* signature);
    void start(const char* signature, movement started, stop_callback done);
};

}  // namespace kelvora::kvoqt::com
