#pragma once

// The thermal tune step: the cantilever's spring constant (N/m) from its
// thermal-noise spectrum, computed by the controller by the Sader method
// from an oscillator fit of the resonance peak.
//
// A run switches the laser on, hands the four settings to the controller and
// starts its acquisition, which averages spectrum blocks until abort() or
// until the controller reports that tuning has stopped. Every 250 ms of the
// program's time line the workflow reads the average, has the controller fit
// the oscillator between the fit bounds and compute the Sader spring
// constant from the cantilever's length and width and the medium's viscosity
// and density, stores resonance, peak, quality factor and spring constant,
// and emits the spectrum and the fit curve (the model's square root, in the
// spectrum's amplitude units). A cycle that finds no block yet changes and
// emits nothing. start() and abort() process their event on the calling
// thread; the run's work and most signals come from the workflow's worker.
//
// The settings follow the selected cantilever and the medium whenever either
// changes (see thermal_tune_workflow_common::properties); they are not kept
// between sessions.
//
// The quality turns `valid` whenever the stored spring constant changes to a
// positive number; a value below 1e-6 N/m is stored as 1e-6 N/m, so a Sader
// result below it comes out as 1e-6 N/m and `valid`. A fit without resonance
// or quality factor (NaN) marks the cycle `invalid`. A cycle that fails
// leaves the run in place until abort().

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

using quantity =
    util::sci_property_base<util::sci_property_element_value<double>, util::sci_property_element_unit<std::string>>;

// The acquisition settings (Hz), handed to the controller at each start. The
// validators keep 0 <= fit_min_ <= fit_max_ <= fft_range_: a negative entry
// stores 0, a lower bound above the upper one stores the upper one, an
// upper bound above the range stores the range and pulls the lower bound
// down, a lower range pulls both bounds down. Those corrections are
// notifying writes of the other settings.
//
// A change of the selected cantilever or of the medium sets, from the
// nominal resonance f and quality factor Q of that medium (0 for an unknown
// medium) and in this order: fft_resolution_ = f / max(10 Q, 500),
// fit_min_ = 0.6 f, fit_max_ = 1.4 f, fft_range_ = 1.2 (1.4 f), a range in
// (50000, 55000] Hz becoming 50000 Hz. The bounds are validated against the
// settings held before, so a much higher resonance takes more than one
// update to reach its fit window.
struct properties {
    quantity fft_range_{200000.0, std::string("Hz")};
    quantity fft_resolution_{500.0, std::string("Hz")};
    quantity fit_min_{120000.0, std::string("Hz")};
    quantity fit_max_{180000.0, std::string("Hz")};
};

struct results {
    using quantity = thermal_tune_workflow_common::quantity;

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

    // Starts a run from idle; ignored otherwise.
    void start();
    // Ends a run: the controller is stopped and the workflow returns to
    // idle; ignored when idle or already ending.
    void abort();
    // Writes the Sader spring constant to the scan head, marks it applied,
    // then emits the results and the state; on the calling thread.
    void apply_result();
    // A positive spring constant that is valid or applied; the state is not
    // consulted.
    bool calibrated() const;
    bool idle() const;
    thermal_tune_workflow_common::properties& properties();
    thermal_tune_workflow_common::results& results();
    signals& signals_pi();

private:
    std::unique_ptr<thermal_tune_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
