#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "kvostd/util/run_in_ui_thread.h"

namespace kelvora::kvoqt::plot {

// Runs `task` on the GUI thread unless the plot that handed it over is gone by
// then: `alive` watches a token the plot owns and drops in its destructor.
inline void run_if_alive(const std::weak_ptr<int>& alive, std::function<void()> task) {
    kvostd::util::run_in_ui_thread([alive, task = std::move(task)] {
        if (alive.expired()) return;
        task();
    });
}

}  // namespace kelvora::kvoqt::plot
