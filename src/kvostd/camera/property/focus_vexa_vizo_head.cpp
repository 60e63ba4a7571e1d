#include "kvostd/camera/property/focus_vexa_vizo_head.h"

namespace kelvora::kvostd::camera::property {

focus_vexa_vizo_head::focus_vexa_vizo_head(focus_vexa_vizo_head_impl* motor, std::int32_t motor_index)
    : property_base("focus"), motor_(motor), motor_index_(motor_index) {}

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
    return !motor_->is_moving(motor_index_);
}

void focus_vexa_vizo_head::auto_mode(bool) {}

void focus_vexa_vizo_head::one_push() {}

void focus_vexa_vizo_head::move(motion direction) {
    switch (direction) {
        case motion::stop:
            motor_->stop();
            break;
        case motion::in:
            motor_->focus_in(motor_index_);
            break;
        case motion::out:
            motor_->focus_out(motor_index_);
            break;
        default:
            break;
    }
}

}  // namespace kelvora::kvostd::camera::property
