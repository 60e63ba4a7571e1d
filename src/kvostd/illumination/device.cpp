/*
 * Forwards reads and writes to the accessor and keeps no value; the pointer must be valid at each
 * call.
 */
#include "kvostd/illumination/device.h"

namespace kelvora::kvostd::illumination {

device::device(illumination_accessor* accessor) : accessor_(accessor) {}

device::~device() = default;

void device::illumination(int value) {
    accessor_->illumination(value);
}

int device::illumination() {
    return accessor_->illumination();
}

}  // namespace kelvora::kvostd::illumination
