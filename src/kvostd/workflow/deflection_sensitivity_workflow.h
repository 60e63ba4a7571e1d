#pragma once

// The deflection sensitivity step: how many metres of cantilever deflection
// one volt of the detector's deflection signal stands for (m/V). The
// controller keeps that number ten times larger; the workflow converts on
// reading and writing (spectroscopy/deflection_sensitivity_unit.h).
//
// The workflow does not fit curves itself. A run configures the controller's
// deflection calibration (curve counts, the part of each curve used, both
// ramps, the approach), lets the controller approach and record its curves,
// and reads back the average sensitivity, its standard deviation and that
// deviation in percent; the percentage grades the run (`quality`). The
// result becomes the instrument's current sensitivity only when applied:
// apply_new_deflection_sensitivity() copies the average into the current
// value, which goes to the scan head and counts as calibrated, and, when
// asked to, moves the tip off the sample (a withdraw, or the stage's z axis
// to its zero position).
//
// start() and abort() process their events on the calling thread; the run
// itself goes on the workflow's worker, and the controller's completion
// arrives on the controller connection's poll thread. state() is `running`
// from start() until the run's results have been read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/controller/deflection_calibration_accessor.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_unit.h"
#include "kvostd/util/sci_property_element_value.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class approach_core;
class com_core;
class scan_head_core;
class stage_core;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {

namespace deflection_sensitivity_workflow_common {

enum class state : std::int32_t { idle = 0, running = 1 };

struct init_config {
    // The instrument set-up's approach kind; 0 and 2 are supported.
    std::int32_t approach_type = 0;
};

// Every setting is a value with a unit text ("" where it has none).
template <class T>
using unit_property =
    util::sci_property_base<util::sci_property_element_value<T>, util::sci_property_element_unit<std::string>>;

using sensitivity_property = unit_property<double>;
using length_property = unit_property<double>;
using count_property = unit_property<std::uint64_t>;
using curve_direction_property = unit_property<controller::deflection_calibration_accessor::curve_directions>;
using modulation_mode_property = unit_property<controller::deflection_calibration_accessor::modulation_mode>;

// The curves the controller records and the part of them it evaluates. The
// two counts stay within 2..1024, and the workflow keeps the curves used no
// more than the curves recorded.
struct calibration_parameters {
    count_property number_of_curves_{5u, std::string()};
    count_property number_of_curves_used_{4u, std::string()};
    count_property percent_of_curve_used_{70u, std::string("%")};
    length_property start_offset_{0.0005, std::string("m")};
    // Becomes the approach's set point when a run starts.
    unit_property<double> approach_setpoint_{0.5, std::string("V")};
    curve_direction_property curve_direction_{controller::deflection_calibration_accessor::curve_directions::backwards,
                                              std::string()};
};

// One half of each curve: the forward or the backward ramp.
struct modulation_parameters {
    modulation_mode_property modulation_mode_{controller::deflection_calibration_accessor::modulation_mode::mode_1,
                                              std::string()};
    length_property range_{5e-7, std::string("m")};
    unit_property<double> time_{1.0, std::string("s")};
    count_property data_points_{2400u, std::string()};
    unit_property<double> move_speed_{5e-7, std::string("m/s")};
    unit_property<double> sampling_rate_{5e-7, std::string("m/s")};
    unit_property<double> modulation_stop_value_{0.5, std::string("V")};
};

struct deflection_sensitivity_result {
    enum class calibration_quality : std::int32_t { none = 0, unusable = 1, low = 2, high = 3, very_high = 4 };

    // The last run's average; also a copy of the current sensitivity
    // whenever that is read from the scan head.
    sensitivity_property average_deflection{0.0, std::string("m/V")};
    sensitivity_property std_deviation{0.0, std::string("m/V")};
    unit_property<double> std_deviation_percent{0.0, std::string("%")};
    unit_property<calibration_quality> quality{calibration_quality::none, std::string()};
};

struct properties {
    sensitivity_property current_deflection_sensitivity_{0.0, std::string("m/V")};
    calibration_parameters calibration_parameters_;
    modulation_parameters forward_;
    modulation_parameters backward_;
    deflection_sensitivity_result deflection_sensitivity_result_;
    // Whether applying a result also moves the tip off the sample. Set by
    // the views and read on the applying thread.
    std::atomic<bool> withdraw_after_apply_{false};
    // Whether the withdraw distance applies to the configured approach type
    // (set by init); the views offer the distance only then.
    std::atomic<bool> withdraw_distance_enabled_{false};
    length_property withdraw_distance_{0.00015, std::string("m")};
};

}  // namespace deflection_sensitivity_workflow_common

class deflection_sensitivity_workflow_impl;

class deflection_sensitivity_workflow final
    : public app_framework::workflow_module_base<deflection_sensitivity_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        // A new current deflection sensitivity.
        signal_ref<void()> on_calibrated_changed;
        // A run's results were read (after its state went back to idle).
        signal_ref<void()> on_results;
        signal_ref<void(deflection_sensitivity_workflow_common::state)> on_state_changed;
    };

    // Reads the scan head's current deflection and the controller's
    // calibration settings, then restores the defaults. The cores must
    // outlive the workflow.
    deflection_sensitivity_workflow(core::approach_core& approach, core::scan_head_core& scan_head, core::com_core& com,
                                    core::stage_core& stage);
    // Aborts a run, then waits for the worker's task to end.
    ~deflection_sensitivity_workflow() override;

    // Keeps the approach type, then reloads the approach parameters from the
    // controller; an unsupported type is kept too, but throws before the
    // reload.
    void init(const deflection_sensitivity_workflow_common::init_config& config);
    // The type the last init kept.
    std::int32_t approach_type() const;

    // Starts a run when idle; otherwise nothing happens.
    void start();
    // Stops the controller's run and withdraws the tip; the workflow turns
    // idle once the controller reports the run ended.
    void abort();
    // Makes the last average the current sensitivity. Throws for an
    // unsupported approach type when it should also withdraw.
    void apply_new_deflection_sensitivity();
    // Re-reads the controller, then sets the settings to their defaults.
    void restore_defaults();

    deflection_sensitivity_workflow_common::state state() const;
    bool idle() const;
    bool calibrated() const;
    deflection_sensitivity_workflow_common::properties& properties();
    signals& signals_pi();

private:
    std::unique_ptr<deflection_sensitivity_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
