/*
 * Turns move commands into calls on a focus motor that is shared and held weakly, and answers the
 * value and automatic-mode queries with fixed zeros and false. Both move and idle first call
 * motor(), which locks the weak pointer and gives null once the motor is gone, so each of them
 * handles null itself.
 */
#include "kvostd/camera/property/focus_vexa_vizo_head.h"

#include <string>
#include <utility>

#include "kvostd/util/log.h"

namespace kelvora::kvostd::camera::property {

focus_vexa_vizo_head::focus_vexa_vizo_head(std::weak_ptr<focus_vexa_vizo_head_impl> motor, std::int32_t motor_index)
    : property_base("focus"), motor_(std::move(motor)), motor_index_(motor_index) {}

std::shared_ptr<focus_vexa_vizo_head_impl> focus_vexa_vizo_head::motor() {
    auto motor = motor_.lock();
    // exchange returns the old flag, so when several threads find the motor gone at once, one logs
    // and the others pass silently.
    if (!motor && !gone_logged_.exchange(true))
        util::log(util::log_level::warning, "focus_vexa_vizo_head",
                  "the head module's focus motor is gone: focus " + std::to_string(motor_index_) + " does nothing");
    return motor;
}

bool focus_vexa_vizo_head::available() {
    return true;
}

bool focus_vexa_vizo_head::auto_available() {
    return false;
}

void focus_vexa_vizo_head::set_auto(bool) {}

bool focus_vexa_vizo_head::auto_enabled() {
    return false;
}

bool focus_vexa_vizo_head::auto_mode_available() {
    return false;
}

bool focus_vexa_vizo_head::auto_mode() {
    return false;
}

bool focus_vexa_vizo_head::one_push_available() {
    return false;
}

void focus_vexa_vizo_head::do_value(double) {}

double focus_vexa_vizo_head::device_value() {
    return 0.0;
}

double focus_vexa_vizo_head::default_value() {
    return 0.0;
}

double focus_vexa_vizo_head::min_value() {
    return 0.0;
}

double focus_vexa_vizo_head::max_value() {
    return 0.0;
}

double focus_vexa_vizo_head::step() {
    return 0.0;
}

bool focus_vexa_vizo_head::has_value() {
    return false;
}

bool focus_vexa_vizo_head::idle() {
    // The local shared_ptr keeps the motor alive until is_moving has returned, even if its owner
    // drops it meanwhile.
    const auto motor = this->motor();
    return !motor || !motor->is_moving(motor_index_);
}

void focus_vexa_vizo_head::auto_mode(bool) {}

void focus_vexa_vizo_head::one_push() {}

void focus_vexa_vizo_head::move(motion direction) {
    const auto motor = this->motor();
    if (!motor) return;
    switch (direction) {
        case motion::stop:
            motor->stop();
            break;
        case motion::in:
            motor->focus_in(motor_index_);
            break;
        case motion::out:
            motor->focus_out(motor_index_);
            break;
        // A value outside the enum, possible through a cast, sends nothing, so a running drive
        // keeps going.
        default:
            break;
    }
}

}  // namespace kelvora::kvostd::camera::property
