#pragma once

// The automated workflow's run as the top-level workflow's tests play it:
// quiet bodies, so nothing moves on the instrument, and the workflow's
// state reported by hand, which the set-up and top-level workflows follow.
// A played start leaves the set-up in its running state until the played
// end.

#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "kvostd/workflow/automated_spec_workflow_sm.h"
#include "view/session_fixture.h"

namespace ozu_test {

inline void play_automated_run(session_fixture& f, bool start) {
    namespace wf = kelvora::kvostd::workflow;
    auto& impl = (f.automated().*(&automated_spec_probe::impl))();
    if (start) {
        bind_quiet_bodies(impl.machine());
        impl.process(wf::automated_spec_workflow_sm::start_e{});
    } else {
        impl.process(wf::automated_spec_workflow_sm::abort_e{});
        impl.process(wf::automated_spec_workflow_sm::cleanup_done_e{});
    }
    f.automated().signals_pi().on_state_changed.emit(f.automated().state());
}

}  // namespace ozu_test
