/*
 * Keeps the wizard's buttons in step with a deflection sensitivity run and passes the operator's
 * moves on to the surrounding cantilever calibration. Two reports arrive through init's
 * subscriptions: a state change sets the three buttons and the step bar lock, a change of the
 * calibrated result sets Next alone. Both store the states first and then emit changed_ once.
 * Entering the page turns on position picking in the still picture and leaving it turns it off.
 * init must run before either report handler, since both reach the result through the workflow
 * pointer.
 */
#include "view/wizard_step_deflection_sensitivity_qt.h"

#include "kvoqt/plot/run_if_alive.h"
#include "kvoqt/spm/widget_deflection_sensitivity_form_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_still_image_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* deflection_step_logger = "wizard_step_deflection_sensitivity_qt";
}

wizard_step_deflection_sensitivity_qt::wizard_step_deflection_sensitivity_qt(QWidget* parent)
    : form_(new kvoqt::spm::widget_deflection_sensitivity_form_qt(parent)) {}

wizard_step_deflection_sensitivity_qt::~wizard_step_deflection_sensitivity_qt() {
    // A report being delivered now is waited for; what was handed to the GUI
    // thread finds the step gone. Then the form may go.
    connections_.clear();
    alive_.reset();
    // The form may already be gone with its parent; the guarded pointer is then null and the
    // delete does nothing.
    delete form_.data();
}

void wizard_step_deflection_sensitivity_qt::init(kvostd::workflow::cantilever_calibration_workflow& workflow,
                                                 widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(deflection_step_logger, "init");
    workflow_ = &workflow;
    image_area_ = image_area;
    auto& sensitivity = workflow.deflection_sensitivity();
    form_->init(&sensitivity);
    // Moving on with a new sensitivity also takes the tip off the sample.
    sensitivity.properties().withdraw_after_apply_ = true;

    const std::weak_ptr<int> alive = alive_;
    connections_.add(sensitivity.signals_pi().on_state_changed.connect([this, alive](deflection_state state) {
        kvoqt::plot::run_if_alive(alive, [this, state] { update_buttons(state); });
    }));
    connections_.add(sensitivity.signals_pi().on_calibrated_changed.connect(
        [this, alive] { kvoqt::plot::run_if_alive(alive, [this] { check_quality(); }); }));
}

// Needs init to have run, as the pointer is not checked here. The report handlers are connected by
// init itself, and do_on_next tests the pointer before it calls this.
kvostd::workflow::deflection_sensitivity_workflow& wizard_step_deflection_sensitivity_qt::deflection() {
    return workflow_->deflection_sensitivity();
}

bool wizard_step_deflection_sensitivity_qt::result_unusable() {
    using quality =
        kvostd::workflow::deflection_sensitivity_workflow_common::deflection_sensitivity_result::calibration_quality;
    return deflection().properties().deflection_sensitivity_result_.quality.get_value() == quality::unusable;
}

void wizard_step_deflection_sensitivity_qt::update_buttons(deflection_state state) {
    kvostd::util::log_debug(deflection_step_logger,
                            "update_buttons() state " + std::to_string(static_cast<int>(state)));
    if (state == deflection_state::idle) {
        set_next_button_state(workflow_->calibrated() ? enabled : disabled);
        set_back_button_state(enabled);
        set_cancel_button_state(enabled);
        set_exit_locked(false);
    } else {
        // The step bar must not leave a running calibration behind.
        set_next_button_state(disabled);
        set_back_button_state(disabled);
        set_cancel_button_state(enabled);
        set_exit_locked(true);
    }
    // Has to follow the branches above, as it overrides them: idle and calibrated gives enabled,
    // and an unusable result then turns that into disabled.
    if (result_unusable()) set_next_button_state(disabled);
    changed_.emit();
}

void wizard_step_deflection_sensitivity_qt::check_quality() {
    set_next_button_state(result_unusable() ? disabled : enabled);
    changed_.emit();
}

void wizard_step_deflection_sensitivity_qt::set_interaction_mode(int mode) {
    if (image_area_ != nullptr) image_area_->still_image()->set_interaction_mode(mode);
}

void wizard_step_deflection_sensitivity_qt::do_on_entry() {
    // Until the workflow reports, the operator has a calibration to run.
    set_next_button_state(disabled);
    set_interaction_mode(widget_still_image_qt::pick_position);
}

// Undoes the picking mode of do_on_entry, so that it does not stay on in the shared picture after
// the page is left.
void wizard_step_deflection_sensitivity_qt::do_on_exit() {
    set_interaction_mode(widget_still_image_qt::none);
}

bool wizard_step_deflection_sensitivity_qt::do_on_next() {
    if (workflow_ == nullptr) return false;
    // A form that is gone counts as not applied. Applying comes before next(): if it throws, the
    // calibration does not step and the wizard gets no true.
    if (form_ == nullptr || !form_->results_applied()) deflection().apply_new_deflection_sensitivity();
    workflow_->next();
    return true;
}

bool wizard_step_deflection_sensitivity_qt::do_on_back() {
    if (workflow_ == nullptr) return false;
    workflow_->back();
    return true;
}

// Returns true right after the abort, so one press both aborts the calibration and lets the wizard
// go on with its own cancel.
bool wizard_step_deflection_sensitivity_qt::do_on_cancel() {
    if (workflow_ == nullptr) return false;
    workflow_->abort();
    return true;
}

QWidget* wizard_step_deflection_sensitivity_qt::do_widget() {
    return form_.data();
}

QWidget* wizard_step_deflection_sensitivity_qt::do_information_widget() {
    return image_area_;
}

const std::string& wizard_step_deflection_sensitivity_qt::do_title() const {
    static const std::string title = "Deflection Sensitivity";
    return title;
}

}  // namespace kelvora::my_ozu::view
