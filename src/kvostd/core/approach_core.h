#pragma once

// The approach core moves the tip to and from the sample with the
// controller's approach motor: approach, withdraw, home, advance, retract
// and abort. Requests run on the caller's thread; a request while a motion
// runs is dropped. The parameter block is written before every motion.
//
// state_changed carries busy (on the requesting thread) and idle (on the
// thread that saw the controller idle). approach_done, home_done and
// withdraw_done carry the controller's reason, on the controller client's
// status-poll thread, after the core and the controller are idle again.
// An approach that never completes (for instance while the client is not
// connected) keeps the core busy until abort(). abort() returns once the
// controller is idle, not connected, or has stayed busy for the bound of
// the controller idle wait.

#include <memory>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/core/approach_core_common.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {

class com_core;
class approach_core_impl;

class approach_core final : public app_framework::core_module_base<approach_core> {
public:
    using done_signal_ref = tolvo::sigslot_unorderedslots::signal_ref<approach_core_common::done_signature>;
    using state_signal_ref = tolvo::sigslot_unorderedslots::signal_ref<approach_core_common::state_signature>;

    struct signals {
        done_signal_ref approach_done;
        done_signal_ref home_done;
        state_signal_ref state_changed;
        done_signal_ref withdraw_done;
    };

    // Talks to the controller not at all; the COM core must outlive this core.
    explicit approach_core(com_core& com);
    // Stops a motion still running and waits for the controller as abort() does.
    ~approach_core() override;

    void approach();
    void advance();
    void retract();
    void home();
    void withdraw();
    void abort();

    // Keeps the block and writes it at once, whatever the core is doing.
    void parameters(const approach_parameters& block);
    approach_parameters parameters() const;
    // Reads the block from the controller; zeros and false while not connected.
    void update_parameters();

    approach_core_common::state state() const;
    signals signals_pi();

private:
    std::shared_ptr<approach_core_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::core
