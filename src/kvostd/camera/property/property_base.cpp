#include "kvostd/camera/property/property_base.h"

#include <utility>

namespace kelvora::kvostd::camera::property {

property_base::property_base(std::string name) : name_(std::move(name)) {}

property_base::~property_base() = default;

void property_base::value(double value) {
    do_value(value);
    value_.store(value);
    // Slots get this call's value even when another thread stores a newer
    // one meanwhile; that thread emits its own.
    const double stored = value;
    value_changed_.emit(stored);
}

tolvo::sigslot_connection property_base::connect_value_changed(value_function function) {
    return value_changed_.connect(std::move(function));
}

}  // namespace kelvora::kvostd::camera::property
