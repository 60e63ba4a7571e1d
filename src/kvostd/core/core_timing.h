#pragma once

// The one sleep of the instrument cores. Every wait of a core (its polls of
// the controller, settle times, capture cycles) sleeps here, on the
// program's time source, so that a test that installs a scaled or instant
// source shortens all of them at once. The callers keep their durations in
// their own code; a bound on a wait is measured on the same source
// (kvostd::mt::now()), never on the steady clock.

#include <chrono>

#include "kvostd/mt/time_source.h"

namespace kelvora::kvostd::core {

inline void core_sleep(std::chrono::milliseconds duration) {
    mt::sleep_for(duration);
}

}  // namespace kelvora::kvostd::core
