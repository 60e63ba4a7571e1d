/*
 * Wraps the cantilever environment form as a wizard step. init() prepares the workflow's
 * environment and hands it to the form, and Next then advances the workflow.
 */
#include "view/wizard_step_cantilever_environment_qt.h"

#include "kvoqt/spm/widget_cantilever_environment_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/cantilever_environment_workflow.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* environment_step_logger = "wizard_step_cantilever_environment_qt";
}

// Created without a parent, so the step must delete the form itself unless a Qt parent has done
// so.
wizard_step_cantilever_environment_qt::wizard_step_cantilever_environment_qt()
    : form_(new kvoqt::spm::widget_cantilever_environment_qt()) {}

// QPointer turns null once the widget is deleted elsewhere, and deleting null does nothing, so the
// form is never deleted twice.
wizard_step_cantilever_environment_qt::~wizard_step_cantilever_environment_qt() {
    delete form_.data();
}

void wizard_step_cantilever_environment_qt::init(kvostd::workflow::cantilever_calibration_workflow& workflow) {
    kvoqt::ui::log_operation(environment_step_logger, "init");
    workflow_ = &workflow;
    auto& environment = workflow.cantilever_environment();
    // The form offers the list the core holds, so the core reads it first.
    environment.init();
    form_->init(environment);
    // Not yet part of a wizard: nothing to tell.
    set_next_button_state(enabled);
    set_back_button_state(hidden);
    set_cancel_button_state(hidden);
}

// The workflow is advanced before the step reports success; without init() the result is still
// true and no workflow moves.
bool wizard_step_cantilever_environment_qt::do_on_next() {
    kvoqt::ui::log_operation(environment_step_logger, "do_on_next");
    if (workflow_ != nullptr) workflow_->next();
    return true;
}

QWidget* wizard_step_cantilever_environment_qt::do_widget() {
    return form_.data();
}

const std::string& wizard_step_cantilever_environment_qt::do_title() const {
    static const std::string title = "Cantilever Environment";
    return title;
}

}  // namespace kelvora::my_ozu::view
