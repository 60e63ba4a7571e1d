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
        if (mt::now() >= deadline) return controller_idle_wait_result::timed_out;
        if (busy_state) busy_state(state);
        core_sleep(controller_idle_poll);
    }
}

}  // namespace kelvora::kvostd::core
