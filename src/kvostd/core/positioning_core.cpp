/*
 * Forwards the public positioning calls to the implementation object, which holds the moves, the
 * state and the z clearance. It adds no checks or locking of its own, so arguments and exceptions
 * pass through as they are.
 */
#include "kvostd/core/positioning_core.h"

#include "kvostd/core/positioning_core_impl.h"

namespace kelvora::kvostd::core {

positioning_core::positioning_core(stage_core& stage, imaging_core& imaging, scan_head_core& scan_head)
    : core_module_base("positioning_core"), impl_(std::make_unique<positioning_core_impl>(stage, imaging, scan_head)) {}

// Has to be in this file, since deleting the implementation needs its complete type.
positioning_core::~positioning_core() = default;

double positioning_core::clamp_range(double value, positioning_core_common::dim d,
                                     positioning_core_common::actuator_type actuator) {
    return impl_->clamp_range(value, d, actuator);
}
void positioning_core::move(const point& target) {
    // The 1 is the number of stage trials; move_ranged_center lets its caller choose it.
    impl_->move_retry(target, 1);
}
void positioning_core::move_ranged_center(const point& lower_left, const point& upper_right, int retries) {
    impl_->move_ranged_center(lower_left, upper_right, retries);
}
void positioning_core::cancel() {
    impl_->cancel();
}
positioning_core::state_signal& positioning_core::signals_pi() {
    return impl_->signals_pi();
}
positioning_core_common::state positioning_core::state() const {
    return impl_->state();
}
void positioning_core::z_clearance(double value) {
    impl_->z_clearance(value);
}
double positioning_core::z_clearance() const {
    return impl_->z_clearance();
}

}  // namespace kelvora::kvostd::core
