#pragma once

// automated_spectroscopy_setup_workflow: the module through which the
// spectroscopy wizard and the top-level workflow step through the set-up of
// an automated measurement (measurement definition, stage move, picture,
// spectroscopy set-up, running) and read and set its meta state. The steps
// themselves live in the implementation (automated_spectroscopy_setup_workflow_impl.h).
//
// Every operation runs at once on the caller's thread; each step operation
// logs its signature at info under "automated_spectroscopy_setup_workflow"
// before it acts, so the log shows which request led to a step change.
//
// Destruction aborts the set-up first (back to the measurement definition)
// and then drops the implementation, which disconnects from both workflows
// it follows. The module must therefore go before the automated workflow
// and the correlation's signal; the automated workflow may still emit
// afterwards, it reaches nothing of this one.

#include <memory>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow_common.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow_impl.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::workflow {

class automated_spec_workflow;

class automated_spectroscopy_setup_workflow final
    : public app_framework::workflow_module_base<automated_spectroscopy_setup_workflow> {
public:
    using state_type = automated_spectroscopy_setup_workflow_common::state;
    using meta_state_type = automated_spectroscopy_setup_workflow_common::meta_state;
    // on_state_changed first, on_meta_state_changed second.
    using signals = automated_spectroscopy_setup_workflow_impl::signal_refs;

    // correlation_done is the lens-to-stage correlation's done signal; it and
    // the automated workflow must outlive the module.
    automated_spectroscopy_setup_workflow(automated_spec_workflow& automated_spec,
                                          tolvo::sigslot_unorderedslots::signal<void()>& correlation_done);
    ~automated_spectroscopy_setup_workflow() override;

    // Back to the measurement definition; nothing there or while running.
    void abort();
    void back();
    void next();
    void goto_measurement_definition();
    void goto_stage_move();
    void goto_take_image();
    void goto_setup_spectroscopy();

    state_type state() const;
    // False exactly while the spectroscopy runs.
    bool is_setting_up() const;
    // Without a lock, from any thread.
    meta_state_type meta_state() const;
    // Stores and reports the value, even an unchanged one.
    void meta_state(meta_state_type value);

    automated_spec_workflow& automated_spec() const;
    signals signals_pi() const { return signals_; }

private:
    std::unique_ptr<automated_spectroscopy_setup_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
