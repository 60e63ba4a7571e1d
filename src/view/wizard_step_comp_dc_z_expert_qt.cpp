#include "view/wizard_step_comp_dc_z_expert_qt.h"

#include "kvoqt/plot/run_if_alive.h"
#include "kvoqt/spm/widget_com_dc_form_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/workflow/cantilever_calibration_workflow.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_still_image_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* comp_dc_expert_logger = "wizard_step_comp_dc_z_expert_qt";
}

wizard_step_comp_dc_z_expert_qt::wizard_step_comp_dc_z_expert_qt(QWidget* parent)
    : form_(new kvoqt::spm::widget_com_dc_form_qt(parent)) {}

wizard_step_comp_dc_z_expert_qt::~wizard_step_comp_dc_z_expert_qt() {
    // A report being delivered now is waited for; what was handed to the GUI
    // thread finds the step gone. Then the form may go.
    connections_.clear();
    alive_.reset();
    delete form_.data();
}

void wizard_step_comp_dc_z_expert_qt::init(kvostd::workflow::cantilever_calibration_workflow& workflow,
                                           widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(comp_dc_expert_logger, "init");
    workflow_ = &workflow;
    image_area_ = image_area;
    auto& compensation = workflow.comp_dc();
    form_->init(compensation);
    const std::weak_ptr<int> alive = alive_;
    connections_.add(compensation.signals_pi().state_changed.connect([this, alive](auto) {
        // The state is asked again on the GUI thread: reports from the caller's
        // and the worker's threads may arrive in either order.
        kvoqt::plot::run_if_alive(alive, [this] { set_exit_locked(!workflow_->comp_dc().idle()); });
    }));
}

void wizard_step_comp_dc_z_expert_qt::do_on_entry() {
    kvoqt::ui::log_operation(comp_dc_expert_logger, "do_on_entry");
    if (image_area_ != nullptr) image_area_->still_image()->set_interaction_mode(widget_still_image_qt::none);
}

QWidget* wizard_step_comp_dc_z_expert_qt::do_widget() {
    return form_.data();
}

QWidget* wizard_step_comp_dc_z_expert_qt::do_information_widget() {
    return image_area_;
}

const std::string& wizard_step_comp_dc_z_expert_qt::do_title() const {
    static const std::string title = "Deflection Cross-Talk Compensation";
    return title;
}

}  // namespace kelvora::my_ozu::view
