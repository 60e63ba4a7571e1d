/*
 * Keeps a nesting depth and two running totals in one thread_local record, so no lock is needed
 * and one thread's calls never alter another's counts.
 */
#include "platform/automation/apartment.h"

#include "kvostd/util/log.h"

namespace kelvora::platform::automation {

namespace {
thread_local apartment_counts this_thread_apartment;
}

bool co_initialize() {
    auto& counts = this_thread_apartment;
    ++counts.initialisations;
    // Nested entries count too: two calls on a fresh thread return true, then false, and leave
    // depth at 2.
    return ++counts.depth == 1;
}

void co_uninitialize() {
    auto& counts = this_thread_apartment;
    if (counts.depth == 0) {
        kvostd::util::log(kvostd::util::log_level::warning, "automation",
                          "co_uninitialize() without co_initialize() on this thread");
        return;
    }
    --counts.depth;
    ++counts.uninitialisations;
}

bool apartment_initialised() {
    return this_thread_apartment.depth > 0;
}

apartment_counts current_thread_apartment() {
    return this_thread_apartment;
}

}  // namespace kelvora::platform::automation
