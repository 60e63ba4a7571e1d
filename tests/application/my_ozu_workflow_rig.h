/*
 * Provides a fully wired top-level workflow for tests and a recorder for the signals it emits. The
 * rig takes its basic cores and the simulated server from automated_spec_rig, builds each further
 * module from ones that already exist, and takes them down in reverse. The recorder connects to
 * the workflow's signals and keeps what arrives under one mutex, because signals may come from
 * worker threads while the test reads. The workflow must therefore exist before a recorder is
 * made, and the rig must outlive that recorder.
 */
#pragma once

// The top-level workflow over the workflows it follows, all on the
// simulated controller and built in the workflow manager's order: the
// camera/stage and cantilever calibration wizards with their steps, the
// automated spectroscopy workflow, its set-up and the application control.
// The calibrations are made complete through their public surface.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/my_ozu_workflow.h"
#include "kvostd/core/camera_core.h"
#include "kvostd/core/cantilever_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/core/measurement_environment_core.h"
#include "kvostd/workflow/application_control_workflow.h"
#include "kvostd/workflow/automated_spec_workflow_rig.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"

namespace ozu_test {

// The base part is built first and destroyed last, so the cores it owns are there for as long as
// the modules made here.
struct my_ozu_workflow_rig : automated_spec_rig {
    using top_state = kelvora::my_ozu::application::my_ozu_workflow_common::state;

    // `top` false leaves the top-level workflow to the test.
    explicit my_ozu_workflow_rig(bool top = true) {
        namespace core = kelvora::kvostd::core;
        namespace wf = kelvora::kvostd::workflow;
        // From here on the order matters: each constructor call dereferences pointers that must
        // already be set. These two need only the COM core, and later workflows take them as
        // arguments.
        cantilever = std::make_unique<core::cantilever_core>(com);
        environment = std::make_unique<core::measurement_environment_core>(com);
        lens_correlation = std::make_unique<wf::lens_stage_correlation_workflow>(*coordinates, *stage, *positioning);
        cantilever_correlation = std::make_unique<wf::cantilever_stage_correlation_workflow>(
            *approach, camera, *coordinates, *stage, configuration);
        lens_correction = std::make_unique<wf::lens_correction_workflow>(*stage);
        stage_referencing = std::make_unique<wf::stage_referencing_workflow>(*stage);
        // Takes the four step workflows built just above, so it has to follow all of them.
        camera_stage = std::make_unique<wf::camera_stage_calibration_workflow>(
            *stage_referencing, *lens_correction, *lens_correlation, *cantilever_correlation);
        comp_dc = std::make_unique<wf::comp_dc_workflow>(*scan_head);
        deflection_sensitivity =
            std::make_unique<wf::deflection_sensitivity_workflow>(*approach, *scan_head, com, *stage);
        thermal_tune = std::make_unique<wf::thermal_tune_workflow>(*scan_head, com, *environment, *cantilever);
        laser_align = std::make_unique<wf::laser_align_workflow>(*scan_head, *cantilever);
        cantilever_environment =
            std::make_unique<wf::cantilever_environment_workflow>(*cantilever, *scan_head, *environment);
        // Takes six workflows, among them lens_correlation, which the camera/stage wizard was also
        // given: both wizards share that one object.
        cantilever_calibration = std::make_unique<wf::cantilever_calibration_workflow>(
            *lens_correlation, *cantilever_environment, *laser_align, *thermal_tune, *deflection_sensitivity, *comp_dc);
        automated = make_workflow();
        application_control = std::make_unique<wf::application_control_workflow>(com);
        // Receives the target of the lens correlation's done signal, so lens_correlation must
        // exist by now and must not be reset before the set-up.
        setup = std::make_unique<wf::automated_spectroscopy_setup_workflow>(
            *automated, lens_correlation->signals_pi().on_done.target());
        // Comes last because make_top() dereferences the application control, the set-up and both
        // wizards.
        if (top) make_top();
        // Drops the calls made during construction, so a test reads only what it caused itself.
        // With `top` false, the calls of a later make_top() remain in the log.
        server->calls().clear();
    }

    // Runs the construction order backwards, so that a module goes before the ones it was built
    // from. The camera is a plain member and outlives this body, as do the cores of the base.
    // Resetting a pointer that is still empty does nothing, so a rig without a top-level workflow
    // needs no special case.
    ~my_ozu_workflow_rig() {
        workflow.reset();
        setup.reset();
        application_control.reset();
        automated.reset();
        cantilever_calibration.reset();
        cantilever_environment.reset();
        laser_align.reset();
        thermal_tune.reset();
        deflection_sensitivity.reset();
        comp_dc.reset();
        camera_stage.reset();
        stage_referencing.reset();
        lens_correction.reset();
        cantilever_correlation.reset();
        lens_correlation.reset();
        environment.reset();
        cantilever.reset();
    }

    // Called by the constructor, or by the test itself when the rig was made with `top` false. On
    // a second call the new workflow is built before the old one is destroyed, so both exist for a
    // moment.
    void make_top() {
        workflow = std::make_unique<kelvora::my_ozu::application::my_ozu_workflow>(
            com, *application_control, *setup, *camera_stage, *cantilever_calibration);
    }

    // The stage referenced and a cantilever position stored in the stage
    // system of the set-up that set_hardware_setup chose.
    void complete_camera_stage(const kelvora::kvostd::core::system_key& system) {
        // The key has to fit the index given to set_hardware_setup: top_run_bench passes 1 there
        // and inverted_microscope_system_key here.
        stage->reference_search();
        coordinates->position_for(kelvora::kvostd::core::cantilever_element_key, system, {1e-3, 2e-3});
    }

    // A spring constant applied, a cross-talk result and a sensitivity.
    void complete_cantilever() {
        // The values are written straight into the result properties, so neither a thermal tune
        // nor a force curve has to run on the simulated controller first.
        thermal_tune->results().spring_constant_sader_.set_value(0.2, true);
        comp_dc->result().set_value(1e-3, true);
        deflection_sensitivity->properties().current_deflection_sensitivity_.set_value(5e-8, true);
    }

    // Held by value, so it is ready before the constructor body passes it to the cantilever/stage
    // correlation.
    kelvora::kvostd::core::camera_core camera;
    std::unique_ptr<kelvora::kvostd::core::cantilever_core> cantilever;
    std::unique_ptr<kelvora::kvostd::core::measurement_environment_core> environment;
    std::unique_ptr<kelvora::kvostd::workflow::lens_stage_correlation_workflow> lens_correlation;
    std::unique_ptr<kelvora::kvostd::workflow::cantilever_stage_correlation_workflow> cantilever_correlation;
    std::unique_ptr<kelvora::kvostd::workflow::lens_correction_workflow> lens_correction;
    std::unique_ptr<kelvora::kvostd::workflow::stage_referencing_workflow> stage_referencing;
    std::unique_ptr<kelvora::kvostd::workflow::camera_stage_calibration_workflow> camera_stage;
    std::unique_ptr<kelvora::kvostd::workflow::comp_dc_workflow> comp_dc;
    std::unique_ptr<kelvora::kvostd::workflow::deflection_sensitivity_workflow> deflection_sensitivity;
    std::unique_ptr<kelvora::kvostd::workflow::thermal_tune_workflow> thermal_tune;
    std::unique_ptr<kelvora::kvostd::workflow::laser_align_workflow> laser_align;
    std::unique_ptr<kelvora::kvostd::workflow::cantilever_environment_workflow> cantilever_environment;
    std::unique_ptr<kelvora::kvostd::workflow::cantilever_calibration_workflow> cantilever_calibration;
    std::unique_ptr<automated_spec_probe> automated;
    std::unique_ptr<kelvora::kvostd::workflow::application_control_workflow> application_control;
    std::unique_ptr<kelvora::kvostd::workflow::automated_spectroscopy_setup_workflow> setup;
    // Empty until make_top() has run; the recorder dereferences it in its constructor.
    std::unique_ptr<kelvora::my_ozu::application::my_ozu_workflow> workflow;
};

// What the top-level workflow told, from any thread, and what the
// controller had seen of the auto-capture when the first state came.
class my_ozu_workflow_recorder {
public:
    // The slots capture `this`, so the recorder has to stay where it was built while it is
    // connected.
    explicit my_ozu_workflow_recorder(my_ozu_workflow_rig& rig) : rig_(rig) {
        auto& s = rig.workflow->signals_pi();
        connections_.add(s.on_state_changed.connect([this](my_ozu_workflow_rig::top_state state) {
            // Read before the lock is taken, so the recorder's mutex is not held while the
            // server's call log is searched.
            auto writes = auto_capture_writes();
            std::lock_guard lock(mutex_);
            // Only the first state after construction or clear() stores the writes; later states
            // leave them alone.
            if (states_.empty()) auto_capture_before_first_ = std::move(writes);
            // Kept as the number of the public enumeration, where idle_spectroscopy is 6. The
            // state machine counts differently: its index for that state is 5.
            states_.push_back(static_cast<int>(state));
        }));
        connections_.add(s.on_cantilever_calibrated.connect([this] { bump(cantilever_calibrated_); }));
        connections_.add(s.on_spectroscopy_changed.connect([this] { bump(spectroscopy_changed_); }));
        connections_.add(s.unused.connect([this] { bump(unused_); }));
    }

    // The values written to the controller's auto-capture, in order.
    std::vector<bool> auto_capture_writes() const {
        std::vector<bool> values;
        // Only puts count; other calls on the same member are passed over.
        for (const auto& e : rig_.server->calls().entries())
            if (e.object == "Spec" && e.member == "AutoCapture" &&
                e.kind == kelvora::simulator::instrument::call_kind::put)
                values.push_back(e.arguments.at(0).toBool());
        return values;
    }

    // Returns a copy made under the lock, so a test can walk through it while further states
    // arrive.
    std::vector<int> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    int cantilever_calibrated() const { return read(cantilever_calibrated_); }
    int spectroscopy_changed() const { return read(spectroscopy_changed_); }
    int unused() const { return read(unused_); }
    // No value means that no state has come yet. An empty list means that one came before anything
    // was written to the auto-capture.
    std::optional<std::vector<bool>> auto_capture_before_first() const {
        std::lock_guard lock(mutex_);
        return auto_capture_before_first_;
    }

    // Forgets what was told, and the controller's calls.
    void clear() {
        {
            // The lock covers only the recorder's own data and is released before the server's log
            // is cleared. The next state then counts as a first one again.
            std::lock_guard lock(mutex_);
            states_.clear();
            cantilever_calibrated_ = spectroscopy_changed_ = unused_ = 0;
            auto_capture_before_first_.reset();
        }
        rig_.server->calls().clear();
    }

private:
    // Called from the slots, possibly on several threads at once; the counter must be one of the
    // members that mutex_ guards.
    void bump(int& counter) {
        std::lock_guard lock(mutex_);
        ++counter;
    }
    int read(const int& counter) const {
        std::lock_guard lock(mutex_);
        return counter;
    }

    my_ozu_workflow_rig& rig_;
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<int> states_;
    int cantilever_calibrated_ = 0;
    int spectroscopy_changed_ = 0;
    int unused_ = 0;
    std::optional<std::vector<bool>> auto_capture_before_first_;
    // Declared last and so destroyed first, while the mutex and the containers that the slots
    // write to still exist.
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace ozu_test
