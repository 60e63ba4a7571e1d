/*
 * Drives the top-level state machine from two sides. The operator's steps send it events directly,
 * while the followed workflows report through slots that sync_step() and the done handlers turn
 * into start and done events. The machine calls back into this class for its guards and actions,
 * and the actions emit the state that listeners see. The running forms are thus entered on a
 * report from a followed workflow, not by the step operations. Readiness checks combine the
 * machine's state with what the calibration workflows answer at that moment; nothing of it is
 * cached.
 */
#include "application/my_ozu_workflow_impl.h"

#include <stdexcept>
#include <string>

#include "application/my_ozu_workflow_sm.h"
#include "kvostd/core/com_core.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/application_control_workflow.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/laser_align_workflow.h"

namespace kelvora::my_ozu::application {

namespace {

using sm = my_ozu_workflow_sm;
using wrapper = my_ozu_workflow_sm_wrapper;
namespace wf = kvostd::workflow;

void refusal(const std::string& text) {
    kvostd::util::log(kvostd::util::log_level::debug, "my_ozu_workflow_impl", text);
}

}  // namespace

my_ozu_workflow_impl::my_ozu_workflow_impl(kvostd::core::com_core& com,
                                           wf::application_control_workflow& application_control,
                                           wf::automated_spectroscopy_setup_workflow& automated_spectroscopy_setup,
                                           wf::camera_stage_calibration_workflow& camera_stage_calibration,
                                           wf::cantilever_calibration_workflow& cantilever_calibration)
    : com_core_(com),
      application_control_(application_control),
      automated_spectroscopy_setup_(automated_spectroscopy_setup),
      camera_stage_calibration_(camera_stage_calibration),
      cantilever_calibration_(cantilever_calibration),
      machine_(std::make_unique<my_ozu_workflow_bodies>(kvostd::app_framework::run_at_once())) {
    // The machine reaches this object through these functions, so they are filled in before the
    // first connection below can bring it an event. They capture this, which is why the machine
    // must not outlive the object.
    auto& bodies = *machine_;
    bodies.can_calibrate_camera_stage_g = [this] { return can_calibrate_camera_stage(); };
    bodies.can_calibrate_cantilever_g = [this] { return can_calibrate_cantilever(); };
    bodies.can_prepare_spectroscopy_g = [this] { return can_prepare_spectroscopy(); };
    bodies.update_a = [this] { emit_state(); };
    bodies.enter_cc_a = [this] { emit_state(); };
    bodies.leave_cc_a = [this] {
        emit_state();
        // Leaving the cantilever calibration stops a laser alignment in progress.
        cantilever_calibration_.laser_align().abort();
    };

    // The slots ignore the state they are given and ask the workflow whether it is idle now, so a
    // late report acts on the present condition.
    auto& camera_stage = camera_stage_calibration_.signals_pi();
    connections_.add(
        camera_stage.on_state_changed.connect([this](auto) { sync_step(camera_stage_calibration_.idle()); }));
    connections_.add(camera_stage.on_done.connect([this] { process<sm::step_done_e>(); }));

    auto& cantilever = cantilever_calibration_.signals_pi();
    connections_.add(cantilever.on_state_changed.connect([this](auto) { sync_step(cantilever_calibration_.idle()); }));
    // The step is ended first, so a listener to on_cantilever_calibrated_ that asks for the state
    // gets the one after the event was processed.
    connections_.add(cantilever.on_done.connect([this] {
        process<sm::step_done_e>();
        on_cantilever_calibrated_();
    }));

    // Being in set-up counts as idle here: once the set-up reports that it is no longer setting
    // up, the selected step is taken as started.
    connections_.add(automated_spectroscopy_setup_.signals_pi().on_state_changed.connect(
        [this](auto) { sync_step(automated_spectroscopy_setup_.is_setting_up()); }));

    // The automated workflow is asked for anew for each connection, as the
    // set-up hands it out.
    connections_.add(
        automated_spec().signals_pi().on_spec_map_list_changed.connect([this] { on_spectroscopy_changed_(); }));
    connections_.add(
        automated_spec().signals_pi().on_state_changed.connect([this](auto) { on_spectroscopy_changed_(); }));
    // An abort on its own moves nothing; the step ends when the set-up's state report reaches
    // sync_step().
    connections_.add(automated_spec().signals_pi().on_aborted.connect([] {}));
    connections_.add(automated_spec().signals_pi().on_done.connect([this] { process<sm::step_done_e>(); }));
}

my_ozu_workflow_impl::~my_ozu_workflow_impl() {
    // The followed workflows outlive this object: their slots must be gone
    // before the machine and the signals they reach.
    connections_.clear();
    // Members are destroyed in reverse order of declaration, which would take the machine before
    // the connections. A report arriving in between would then reach process() without a machine,
    // hence the explicit order here.
    machine_.reset();
}

// Runs the event to its end before returning and drops the machine's result. A caller that needs
// to know whether the event was accepted has to ask state() afterwards.
template <class Event>
void my_ozu_workflow_impl::process() {
    machine_->sm.process_event(Event{});
}

// Reads the state at the moment of emission. It serves both as the machine's action and as the
// plain re-emission in sync_step().
void my_ozu_workflow_impl::emit_state() {
    on_state_changed_(state());
}

wf::automated_spec_workflow& my_ozu_workflow_impl::automated_spec() const {
    return automated_spectroscopy_setup_.automated_spec();
}

// The first event leaves the present step and the second selects the new one, so the guard judges
// the state after the exit. A refused second event does not undo the first.
void my_ozu_workflow_impl::calibrate_video_stage() {
    process<sm::step_exit_e>();
    process<sm::calibrate_camera_stage_e>();
}

void my_ozu_workflow_impl::calibrate_cantilever() {
    // Not tied to the guard: if the camera stage is not calibrated, the step is refused but
    // auto-capture stays off until prepare_spectroscopy() switches it on.
    application_control_.auto_capture(false);
    process<sm::step_exit_e>();
    process<sm::calibrate_cantilever_e>();
}

void my_ozu_workflow_impl::open_experiment_settings() {
    process<sm::step_exit_e>();
    process<sm::open_experiment_settings_e>();
}

void my_ozu_workflow_impl::prepare_spectroscopy() {
    application_control_.auto_capture(true);
    process<sm::step_exit_e>();
    process<sm::prepare_spectroscopy_e>();
}

// Sends no step_exit_e first, as there is no step to leave on the welcome screen.
void my_ozu_workflow_impl::enter_offline_analysis() {
    process<sm::enter_offline_mode_e>();
}

// Hands one choice of hardware to three workflows so that they agree on it. Value 1 gives the
// inverted microscope's key, false as the last argument of init() and approach type 0; value 0,
// like any other number, gives the stage set-up's key, true and approach type 2.
void my_ozu_workflow_impl::set_hardware_setup(const std::wstring& data_folder, int hardware_setup) {
    const bool inverted = hardware_setup == 1;
    const auto system_key =
        inverted ? kvostd::core::inverted_microscope_system_key : kvostd::core::stage_setup_system_key;
    camera_stage_calibration_.init(data_folder, system_key, !inverted);
    const std::int32_t approach_type = inverted ? 0 : 2;
    cantilever_calibration_.init(wf::deflection_sensitivity_workflow_common::init_config{approach_type});
    wf::automated_spec_workflow_common::configuration configuration;
    configuration.stage_system_key = system_key;
    configuration.cantilever_key = kvostd::core::cantilever_element_key;
    configuration.experiment_image_key = kvostd::core::experiment_image_element_key;
    configuration.approach_type = approach_type;
    // Decided once, at the time of this call. Offline analysis must already have been entered for
    // unlimited validation; entering it later does not change the configuration passed on here.
    configuration.property_validation = state() == state_type::offline_analysis
                                            ? wf::automated_spec_workflow_common::property_validation::unlimited
                                            : wf::automated_spec_workflow_common::property_validation::limited;
    automated_spec().configure(configuration);
}

void my_ozu_workflow_impl::connect_controller() {
    com_core_.connect();
}

// Translates the machine's own state index into the public enumeration, whose values the windows
// and selectable() rely on. A state added to the machine needs a case here too, otherwise each
// query and each emission made in that state throws.
my_ozu_workflow_impl::state_type my_ozu_workflow_impl::state() const {
    switch (machine_->sm.current_state()) {
        case wrapper::state_index<sm::welcome_s>:
            return state_type::welcome;
        case wrapper::state_index<sm::idle_s>:
            return state_type::idle;
        case wrapper::state_index<sm::idle_calibrating_camera_stage_s>:
            return state_type::idle_calibrating_camera_stage;
        case wrapper::state_index<sm::running_calibrating_camera_stage_s>:
            return state_type::running_calibrating_camera_stage;
        case wrapper::state_index<sm::idle_calibrating_cantilever_s>:
            return state_type::idle_calibrating_cantilever;
        case wrapper::state_index<sm::running_calibrating_cantilever_s>:
            return state_type::running_calibrating_cantilever;
        case wrapper::state_index<sm::idle_spectroscopy_s>:
            return state_type::idle_spectroscopy;
        case wrapper::state_index<sm::running_spectroscopy_s>:
            return state_type::running_spectroscopy;
        case wrapper::state_index<sm::idle_experiment_settings_s>:
            return state_type::idle_experiment_settings;
        case wrapper::state_index<sm::offline_analysis_s>:
            return state_type::offline_analysis;
        default:
            KVO_THROW(std::runtime_error("Missing state"));
    }
}

bool my_ozu_workflow_impl::is_calibrating_camera_stage() const {
    const auto s = state();
    return s == state_type::idle_calibrating_camera_stage || s == state_type::running_calibrating_camera_stage;
}

bool my_ozu_workflow_impl::is_calibrating_cantilever() const {
    const auto s = state();
    return s == state_type::idle_calibrating_cantilever || s == state_type::running_calibrating_cantilever;
}

// For example idle_calibrating_cantilever is 4, and 0x157 shifted right by 4 is 0x15, whose lowest
// bit is set, so the step may be chosen. For running_calibrating_cantilever, 5, the shift gives
// 0xA and the answer is false.
bool my_ozu_workflow_impl::can_calibrate_camera_stage() const {
    return my_ozu_workflow_common::selectable(state());
}

// The calibration is asked first, so a missing one is logged even while a step is running.
bool my_ozu_workflow_impl::can_calibrate_cantilever() const {
    return is_camera_stage_calibrated() && my_ozu_workflow_common::selectable(state());
}

// The state is asked first here, so during a running step the answer is false without asking the
// calibrations or logging a reason.
bool my_ozu_workflow_impl::can_prepare_spectroscopy() const {
    return my_ozu_workflow_common::selectable(state()) && is_camera_stage_calibrated() && is_cantilever_calibrated();
}

// Stops at the first condition that fails and logs that one only. A calibration in progress counts
// as not calibrated, even if an earlier one had succeeded.
bool my_ozu_workflow_impl::is_camera_stage_calibrated() const {
    if (!camera_stage_calibration_.idle()) {
        refusal("is_camera_stage_calibrated() false !idle");
        return false;
    }
    if (!camera_stage_calibration_.stage_referenced()) {
        refusal("is_camera_stage_calibrated() false !stage_referenced");
        return false;
    }
    if (!camera_stage_calibration_.calibrated()) {
        refusal("is_camera_stage_calibrated() false !calibrated");
        return false;
    }
    return true;
}

bool my_ozu_workflow_impl::is_cantilever_calibrated() const {
    if (!cantilever_calibration_.idle()) {
        refusal("is_cantilever_calibrated() false !cantilever_calibration_.idle()");
        return false;
    }
    if (!cantilever_calibration_.calibrated()) {
        refusal("is_cantilever_calibrated() false !cantilever_calibration_.calibrated()");
        return false;
    }
    return true;
}

// Only answers; it starts nothing and is not among the guards bound in the constructor. The cheap
// state check comes first, so the other workflows are asked only while spectroscopy is selected.
bool my_ozu_workflow_impl::can_start_spectroscopy() const {
    const auto s = state();
    if (s != state_type::idle_spectroscopy) {
        // The number is the public state value, for example 8 when the experiment settings are
        // open.
        refusal("can_start_spectroscopy() false not in state::idle_spectroscopy " +
                std::to_string(static_cast<int>(s)));
        return false;
    }
    if (automated_spectroscopy_setup_.meta_state() ==
        wf::automated_spectroscopy_setup_workflow_common::meta_state::read_only) {
        refusal("can_start_spectroscopy() false automated_spectroscopy_setup_ is read only");
        return false;
    }
    if (!automated_spec().can_start()) {
        refusal("can_start_spectroscopy() false !automated_spectroscopy.can_start()");
        return false;
    }
    // A refusal here leaves two log lines: the precise reason from the check itself, then this
    // one.
    if (!is_camera_stage_calibrated()) {
        refusal("can_start_spectroscopy() false !is_camera_stage_calibrated()");
        return false;
    }
    if (!is_cantilever_calibrated()) {
        refusal("can_start_spectroscopy() false !is_cantilever_calibrated()");
        return false;
    }
    return true;
}

// Both must hold, because the machine may still be in its running form when the measurement has
// already stopped.
bool my_ozu_workflow_impl::can_stop_spectroscopy() const {
    return state() == state_type::running_spectroscopy &&
           automated_spec().state() == wf::automated_spec_workflow_common::state::running;
}

// Compares the reporter with the machine and sends an event only where they differ. With
// idle_calibrating_camera_stage selected, a busy report sends start_step_e; when idle is reported
// from the running form, step_done_e follows. If on_done has already ended the step, both sides
// are idle and no second event is sent.
void my_ozu_workflow_impl::sync_step(bool reporter_idle) {
    const auto own = state();
    // Offline analysis is not selectable and so counts as not idle here, although no instrument
    // step is running.
    const bool own_idle = my_ozu_workflow_common::selectable(own);
    if (reporter_idle == own_idle) {
        // The step stays, but the readiness answers may have changed with the reporter, so
        // listeners are told to look again.
        emit_state();
        return;
    }
    if (!reporter_idle) {
        // The event does not carry who reported; what it leads to depends on the state the machine
        // is in.
        process<sm::start_step_e>();
        return;
    }
    // Any followed workflow standing idle would end the running spectroscopy
    // while the measurement goes on, and the run could no longer be stopped.
    // The measurement's end comes through on_done, or after an abort through
    // the set-up's report once the automated workflow has stopped running.
    if (own == state_type::running_spectroscopy &&
        automated_spec().state() == wf::automated_spec_workflow_common::state::running) {
        emit_state();
        return;
    }
    process<sm::step_done_e>();
}

}  // namespace kelvora::my_ozu::application
