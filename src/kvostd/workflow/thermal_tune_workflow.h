#pragma once

// The thermal tune step: the cantilever's spring constant (N/m) from its
// thermal-noise spectrum, computed by the controller by the Sader method
// from an oscillator fit of the resonance peak. The acquisition, its machine
// and worker come later; until then the workflow stands idle and keeps its
// results block, whose spring constant callers may set and apply to the
// scan head.
//
// The quality turns `valid` whenever the stored spring constant changes to a
// positive number; a value below 1e-6 N/m is stored as 1e-6 N/m.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_unit.h"
#include "kvostd/util/sci_property_element_value.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class cantilever_core;
class com_core;
class measurement_environment_core;
class scan_head_core;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {

namespace thermal_tune_workflow_common {

enum class state : std::int32_t { idle = 0, running = 1 };

enum class result_quality : std::int32_t {
    // Nothing computed, or a value set from outside.
    none = 0,
    // The oscillator fit gave no resonance frequency or quality factor.
    invalid = 1,
    valid = 2,
    // Written to the scan head.
    applied = 3,
};

struct results {
    using quantity = util::sci_property_base<util::sci_property_element_value<double>,
                                             util::sci_property_element_unit<std::string>>;

    quantity resonance_frequency_{0.0, std::string("Hz")};
    quantity peak_value_{0.0, std::string("m/sqrt(Hz)")};
    quantity q_factor_{0.0, std::string("")};
    quantity spring_constant_sader_{1e-6, std::string("N/m")};
    quantity nominal_spring_constant_{1e-6, std::string("N/m")};
    util::sci_property_base<util::sci_property_element_value<result_quality>> result_quality_{result_quality::none};
};

}  // namespace thermal_tune_workflow_common

class thermal_tune_workflow_impl;

class thermal_tune_workflow final : public app_framework::workflow_module_base<thermal_tune_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;
    using curve_signature = void(const std::vector<double>& values, const std::vector<double>& frequencies);

    struct signals {
        signal_ref<curve_signature> on_fit_curve;
        signal_ref<curve_signature> on_spectrum;
        signal_ref<void(const thermal_tune_workflow_common::results&)> on_results;
        signal_ref<void(thermal_tune_workflow_common::state)> on_state_changed;
    };

    // The four cores must outlive the workflow.
    thermal_tune_workflow(core::scan_head_core& scan_head, core::com_core& com,
                          core::measurement_environment_core& environment, core::cantilever_core& cantilever);
    ~thermal_tune_workflow() override;

    // Writes the Sader spring constant to the scan head, marks it applied,
    // then emits the results and the state; on the calling thread.
    void apply_result();
    // A positive spring constant that is valid or applied; the state is not
    // consulted.
    bool calibrated() const;
    bool idle() const;
    thermal_tune_workflow_common::results& results();
    signals& signals_pi();

private:
    std::unique_ptr<thermal_tune_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
