#pragma once

// The camera/stage calibration wizard over its four real step workflows on
// the correlation rig (simulated controller and camera), initialised for the
// motor stage or the inverted microscope, and a record of what the wizard
// reports. Shared by the wizard's own tests and by the views that show what
// it holds.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "correlation_rig.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow.h"
#include "support/eventually.h"
#include "tolvo/sigslot_connection.h"

namespace camera_stage_wizard_test {

namespace wf = kelvora::kvostd::workflow;
using namespace correlation_test;
using ozu_test::eventually;
using page_entries = std::vector<std::string>;

const core::system_key wizard_stage_key = core::stage_setup_system_key;

struct camera_stage_wizard_rig {
    enum class set_up { motor_stage, inverted_microscope };

    // `time_factor` as the correlation rig takes it.
    explicit camera_stage_wizard_rig(double time_factor = 10.0, set_up kind = set_up::motor_stage,
                                     sim::sample specimen = one_disc_sample())
        : stage_key(kind == set_up::motor_stage ? wizard_stage_key : core::inverted_microscope_system_key),
          rig(std::move(specimen), time_factor),
          lens_correlation(rig.coordinates, rig.stage, rig.positioning),
          cantilever_correlation(rig.approach, rig.camera, rig.coordinates, rig.stage, rig.configuration),
          lens_correction(rig.stage),
          stage_referencing(rig.stage),
          wizard(stage_referencing, lens_correction, lens_correlation, cantilever_correlation) {
        wizard.init(rig.dir.path().wstring(), stage_key, kind == set_up::motor_stage);
    }
    ~camera_stage_wizard_rig() {
        // The steps' runs end before the wizard and the rig go.
        stage_referencing.abort();
        lens_correlation.abort();
        cantilever_correlation.abort();
        lens_correction.abort();
    }

    int status() const { return static_cast<int>(wizard.status()); }
    void use_camera(bool with_maps) {
        camera = rig.overview_camera(wide_overview_optics());
        lens_correlation.camera(camera);
        if (with_maps) add_wide_overview_maps(rig.coordinates, camera.current_lens().uid(), stage_key);
    }
    // A manual correlation waiting for the operator's first click, its
    // state told (the position to click is told after it).
    void manual_correlation_waits() {
        std::atomic<bool> told{false};
        auto watch = lens_correlation.signals_pi().on_next_position.connect([&](std::uint64_t) { told = true; });
        lens_correlation.start_maual();
        ASSERT_TRUE(eventually([&] {
            return told.load() &&
                   lens_correlation.state() == wf::lens_stage_correlation_workflow_common::state::waiting_for_position;
        }));
    }

    const core::system_key stage_key;
    correlation_rig rig;
    wf::lens_stage_correlation_workflow lens_correlation;
    wf::cantilever_stage_correlation_workflow cantilever_correlation;
    wf::lens_correction_workflow lens_correction;
    wf::stage_referencing_workflow stage_referencing;
    wf::camera_stage_calibration_workflow wizard;
    cam::camera_device camera;
};

// The wizard's states, "done" and "picture" in order; each state is checked
// against status() and idle() when it comes.
class page_recorder {
public:
    explicit page_recorder(wf::camera_stage_calibration_workflow& wizard) : wizard_(wizard) {
        auto& s = wizard.signals_pi();
        connections_.add(s.on_state_changed.connect([this](wf::camera_stage_calibration_workflow_common::state v) {
            const int value = static_cast<int>(v);
            const bool idle_value = value == 0 || value == 1 || value == 3 || value == 5 || value == 7;
            std::lock_guard lock(mutex_);
            if (value != static_cast<int>(wizard_.status()))
                mismatches_.push_back("status() at " + std::to_string(value));
            if (wizard_.idle() != idle_value) mismatches_.push_back("idle() at " + std::to_string(value));
            entries_.push_back(std::to_string(value));
        }));
        connections_.add(s.on_done.connect([this] { add("done"); }));
        connections_.add(s.on_experiment_picture.connect([this] { add("picture"); }));
        connections_.add(s.unused.connect([this] { add("unused"); }));
    }
    page_entries entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> mismatches() const {
        std::lock_guard lock(mutex_);
        return mismatches_;
    }
    bool has(std::size_t n, std::chrono::steady_clock::duration limit = ozu_test::eventually_limit) const {
        return eventually([&] { return entries().size() >= n; }, limit);
    }

private:
    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        entries_.push_back(what);
    }
    wf::camera_stage_calibration_workflow& wizard_;
    mutable std::mutex mutex_;
    page_entries entries_;
    std::vector<std::string> mismatches_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace camera_stage_wizard_test
