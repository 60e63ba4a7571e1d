/*
 * Ties the compensation form and the wizard's buttons to one compensation workflow. Once init has
 * subscribed, a state report is handed to the GUI thread, where update_buttons turns the
 * workflow's current idle flag into button states and the exit lock. In the other direction Next,
 * Back and Cancel start or abort the workflow, and their return value says whether the wizard may
 * act on the press. init comes before the page is used, as update_buttons relies on the workflow
 * pointer it sets.
 */
#include "view/wizard_step_comp_dc_z_qt.h"

#include "kvoqt/plot/run_if_alive.h"
#include "kvoqt/spm/widget_com_dc_form_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_still_image_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* comp_dc_simple_logger = "wizard_step_comp_dc_z_qt";
}

wizard_step_comp_dc_z_qt::wizard_step_comp_dc_z_qt(QWidget* parent)
    : form_(new kvoqt::spm::widget_com_dc_form_qt(parent)) {}

wizard_step_comp_dc_z_qt::~wizard_step_comp_dc_z_qt() {
    // A report being delivered now is waited for; what was handed to the GUI
    // thread finds the step gone. Then the form may go.
    connections_.clear();
    alive_.reset();
    delete form_.data();
}

void wizard_step_comp_dc_z_qt::init(kvostd::workflow::comp_dc_workflow& workflow, widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(comp_dc_simple_logger, "init");
    workflow_ = &workflow;
    image_area_ = image_area;
    form_->init(workflow);
    form_->set_simple_mode();
    // Held weakly, so the stored handler does not keep the token alive and the destructor's reset
    // really expires it.
    const std::weak_ptr<int> alive = alive_;
    connections_.add(workflow.signals_pi().state_changed.connect(
        [this, alive](auto) { kvoqt::plot::run_if_alive(alive, [this] { update_buttons(); }); }));
}

void wizard_step_comp_dc_z_qt::update_buttons() {
    // Asked on the GUI thread: reports from the caller's and the worker's
    // threads may arrive in either order.
    const bool idle = workflow_->idle();
    set_next_button_state(idle ? enabled : disabled);
    set_back_button_state(idle ? enabled : disabled);
    set_cancel_button_state(enabled);
    // Set after the three states, because the lock's change is what makes the wizard read them.
    set_exit_locked(!idle);
}

void wizard_step_comp_dc_z_qt::do_on_entry() {
    kvoqt::ui::log_operation(comp_dc_simple_logger, "do_on_entry");
    if (image_area_ != nullptr) image_area_->still_image()->set_interaction_mode(widget_still_image_qt::none);
}

// A press without a result starts a run and returns false; a press after that run has succeeded
// finds calibrated() true and returns true.
bool wizard_step_comp_dc_z_qt::do_on_next() {
    kvoqt::ui::log_operation(comp_dc_simple_logger, "do_on_next");
    if (workflow_ == nullptr) return false;
    if (workflow_->calibrated()) return true;
    workflow_->start();
    return false;
}

bool wizard_step_comp_dc_z_qt::do_on_back() {
    kvoqt::ui::log_operation(comp_dc_simple_logger, "do_on_back");
    if (workflow_ != nullptr) workflow_->abort();
    return true;
}

// While running, the first press aborts and keeps the page; once idle, the next press passes on to
// the wizard.
bool wizard_step_comp_dc_z_qt::do_on_cancel() {
    kvoqt::ui::log_operation(comp_dc_simple_logger, "do_on_cancel");
    if (workflow_ == nullptr || workflow_->idle()) return true;
    workflow_->abort();
    return false;
}

QWidget* wizard_step_comp_dc_z_qt::do_widget() {
    return form_.data();
}

QWidget* wizard_step_comp_dc_z_qt::do_information_widget() {
    return image_area_;
}

const std::string& wizard_step_comp_dc_z_qt::do_title() const {
    static const std::string title = "Deflection Cross-Talk Compensation";
    return title;
}

}  // namespace kelvora::my_ozu::view
