#include "view/wizard_step_thermal_tune_qt.h"

#include "kvoqt/plot/run_if_alive.h"
#include "kvoqt/spm/widget_thermal_tune_graph_qt.h"
#include "kvoqt/spm/widget_thermal_tune_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/thermal_tune_workflow.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* thermal_step_logger = "wizard_step_thermal_tune_qt";
}

wizard_step_thermal_tune_qt::wizard_step_thermal_tune_qt() : form_(new kvoqt::spm::widget_thermal_tune_qt()) {}

wizard_step_thermal_tune_qt::~wizard_step_thermal_tune_qt() {
    // A report being delivered now is waited for; what was handed to the GUI
    // thread finds the step gone. Then the form may go.
    connections_.clear();
    alive_.reset();
    delete form_.data();
}

void wizard_step_thermal_tune_qt::init(kvostd::workflow::thermal_tune_workflow& workflow) {
    kvoqt::ui::log_operation(thermal_step_logger, "init");
    workflow_ = &workflow;
    form_->init(workflow);
    const std::weak_ptr<int> alive = alive_;
    // The state carried is not used: the update reads the workflow when it
    // runs, so the last report always shows the last state.
    connections_.add(workflow.signals_pi().on_state_changed.connect(
        [this, alive](auto) { kvoqt::plot::run_if_alive(alive, [this] { update_buttons(); }); }));
    // A result discarded from outside (a newly chosen cantilever) comes
    // without a state report.
    connections_.add(workflow.results().result_quality_.value_changed().connect(
        [this, alive](auto) { kvoqt::plot::run_if_alive(alive, [this] { update_buttons(); }); }));
    update_buttons();
}

void wizard_step_thermal_tune_qt::update_buttons() {
    const bool idle = workflow_->idle();
    set_next_button_state(disabled);
    set_back_button_state(disabled);
    set_cancel_button_state(disabled);
    // No jumping away by the step bar during an acquisition.
    set_exit_locked(!idle);
    if (idle) {
        if (workflow_->calibrated()) set_next_button_state(enabled);
        set_back_button_state(enabled);
        set_cancel_button_state(enabled);
    }
    changed_.emit();
}

QWidget* wizard_step_thermal_tune_qt::do_widget() {
    return form_.data();
}

QWidget* wizard_step_thermal_tune_qt::do_information_widget() {
    kvostd::util::log_debug(thermal_step_logger, "do_information_widget()");
    return form_ != nullptr ? form_->information_widget() : nullptr;
}

const std::string& wizard_step_thermal_tune_qt::do_title() const {
    static const std::string title = "Spring Constant by Thermal Tune";
    return title;
}

}  // namespace kelvora::my_ozu::view
