/*
 * Drives the controller's approach motor and reports how a movement ended. Settings are read and
 * written through read() and write(), and plain commands go through call(). The three starts that
 * take a callback go through start(), which sends the command and then leaves a poll event behind.
 * That event waits on the poller thread until the motor stands still, and passes the status
 * through reason_for() to the callback.
 */
#include "kvoqt/com/approach.h"

#include <stdexcept>
#include <utility>

namespace kelvora::kvoqt::com {

approach::approach(com_client_qt* client) : accessor_helper(client) {}

approach::~approach() {
    // The poll events capture `this`. Removing them here also waits for one that is running on the
    // poller thread, so its function is finished before the object goes, unless the destructor is
    // itself called from within that function.
    remove_poll_events();
}

// Codes 3, 6 and 0 mean success only for the movement that was started. Status 3 after
// StartApproach() gives approach_done, but the same 3 after StartHome() gives aborted. Codes 9 to
// 11 give the same reason whatever was started.
approach::stop_event_reason approach::reason_for(movement started, int status) {
    switch (status) {
        case 3:
            return started == movement::approach ? stop_event_reason::approach_done : stop_event_reason::aborted;
        case 6:
            return started == movement::home ? stop_event_reason::home_done : stop_event_reason::aborted;
        case 0:
            return started == movement::withdraw ? stop_event_reason::withdraw_done : stop_event_reason::aborted;
        case 9:
            return stop_event_reason::no_laser_signal;
        case 10:
            return stop_event_reason::motor_in_maximum_position;
        case 11:
            return stop_event_reason::calibration_failed;
        default:
            return stop_event_reason::aborted;
    }
}

template <class Value>
Value approach::read(const char* property) {
    // The template can be defined in this source file because it is private and used only by the
    // members below.
    return read_from<Value>(&com_client_qt::approach, property);
}

void approach::write(const char* property, const QVariant& value) {
    write_to(&com_client_qt::approach, property, value);
}

void approach::call(const char* signature) {
    call_on<void>(&com_client_qt::approach, signature);
}

// The callback runs on the poller thread, at most once. It is dropped uncalled if the accessor is
// destroyed before the motor is seen standing still.
void approach::start(const char* signature, movement started, stop_callback done) {
    // An empty callback would fail only later, on the poller thread.
    if (!done) throw std::invalid_argument("approach: the end-of-movement callback is empty");
    // The command goes out before the event is registered. The other way round, the poller could
    // see the motor still at rest from before the start and report an end at once. If the call
    // throws, no event is left behind.
    call(signature);
    // The status is read in an access of its own, after the one that saw the motor at rest.
    add_poll_event([this] { return !is_moving(); },
                   [this, started, done = std::move(done)] { done(reason_for(started, status())); });
}

void approach::do_afm_approach_mode(int mode) {
    // An int in the QVariant matches the property's declared type. The setters below likewise wrap
    // exactly the int, double or bool that their property declares.
    write("AFMApproachMode", QVariant(mode));
}
int approach::do_afm_approach_mode() {
    return read<int>("AFMApproachMode");
}
void approach::do_afm_motor_source(int source) {
    write("AFMMotorSource", QVariant(source));
}
int approach::do_afm_motor_source() {
    return read<int>("AFMMotorSource");
}
void approach::do_afm_step_by_step_slope(double slope) {
    write("AFMStepByStepSlope", QVariant(slope));
}
double approach::do_afm_step_by_step_slope() {
    return read<double>("AFMStepByStepSlope");
}
void approach::do_afm_step_by_step_speed(double speed) {
    write("AFMStepByStepSpeed", QVariant(speed));
}
double approach::do_afm_step_by_step_speed() {
    return read<double>("AFMStepByStepSpeed");
}
void approach::do_approach_max_steps(int steps) {
    write("ApproachMaxSteps", QVariant(steps));
}
int approach::do_approach_max_steps() {
    return read<int>("ApproachMaxSteps");
}
void approach::do_approach_pos(double position) {
    write("ApproachPos", QVariant(position));
}
double approach::do_approach_pos() {
    return read<double>("ApproachPos");
}
void approach::do_approach_speed(double speed) {
    write("ApproachSpeed", QVariant(speed));
}
double approach::do_approach_speed() {
    return read<double>("ApproachSpeed");
}
void approach::do_auto_reload_settings(bool on) {
    write("AutoReloadSettings", QVariant(on));
}
bool approach::do_auto_reload_settings() {
    return read<bool>("AutoReloadSettings");
}
void approach::do_auto_start_imaging(bool on) {
    write("AutoStartImaging", QVariant(on));
}
bool approach::do_auto_start_imaging() {
    return read<bool>("AutoStartImaging");
}
bool approach::do_is_moving() {
    return read<bool>("IsMoving");
}
void approach::do_show_approach_done_dialog(bool on) {
    write("ShowApproachDoneDialog", QVariant(on));
}
bool approach::do_show_approach_done_dialog() {
    return read<bool>("ShowApproachDoneDialog");
}
void approach::do_withdraw_steps(int steps) {
    write("WithdrawSteps", QVariant(steps));
}
int approach::do_withdraw_steps() {
    return read<int>("WithdrawSteps");
}

void approach::do_force_approach_status(int status) {
    // call() passes no arguments, so the methods with a parameter build their own access.
    com_access<void>([status](com_client_qt& c) { invoke<void>(*c.approach(), "ForceApproachStatus(int)", status); });
}

void approach::do_show_window(int flag) {
    com_access<void>([flag](com_client_qt& c) { invoke<void>(*c.approach(), "ShowWindow(int)", flag); });
}

void approach::do_start_advance() {
    // No poll event is registered here or in do_start_retract(), so nothing announces the end of
    // these movements. A caller has to ask whether the motor is moving.
    call("StartAdvance()");
}
void approach::do_start_approach(stop_callback done) {
    start("StartApproach()", movement::approach, std::move(done));
}
void approach::do_start_home(stop_callback done) {
    start("StartHome()", movement::home, std::move(done));
}
void approach::do_start_retract() {
    call("StartRetract()");
}
void approach::do_start_withdraw(stop_callback done) {
    start("StartWithdraw()", movement::withdraw, std::move(done));
}

int approach::do_status() {
    return com_access<int>([](com_client_qt& c) { return invoke<int>(*c.approach(), "Status()"); });
}

void approach::do_stop() {
    // A pending end-of-movement event stays registered. It fires at a later poll that finds the
    // motor at rest, and so the callback of a stopped movement still comes.
    call("Stop()");
}

}  // namespace kelvora::kvoqt::com
