#pragma once

// Holds the deflection sensitivity workflow's worker in its report that a
// run has begun until opened (or destroyed), so that what a view shows of a
// running calibration stays for the test to look at. Reports on the thread
// that made the gate are let through. Make it after the views: their slots,
// connected earlier, have handed on the report by the time the gate holds.

#include <future>
#include <thread>

#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "tolvo/sigslot_connection.h"

namespace ozu_test {

class deflection_run_gate {
public:
    explicit deflection_run_gate(kelvora::kvostd::workflow::deflection_sensitivity_workflow& workflow)
        : opened_(open_.get_future().share()) {
        using kelvora::kvostd::workflow::deflection_sensitivity_workflow_common::state;
        connection_ = workflow.signals_pi().on_state_changed.connect(
            [opened = opened_, gui = std::this_thread::get_id()](state s) {
                if (s == state::running && std::this_thread::get_id() != gui) opened.wait();
            });
    }
    ~deflection_run_gate() { open(); }
    deflection_run_gate(const deflection_run_gate&) = delete;
    deflection_run_gate& operator=(const deflection_run_gate&) = delete;

    void open() {
        if (is_open_) return;
        is_open_ = true;
        open_.set_value();
    }

private:
    std::promise<void> open_;
    std::shared_future<void> opened_;
    bool is_open_ = false;
    tolvo::sigslot_connection connection_;
};

}  // namespace ozu_test
