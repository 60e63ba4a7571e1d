/*
 * Turns each handle call into one call on the shared property after a null check; stopping and
 * moving share the property's single move.
 */
#include "kvostd/camera/camera_property.h"

#include <utility>

namespace kelvora::kvostd::camera {

camera_property::camera_property(std::shared_ptr<property::property_base> property) : property_(std::move(property)) {}

bool camera_property::available() const {
    return property_ && property_->available();
}

// Const because the shared property changes, not the handle, so a const copy can still drive it.
void camera_property::auto_mode(bool enabled) const {
    if (property_) property_->auto_mode(enabled);
}

void camera_property::value(double value) const {
    if (property_) property_->value(value);
}

double camera_property::value() const {
    // A 0 can also be a value really asked for; operator bool tells the two apart.
    return property_ ? property_->value() : 0.0;
}

void camera_property::stop() const {
    if (property_) property_->move(property::motion::stop);
}

void camera_property::move_in() const {
    if (property_) property_->move(property::motion::in);
}

void camera_property::move_out() const {
    if (property_) property_->move(property::motion::out);
}

tolvo::sigslot_connection camera_property::connect_value_changed(
    property::property_base::value_function function) const {
    // Without a property the function is dropped and never called.
    if (!property_) return {};
    return property_->connect_value_changed(std::move(function));
}

}  // namespace kelvora::kvostd::camera
