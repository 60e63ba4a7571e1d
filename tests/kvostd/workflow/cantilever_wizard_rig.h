#pragma once

// The cantilever calibration wizard over its six real step workflows on the
// simulated controller, on time 50 times faster than the wall clock. The
// world's clock stands still until the test moves it, so a step that waits
// for the controller (the cross-talk compensation) runs until then, and a
// thermal tune runs until it is aborted.
//
// What the wizard tells, and what it asks of the laser alignment, is
// recorded in one sequence: its states as their numbers, "done", and
// "laser start" / "laser abort" for the alignment's start() and abort().

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvostd/core/approach_core.h"
#include "kvostd/core/coordinates_core.h"
#include "kvostd/core/core_config.h"
#include "kvostd/core/imaging_core.h"
#include "kvostd/core/positioning_core.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/util/log.h"
#include "kvostd/util/uri.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"
#include "kvostd/workflow/cantilever_step_rig.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "kvostd/workflow/deflection_sensitivity_workflow.h"
#include "kvostd/workflow/laser_align_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/thermal_tune_workflow.h"
#include "support/logged_records.h"
#include "support/temp_dir.h"

namespace ozu_test {

struct cantilever_wizard_rig {
    cantilever_wizard_rig()
        : steps(std::make_shared<kelvora::kvostd::mt::scaled_time_source>(50.0),
                cantilever_step_rig_options{.world_follows_time_source = false}) {
        namespace core = kelvora::kvostd::core;
        namespace wf = kelvora::kvostd::workflow;
        auto& com = steps.com;
        settings.setup(kelvora::kvostd::util::uri("xml-file-no-cache:" + (dir / "application.xml").string()));
        stage = std::make_unique<core::stage_core>(com);
        approach = std::make_unique<core::approach_core>(com);
        imaging = std::make_unique<core::imaging_core>(com);
        positioning = std::make_unique<core::positioning_core>(*stage, *imaging, *steps.scan_head);
        coordinates = std::make_unique<core::coordinates_core>(settings);
        comp_dc = std::make_unique<wf::comp_dc_workflow>(*steps.scan_head);
        deflection_sensitivity =
            std::make_unique<wf::deflection_sensitivity_workflow>(*approach, *steps.scan_head, com, *stage);
        thermal_tune =
            std::make_unique<wf::thermal_tune_workflow>(*steps.scan_head, com, *steps.environment, *steps.cantilever);
        laser_align = std::make_unique<wf::laser_align_workflow>(*steps.scan_head, *steps.cantilever);
        cantilever_environment = std::make_unique<wf::cantilever_environment_workflow>(
            *steps.cantilever, *steps.scan_head, *steps.environment);
        lens_correlation = std::make_unique<wf::lens_stage_correlation_workflow>(*coordinates, *stage, *positioning);
        wizard = std::make_unique<wf::cantilever_calibration_workflow>(
            *lens_correlation, *cantilever_environment, *laser_align, *thermal_tune, *deflection_sensitivity, *comp_dc);
    }

    ~cantilever_wizard_rig() {
        // The wizard first, as the workflow manager releases it: it leads the steps.
        wizard.reset();
        lens_correlation.reset();
        cantilever_environment.reset();
        laser_align.reset();
        thermal_tune.reset();
        deflection_sensitivity.reset();
        comp_dc.reset();
        coordinates.reset();
        positioning.reset();
        imaging.reset();
        approach.reset();
        stage.reset();
    }

    int status() const { return static_cast<int>(wizard->status()); }

    cantilever_step_rig steps;
    temp_dir dir;
    kelvora::kvostd::core::core_config settings;
    std::unique_ptr<kelvora::kvostd::core::stage_core> stage;
    std::unique_ptr<kelvora::kvostd::core::approach_core> approach;
    std::unique_ptr<kelvora::kvostd::core::imaging_core> imaging;
    std::unique_ptr<kelvora::kvostd::core::positioning_core> positioning;
    std::unique_ptr<kelvora::kvostd::core::coordinates_core> coordinates;
    std::unique_ptr<kelvora::kvostd::workflow::comp_dc_workflow> comp_dc;
    std::unique_ptr<kelvora::kvostd::workflow::deflection_sensitivity_workflow> deflection_sensitivity;
    std::unique_ptr<kelvora::kvostd::workflow::thermal_tune_workflow> thermal_tune;
    std::unique_ptr<kelvora::kvostd::workflow::laser_align_workflow> laser_align;
    std::unique_ptr<kelvora::kvostd::workflow::cantilever_environment_workflow> cantilever_environment;
    std::unique_ptr<kelvora::kvostd::workflow::lens_stage_correlation_workflow> lens_correlation;
    std::unique_ptr<kelvora::kvostd::workflow::cantilever_calibration_workflow> wizard;
};

// The wizard's states and done, and the laser alignment's start() and
// abort(), in the order they happened; each state is checked against the
// wizard's own answers when it comes.
class cantilever_wizard_recorder {
public:
    using wizard_type = kelvora::kvostd::workflow::cantilever_calibration_workflow;

    explicit cantilever_wizard_recorder(wizard_type& wizard) : wizard_(wizard) {
        auto& s = wizard.signals_pi();
        connections_.add(s.on_state_changed.connect(
            [this](kelvora::kvostd::workflow::cantilever_calibration_workflow_common::state v) { on_state(v); }));
        connections_.add(s.on_done.connect([this] { add("done"); }));
        connections_.add(s.unused.connect([this] { add("unused"); }));
    }

    static bool is_idle_value(int value) { return value != 5 && value != 7 && value != 10 && value != 12; }

    // What happened while `body` ran, in order. Every entry is also logged
    // where it happens, so that it takes its place among the laser
    // alignment's trace lines.
    std::vector<std::string> during(const std::function<void()>& body) {
        std::vector<std::string> merged;
        last_records = everything_logged_while(body);
        for (const auto& r : last_records) {
            if (r.logger_name == marker_logger) {
                merged.push_back(r.message);
            } else if (r.logger_name == "laser_align_workflow") {
                if (r.message.find("laser_align_workflow::start(") != std::string::npos)
                    merged.push_back("laser start");
                if (r.message.find("laser_align_workflow::abort(") != std::string::npos)
                    merged.push_back("laser abort");
            }
        }
        return merged;
    }

    // Every record logged during the last `during`.
    std::vector<log_record> last_records;

    // Everything recorded so far, without the laser alignment's calls.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Emitted states that status() or idle() did not agree with.
    std::vector<std::string> mismatches() const {
        std::lock_guard lock(mutex_);
        return mismatches_;
    }

private:
    static constexpr const char* marker_logger = "cantilever_wizard_recorder";

    void on_state(kelvora::kvostd::workflow::cantilever_calibration_workflow_common::state v) {
        const int value = static_cast<int>(v);
        const std::string text = std::to_string(value);
        if (value != static_cast<int>(wizard_.status())) note_mismatch("status() at " + text);
        if (wizard_.idle() != is_idle_value(value)) note_mismatch("idle() at " + text);
        add(text);
    }
    void add(const std::string& text) {
        kelvora::kvostd::util::log(kelvora::kvostd::util::log_level::info, marker_logger, text);
        std::lock_guard lock(mutex_);
        entries_.push_back(text);
    }
    void note_mismatch(const std::string& text) {
        std::lock_guard lock(mutex_);
        mismatches_.push_back(text);
    }

    wizard_type& wizard_;
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
    std::vector<std::string> mismatches_;
    tolvo::sigslot_scoped_connections connections_;
};

}  // namespace ozu_test
