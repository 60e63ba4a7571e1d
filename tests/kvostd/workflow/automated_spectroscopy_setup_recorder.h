#pragma once

// Records what a set-up workflow of an automated measurement reports on its
// two signals, in order, from any thread.

#include <string>
#include <utility>
#include <vector>

#include "kvostd/workflow/automated_spectroscopy_setup_workflow_impl.h"
#include "support/recorded_texts.h"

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
    std::vector<std::string> seen() const { return seen_.texts(); }
    std::vector<std::string> take() { return seen_.take(); }

private:
    void add(std::string what) { seen_.add(std::move(what)); }
    recorded_texts seen_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace ozu_test
