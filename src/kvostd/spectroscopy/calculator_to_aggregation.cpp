/*
 * Wraps each public call in the calculator's lock and hands the work to a private virtual step, so
 * derived classes write their steps without locking.
 */
#include "kvostd/spectroscopy/calculator_to_aggregation.h"

namespace kelvora::kvostd::spectroscopy {

const calculator_to_aggregation::result_data& calculator_to_aggregation::push(double value) {
    // Being recursive, the mutex lets a step call public methods of its own calculator without
    // deadlock.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return push_step(value);
}

const calculator_to_aggregation::result_data& calculator_to_aggregation::result() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return result_step();
}

void calculator_to_aggregation::clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    clear_step();
}

void calculator_to_aggregation::set_parameters(const params& p) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    set_parameters_step(p);
}

}  // namespace kelvora::kvostd::spectroscopy
