/*
 * Joins stage referencing, lens correction, lens/stage correlation and cantilever correlation into
 * one wizard with a single state machine. The four step workflows are passed in and do the work;
 * their state reports become start or done events, and the wizard's own requests reach the same
 * machine as events. status() translates the machine's state for callers, and idle(), calibrated()
 * and the state signal build on it. The public class at the end forwards to the implementation and
 * exposes its signals.
 */
#include "kvostd/workflow/camera_stage_calibration_workflow.h"

#include <stdexcept>
#include <utility>

#include "kvostd/util/kvo_throw.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/camera_stage_calibration_workflow_impl.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow.h"

namespace kelvora::kvostd::workflow {

namespace {

using camera_stage_sm = camera_stage_calibration_workflow_sm;
using camera_stage_state = camera_stage_calibration_workflow_common::state;

const char* const camera_stage_logger = "camera_stage_calibration_workflow_impl";

}  // namespace

// Nothing is connected yet: until init() has run, the machine does not follow the steps, and
// neither done nor a new picture is passed on from the cantilever step.
camera_stage_calibration_workflow_impl::camera_stage_calibration_workflow_impl(
    stage_referencing_workflow& stage_referencing, lens_correction_workflow& lens_correction,
    lens_stage_correlation_workflow& lens_correlation, cantilever_stage_correlation_workflow& cantilever_correlation)
    : stage_referencing_(stage_referencing),
      lens_correction_(lens_correction),
      lens_correlation_(lens_correlation),
      cantilever_correlation_(cantilever_correlation),
      sm_(*this, app_framework::run_at_once()) {}

// The slots capture this and use sm_ and the signals, so they are cut before the members go.
camera_stage_calibration_workflow_impl::~camera_stage_calibration_workflow_impl() {
    connections_.clear();
}

void camera_stage_calibration_workflow_impl::init(const std::wstring& folder, core::system_key system_key, bool flag) {
    // The flag sets two values here and one in the cantilever's config: true gives 0 and false for
    // the lens step and 0 for the cantilever, false gives 1 and true, and 1.
    const lens_stage_correlation_config lens_config{folder, flag ? 0 : 1, !flag};
    // The lens config has no field for the system key, unlike the cantilever's, so the key is set
    // as a property and is in place when init() runs.
    lens_correlation_.properties().stage_system_key.set_value(system_key, true);
    lens_correlation_.init(lens_config);
    cantilever_correlation_.init(cantilever_stage_correlation_config{system_key, core::cantilever_element_key,
                                                                     core::experiment_image_element_key, flag ? 0 : 1});
    // Connected last, so on the first init the machine does not react to state reports the steps
    // send while they are set up. On a repeated init the earlier connections stand until this call
    // drops them.
    connect_steps();
}

void camera_stage_calibration_workflow_impl::connect_steps() {
    // A second init replaces the connections: with both kept, every report
    // would come twice, and the top-level workflow would hear done twice.
    connections_.clear();
    auto& cantilever_signals = cantilever_correlation_.signals_pi();
    connections_.add(cantilever_signals.on_done.connect([this] {
        // Processed before done goes out, so a listener that asks status() or calibrated() in its
        // slot sees the state after the abort. That matters for calibrated(), which is false
        // unless the machine is idle.
        process(camera_stage_sm::abort_e{});
        done_.emit();
    }));
    connections_.add(cantilever_signals.on_experiment_picture.connect([this] { experiment_picture_taken_.emit(); }));

    // The value a step emits is not used: only the step's own answer is current.
    connections_.add(stage_referencing_.signals_pi().on_state_changed.connect([this](auto) {
        // The done event is the first template argument and the start event the second. Swapped,
        // they would still compile, but a finished step would be reported as started.
        follow_step<camera_stage_sm::done_stage_referencing_e, camera_stage_sm::start_stage_referencing_e>(
            stage_referencing_.idle());
    }));
    connections_.add(lens_correction_.signals_pi().on_state_changed.connect([this](auto) {
        follow_step<camera_stage_sm::done_lens_correction_e, camera_stage_sm::start_lens_correction_e>(
            lens_correction_.idle());
    }));
    // A new lens/stage map invalidates where the cantilever was found, at
    // whatever step the wizard stands.
    connections_.add(lens_correlation_.signals_pi().on_done.connect([this] {
        util::log_debug(camera_stage_logger,
                        "lens_correlation_.signals_pi().on_done() call to remove_cantilever_position()");
        // Calls the step directly and sends the machine no event, so the wizard's place does not
        // change. calibrated() asks for the position afresh on each call, so there is no flag to
        // reset here.
        cantilever_correlation_.remove_cantilever_position();
    }));
    // Separate from the on_done slot above: this one moves the machine, on each state report of
    // the step, whether or not a correlation was completed.
    connections_.add(lens_correlation_.signals_pi().on_state_changed.connect([this](auto) {
        follow_step<camera_stage_sm::done_lens_stage_correlation_e, camera_stage_sm::start_lens_stage_correlation_e>(
            lens_correlation_.idle());
    }));
    connections_.add(cantilever_signals.on_state_changed.connect([this](auto) {
        follow_step<camera_stage_sm::done_cantilever_stage_correlation_e,
                    camera_stage_sm::start_cantilever_stage_correlation_e>(cantilever_correlation_.idle());
    }));
}

// Turns a step's idle answer into one event, and does so for each report. A step that reports two
// busy states and then idle sends start, start, done, so the machine has to cope with a repeated
// start.
template <class DoneEvent, class StartEvent>
void camera_stage_calibration_workflow_impl::follow_step(bool step_idle) {
    if (step_idle)
        process(DoneEvent{});
    else
        process(StartEvent{});
}

void camera_stage_calibration_workflow_impl::abort() {
    util::log_debug(camera_stage_logger, "abort()");
    process(camera_stage_sm::abort_e{});
}

void camera_stage_calibration_workflow_impl::next() {
    util::log_debug(camera_stage_logger, "next()");
    process(camera_stage_sm::next_e{});
}

void camera_stage_calibration_workflow_impl::back() {
    util::log_debug(camera_stage_logger, "back()");
    process(camera_stage_sm::back_e{});
}

// Sends the same event as abort(), but without the log line.
void camera_stage_calibration_workflow_impl::goto_start() {
    process(camera_stage_sm::abort_e{});
}

// Each goto takes the locks once per event: another thread's event may come
// between the two, and they are then taken or dropped by the state it left.
void camera_stage_calibration_workflow_impl::goto_referencing() {
    // The abort comes first, so that the goto event meets the state the abort leaves and not the
    // step where the wizard stood. The three gotos below follow the same order.
    process(camera_stage_sm::abort_e{});
    process(camera_stage_sm::goto_referencing_e{});
}

void camera_stage_calibration_workflow_impl::goto_lens_correction() {
    process(camera_stage_sm::abort_e{});
    process(camera_stage_sm::goto_lens_correction_e{});
}

void camera_stage_calibration_workflow_impl::goto_lens_stage_correlation() {
    process(camera_stage_sm::abort_e{});
    process(camera_stage_sm::goto_lens_stage_correlation_e{});
}

void camera_stage_calibration_workflow_impl::goto_cantilever_stage_correlation() {
    process(camera_stage_sm::abort_e{});
    process(camera_stage_sm::goto_cantilever_stage_correlation_e{});
}

// Maps the machine's state indices to the public enum. A state added to the machine needs a case
// here; otherwise status() throws, and with it idle(), calibrated() and emit_state(), which rely
// on it.
camera_stage_calibration_workflow_common::state camera_stage_calibration_workflow_impl::status() const {
    switch (sm_.current_state_unlocked()) {
        case machine::state_index<camera_stage_sm::idle_start_s>:
            return camera_stage_state::idle_start;
        case machine::state_index<camera_stage_sm::idle_stage_referencing_s>:
            return camera_stage_state::idle_stage_referencing;
        case machine::state_index<camera_stage_sm::running_stage_referencing_s>:
            return camera_stage_state::running_stage_referencing;
        case machine::state_index<camera_stage_sm::idle_lens_correction_s>:
            return camera_stage_state::idle_lens_correction;
        case machine::state_index<camera_stage_sm::running_lens_correction_s>:
            return camera_stage_state::running_lens_correction;
        case machine::state_index<camera_stage_sm::idle_lens_stage_correlation_s>:
            return camera_stage_state::idle_lens_stage_correlation;
        case machine::state_index<camera_stage_sm::running_lens_stage_correlation_s>:
            return camera_stage_state::running_lens_stage_correlation;
        case machine::state_index<camera_stage_sm::idle_lens_cantilever_correlation_s>:
            return camera_stage_state::idle_lens_cantilever_correlation;
        case machine::state_index<camera_stage_sm::running_lens_cantilever_correlation_s>:
            return camera_stage_state::running_lens_cantilever_correlation;
        default:
            KVO_THROW(std::runtime_error("camera_stage_calibration_workflow_impl::status() missing state"));
    }
}

// Lists the idle states by name, so a new one that is not added here counts as running and keeps
// calibrated() false.
bool camera_stage_calibration_workflow_impl::idle() const {
    switch (status()) {
        case camera_stage_state::idle_start:
        case camera_stage_state::idle_stage_referencing:
        case camera_stage_state::idle_lens_correction:
        case camera_stage_state::idle_lens_stage_correlation:
        case camera_stage_state::idle_lens_cantilever_correlation:
            return true;
        default:
            return false;
    }
}

// Answers for the step alone, whatever the machine does: it can be true while another step runs
// and calibrated() is false.
bool camera_stage_calibration_workflow_impl::stage_referenced() const {
    return stage_referencing_.calibrated();
}

bool camera_stage_calibration_workflow_impl::stage_cantilever_correlated() const {
    return cantilever_correlation_.has_cantilever_position();
}

// Tests in order that the machine is idle, the stage is referenced and the cantilever position is
// known, and logs the first test that fails. With an idle machine and a referenced stage but no
// position, the third message is logged and the answer is false. The two lens steps are not asked
// for a result.
bool camera_stage_calibration_workflow_impl::calibrated() const {
    if (!idle()) {
        util::log_debug(camera_stage_logger, "calibrated() false, not idle");
        return false;
    }
    if (!stage_referencing_.calibrated()) {
        util::log_debug(camera_stage_logger, "calibrated() false, not stage_referenced");
        return false;
    }
    if (cantilever_correlation_.has_cantilever_position()) return true;
    util::log_debug(camera_stage_logger, "calibrated() false, not stage_cantilever_correlated");
    return false;
}

// Asks the lens/stage step itself, whereas idle() goes by this machine's state.
bool camera_stage_calibration_workflow_impl::lens_correlation_idle() const {
    return lens_correlation_.idle();
}

bool camera_stage_calibration_workflow_impl::any_lens_correlated() const {
    return lens_correlation_.any_lens_correlated();
}

// The status is worked out at the moment of the emit, so a state without a mapping throws here and
// no listener is called.
void camera_stage_calibration_workflow_impl::emit_state() {
    state_changed_.emit(status());
}

// The state goes out first, so listeners know the new step by the time done arrives.
void camera_stage_calibration_workflow_impl::emit_state_and_done() {
    emit_state();
    done_.emit();
}

// The signals are matched by position and refer into impl_, which must therefore be built first.
// done_ and experiment_picture_taken_ have the same signature, so the compiler would not notice if
// they were swapped.
camera_stage_calibration_workflow::camera_stage_calibration_workflow(
    stage_referencing_workflow& stage_referencing, lens_correction_workflow& lens_correction,
    lens_stage_correlation_workflow& lens_correlation, cantilever_stage_correlation_workflow& cantilever_correlation)
    : workflow_module_base("camera_stage_calibration_workflow"),
      impl_(std::make_unique<camera_stage_calibration_workflow_impl>(stage_referencing, lens_correction,
                                                                     lens_correlation, cantilever_correlation)),
      signals_{signal_ref<void()>(impl_->unused_),
               signal_ref<void(camera_stage_calibration_workflow_common::state)>(impl_->state_changed_),
               signal_ref<void()>(impl_->done_), signal_ref<void()>(impl_->experiment_picture_taken_)} {}

// Defined here, where the implementation is a complete type, as unique_ptr needs that to delete
// it.
camera_stage_calibration_workflow::~camera_stage_calibration_workflow() = default;

void camera_stage_calibration_workflow::init(const std::wstring& folder, core::system_key system_key, bool flag) {
    impl_->init(folder, system_key, flag);
}

void camera_stage_calibration_workflow::abort() {
    impl_->abort();
}

void camera_stage_calibration_workflow::next() {
    impl_->next();
}

void camera_stage_calibration_workflow::back() {
    impl_->back();
}

void camera_stage_calibration_workflow::goto_start() {
    impl_->goto_start();
}

void camera_stage_calibration_workflow::goto_referencing() {
    impl_->goto_referencing();
}

void camera_stage_calibration_workflow::goto_lens_correction() {
    impl_->goto_lens_correction();
}

void camera_stage_calibration_workflow::goto_lens_stage_correlation() {
    impl_->goto_lens_stage_correlation();
}

void camera_stage_calibration_workflow::goto_cantilever_stage_correlation() {
    impl_->goto_cantilever_stage_correlation();
}

camera_stage_calibration_workflow_common::state camera_stage_calibration_workflow::status() const {
    return impl_->status();
}

bool camera_stage_calibration_workflow::idle() const {
    return impl_->idle();
}

bool camera_stage_calibration_workflow::stage_referenced() const {
    return impl_->stage_referenced();
}

bool camera_stage_calibration_workflow::lens_stage_correlated() const {
    return true;
}

bool camera_stage_calibration_workflow::stage_cantilever_correlated() const {
    return impl_->stage_cantilever_correlated();
}

bool camera_stage_calibration_workflow::calibrated() const {
    return impl_->calibrated();
}

// Hands out the workflow given to the constructor, not a copy, so calls on it act on the step the
// machine follows.
stage_referencing_workflow& camera_stage_calibration_workflow::stage_referencing() {
    return impl_->stage_referencing_;
}

cantilever_stage_correlation_workflow& camera_stage_calibration_workflow::cantilever_stage_correlation() {
    return impl_->cantilever_correlation_;
}

// The picture signal carries no argument, so a listener fetches the picture here; it is read from
// the cantilever step on each call.
std::shared_ptr<util::experiment_image> camera_stage_calibration_workflow::experiment_picture() const {
    return impl_->cantilever_correlation_.experiment_picture();
}

// Returns no picture. The cantilever step's picture signal is passed on to this module's
// listeners, provided init() has connected it.
void camera_stage_calibration_workflow::take_experiment_picture(camera::camera_device device) {
    impl_->cantilever_correlation_.take_experiment_picture(std::move(device));
}

// The references lead into impl_, so they must not be used after the module is destroyed.
camera_stage_calibration_workflow::signals& camera_stage_calibration_workflow::signals_pi() {
    return signals_;
}

}  // namespace kelvora::kvostd::workflow
