#include "kvostd/core/controller_idle_wait.h"

#include "kvostd/core/core_timing.h"
#include "kvostd/mt/time_source.h"

namespace kelvora::kvostd::core {

controller_idle_wait_result wait_for_controller_idle(controller::controller_accessor& controller,
                                                     const std::function<bool()>& connected,
                                                     const std::function<void(int)>& busy_state) {
    const auto deadline = mt::now() + controller_idle_bound;
    for (;;) {
        if (!connected()) return controller_idle_wait_result::not_connected;
        const int state = controller.system_state();
        if (state == controller_idle_state) return controller_idle_wait_result::idle;
        // Reported before the bound is checked: other threads can move a
        // shared time on past the bound before the first read, and the
        // timeout must still name the state it saw.
        if (busy_state) busy_state(state);
        if (mt::now() >= deadline) return controller_idle_wait_result::timed_out;
        core_sleep(controller_idle_poll);
    }
}

}  // namespace kelvora::kvostd::core
