#pragma once

// The spectroscopy core: the one service through which workflows run force
// spectroscopy on the controller. It keeps the parameter block and the grid
// (spectroscopy map) of the next run; start() writes both to the controller,
// starts the measurement, publishes each finished curve by lines_acquired
// while the controller measures, and reports the end of the run by
// state_changed (1 from acceptance to clean-up, then 0).
//
// Callers read the parameters once (read_parameters(), which also connects
// the core to the controller's done and stopped notifications), then for
// each run set the parameters and the map and start; ready() tells whether
// a start would be accepted. A start without a map, or while the controller
// is busy, is rejected with nothing published. abort() during a run returns
// once the controller is idle again. Listeners are called on the core's
// workers (and, for the abort's state, on the aborting thread) and re-post
// to their own threads.

#include <memory>

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/spec_core_common.h"
#include "kvostd/core/spec_parameters.h"
#include "kvostd/spectroscopy/spectroscopy_measurement_info.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {

class spec_core_impl;

class spec_core final : public app_framework::core_module_base<spec_core> {
public:
    using lines_acquired_signal_ref =
        tolvo::sigslot_unorderedslots::signal_ref<spec_core_common::lines_acquired_signature>;
    using state_changed_signal_ref =
        tolvo::sigslot_unorderedslots::signal_ref<spec_core_common::state_changed_signature>;

    struct signals {
        lines_acquired_signal_ref lines_acquired;
        state_changed_signal_ref state_changed;
    };

    // Talks to the controller not at all; the COM core must outlive this core.
    explicit spec_core(com_core& com);
    // Stops a run still going and joins both workers.
    ~spec_core() override;

    // True when the run was accepted; false when it was rejected (no map, the
    // controller busy, or a run already going), which nothing else reports.
    bool start();
    void abort();
    bool ready() const;
    void auto_capture(bool enable);
    spec_parameters parameters() const;
    // Sends nothing: the next run writes the block.
    void parameters(const spec_parameters& block);
    void read_parameters();
    void spec_map(std::shared_ptr<spectroscopy::spectroscopy_measurement_info> map);
    spec_core_common::data_acquisition_config data_acquisition_config() const;
    signals signals_pi();

private:
    std::unique_ptr<spec_core_impl> spec_core_impl_;
    lines_acquired_signal_ref lines_acquired_;
    state_changed_signal_ref state_changed_;
    const spec_core_common::data_acquisition_config data_acquisition_config_;
};

}  // namespace kelvora::kvostd::core
