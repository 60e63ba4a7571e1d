#pragma once

// Records what a set-up workflow of an automated measurement reports on its
// two signals, in order, from any thread.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kvostd/workflow/automated_spectroscopy_setup_workflow_impl.h"

namespace ozu_test {

// "state N" and "meta N", in the order they came.
class automated_spectroscopy_setup_recorder {
public:
    explicit automated_spectroscopy_setup_recorder(kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_impl& flow) {
        using setup = kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow_impl;
        auto s = flow.signals_pi();
        connections_.add(s.on_state_changed.connect(
            [this](setup::state_type v) { add("state " + std::to_string(static_cast<int>(v))); }));
        connections_.add(s.on_meta_state_changed.connect(
            [this](setup::meta_state_type v) { add("meta " + std::to_string(static_cast<int>(v))); }));
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(what));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace ozu_test
