#pragma once

// The laser alignment step: while it runs it keeps the laser on and
// publishes the photodetector's readings for the operator who aligns the
// spot. It moves nothing; the alignment is the operator's.
//
// start() takes the machine from idle to running on the caller's thread and
// hands the alignment loop to the worker. Each cycle reads the detector
// (lateral and normal spot position, laser power, each a fraction of full
// scale) and whether the spot reaches it, stores the three values in percent
// and the flag, emits `updated`, then sleeps 100 ms. abort() only clears the
// loop's flag: the loop finishes its cycle and returns the machine to idle
// itself. The laser stays on afterwards, and the values keep their last
// readings.
//
// Every signal comes from the worker "laser_align_workflow_impl_ato";
// listeners hand their work to their own thread. A failure inside the loop
// is logged ("Exception: " under "laser_align_workflow_impl") and ends the
// run like an abort, so the workflow never stays running without a loop.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_unit.h"
#include "kvostd/util/sci_property_element_value.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class cantilever_core;
class scan_head_core;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {

namespace laser_align_workflow_common {

enum class state : std::int32_t { idle = 0, running = 1 };

using percent_property =
    util::sci_property_base<util::sci_property_element_value<double>, util::sci_property_element_unit<std::string>>;

// The live readout; views read it from any thread.
struct properties {
    percent_property lateral_deflection_{0.0, std::string("%")};
    percent_property normal_deflection_{0.0, std::string("%")};
    // The laser power that reaches the detector.
    percent_property detector_signal_{0.0, std::string("%")};
    // Written by the worker once per cycle, read by views on their threads.
    std::atomic<bool> laser_on_detector_{false};
};

}  // namespace laser_align_workflow_common

class laser_align_workflow_impl;

class laser_align_workflow final : public app_framework::workflow_module_base<laser_align_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        // Once per cycle, after all four values are refreshed.
        signal_ref<void()> updated;
        signal_ref<void(laser_align_workflow_common::state)> state_changed;
    };

    // Only the scan-head core is used; it must outlive the workflow. Reads
    // nothing from the instrument.
    laser_align_workflow(core::scan_head_core& scan_head, core::cantilever_core& cantilever);
    // Silences `updated`, logs, aborts, and waits for the loop to finish its
    // cycle.
    ~laser_align_workflow() override;

    // While running, keeps the loop going: also after an abort() whose loop
    // has not ended yet, which then starts again once it has.
    void start();
    // Sends no event: a running loop sees the cleared flag at its next check.
    void abort();
    bool running() const;
    laser_align_workflow_common::properties& properties();
    signals& signals_pi();

private:
    std::unique_ptr<laser_align_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
