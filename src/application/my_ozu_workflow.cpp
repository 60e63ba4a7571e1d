/*
 * Forwards the operator's steps, the set-up calls and the state queries to the implementation
 * object, which owns the state machine, the properties and the signals. The steps and the log and
 * about switches write their signature to the log before they act, so a step that the machine then
 * refuses still leaves a trace. Windows learn of changes through the signal references handed out
 * here and can then ask the queries.
 */
#include "application/my_ozu_workflow.h"

#include <boost/current_function.hpp>

#include "application/my_ozu_workflow_impl.h"
#include "kvostd/util/log.h"

namespace kelvora::my_ozu::application {

namespace {
// Takes the signature as an argument because BOOST_CURRENT_FUNCTION names the function it is
// expanded in; expanded here it would name this helper for each caller.
void log_signature(const char* signature) {
    kvostd::util::log(kvostd::util::log_level::debug, "my_ozu_workflow", signature);
}
}  // namespace

// The signal references bind to signals inside the implementation object, so impl_ has to be
// initialised before signals_. Members are initialised in the order of their declaration, whatever
// the order written here, so the two must not be swapped in the class. On destruction the
// references go first.
my_ozu_workflow::my_ozu_workflow(kvostd::core::com_core& com,
                                 kvostd::workflow::application_control_workflow& application_control,
                                 kvostd::workflow::automated_spectroscopy_setup_workflow& automated_spectroscopy_setup,
                                 kvostd::workflow::camera_stage_calibration_workflow& camera_stage_calibration,
                                 kvostd::workflow::cantilever_calibration_workflow& cantilever_calibration)
    : workflow_module_base("my_ozu_workflow"),
      impl_(std::make_unique<my_ozu_workflow_impl>(com, application_control, automated_spectroscopy_setup,
                                                   camera_stage_calibration, cantilever_calibration)),
      signals_{signal_ref<void()>(impl_->unused_), signal_ref<void()>(impl_->on_cantilever_calibrated_),
               signal_ref<void(my_ozu_workflow_common::state)>(impl_->on_state_changed_),
               signal_ref<void()>(impl_->on_spectroscopy_changed_)} {}

// Defined here, where the implementation class is complete; the header only declares it, and
// unique_ptr needs the full type to delete it.
my_ozu_workflow::~my_ozu_workflow() = default;

void my_ozu_workflow::calibrate_video_stage() {
    log_signature(BOOST_CURRENT_FUNCTION);
    impl_->calibrate_video_stage();
}

void my_ozu_workflow::calibrate_cantilever() {
    log_signature(BOOST_CURRENT_FUNCTION);
    impl_->calibrate_cantilever();
}

void my_ozu_workflow::open_experiment_settings() {
    log_signature(BOOST_CURRENT_FUNCTION);
    impl_->open_experiment_settings();
}

void my_ozu_workflow::prepare_spectroscopy() {
    log_signature(BOOST_CURRENT_FUNCTION);
    impl_->prepare_spectroscopy();
}

void my_ozu_workflow::enter_offline_analysis() {
    log_signature(BOOST_CURRENT_FUNCTION);
    impl_->enter_offline_analysis();
}

// The flag lives in the properties, not in the machine, so the log can be shown or hidden in any
// state without a step change.
void my_ozu_workflow::show_log() {
    log_signature(BOOST_CURRENT_FUNCTION);
    impl_->properties_.log_visible_.set_value(true, true);
}

void my_ozu_workflow::hide_log() {
    log_signature(BOOST_CURRENT_FUNCTION);
    impl_->properties_.log_visible_.set_value(false, true);
}

void my_ozu_workflow::show_about() {
    log_signature(BOOST_CURRENT_FUNCTION);
    impl_->properties_.about_visible_.set_value(true, true);
}

void my_ozu_workflow::hide_about() {
    log_signature(BOOST_CURRENT_FUNCTION);
    impl_->properties_.about_visible_.set_value(false, true);
}

// Unlike the steps above, this call and connect_controller() write no signature to the log.
void my_ozu_workflow::set_hardware_setup(const std::wstring& data_folder, int hardware_setup) {
    impl_->set_hardware_setup(data_folder, hardware_setup);
}

void my_ozu_workflow::connect_controller() {
    impl_->connect_controller();
}

// Refers into the implementation object, so the reference is valid only as long as this workflow
// lives.
my_ozu_workflow_properties& my_ozu_workflow::properties() {
    return impl_->properties_;
}

my_ozu_workflow::signals& my_ozu_workflow::signals_pi() {
    return signals_;
}

my_ozu_workflow_common::state my_ozu_workflow::state() const {
    return impl_->state();
}

bool my_ozu_workflow::is_calibrating_camera_stage() const {
    return impl_->is_calibrating_camera_stage();
}

bool my_ozu_workflow::is_calibrating_cantilever() const {
    return impl_->is_calibrating_cantilever();
}

bool my_ozu_workflow::can_calibrate_camera_stage() const {
    return impl_->can_calibrate_camera_stage();
}

// Not a plain read: a refusal by one of the calibration checks writes its reason to the log on
// each call, as it does for can_prepare_spectroscopy() and can_start_spectroscopy().
bool my_ozu_workflow::can_calibrate_cantilever() const {
    return impl_->can_calibrate_cantilever();
}

bool my_ozu_workflow::can_prepare_spectroscopy() const {
    return impl_->can_prepare_spectroscopy();
}

bool my_ozu_workflow::can_start_spectroscopy() const {
    return impl_->can_start_spectroscopy();
}

bool my_ozu_workflow::can_stop_spectroscopy() const {
    return impl_->can_stop_spectroscopy();
}

}  // namespace kelvora::my_ozu::application
