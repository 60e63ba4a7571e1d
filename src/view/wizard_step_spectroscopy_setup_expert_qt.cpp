/*
 * Connects the expert set-up form to the set-up workflow and to the automated measurement inside
 * it. init binds the form to that measurement, takes over the present read-only state and
 * subscribes to both state signals. From then on the meta state decides whether the form and the
 * grids can be edited, and the measurement's state decides whether the step may be left. Next,
 * Back and Cancel are passed to the set-up workflow and answer false before init.
 */
#include "view/wizard_step_spectroscopy_setup_expert_qt.h"

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/plot/run_if_alive.h"
#include "kvoqt/spm/widget_spectroscopy_setup_expert_qt.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/automated_spectroscopy_setup_workflow.h"
#include "view/spectroscopy_setup_step_page.h"
#include "view/widget_still_image_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* setup_expert_logger = "wizard_step_spectroscopy_setup_expert_qt";
}

wizard_step_spectroscopy_setup_expert_qt::wizard_step_spectroscopy_setup_expert_qt()
    : form_(std::make_unique<kvoqt::spm::widget_spectroscopy_setup_expert_qt>()) {}

wizard_step_spectroscopy_setup_expert_qt::~wizard_step_spectroscopy_setup_expert_qt() {
    // A report being delivered now is waited for; what was handed to the GUI
    // thread finds the step gone. Then the form may go.
    connections_.clear();
    // Goes before the form, because the handed-over tasks use form_ and check this token first.
    alive_.reset();
    form_.reset();
}

void wizard_step_spectroscopy_setup_expert_qt::init(application::my_ozu_session& session,
                                                    widget_measurement_qt* measurement) {
    kvoqt::ui::log_operation(setup_expert_logger, "init");
    session_ = &session;
    measurement_ = measurement;
    auto& setup = session.workflow_manager()->automated_spectroscopy_setup();
    auto& automated = setup.automated_spec();
    form_->init(automated);
    // The signal reports only changes, so the state that holds now has to be read once here.
    form_->set_read_only(setup.meta_state() == meta_state::read_only);

    // Handlers hold the token weakly; a shared copy in a connection or task would keep it alive
    // after the destructor's reset.
    const std::weak_ptr<int> alive = alive_;
    connections_.add(setup.signals_pi().on_meta_state_changed.connect([this, alive](meta_state state) {
        kvoqt::plot::run_if_alive(alive, [this, state] { on_meta_state_changed(state); });
    }));
    connections_.add(automated.signals_pi().on_state_changed.connect([this, alive](automated_state state) {
        kvoqt::plot::run_if_alive(alive, [this, state] { on_automated_state_changed(state); });
    }));
}

void wizard_step_spectroscopy_setup_expert_qt::set_grid_editing(bool editing) {
    set_spectroscopy_picture_interaction(measurement_,
                                         editing ? widget_still_image_qt::place_grids : widget_still_image_qt::none);
}

void wizard_step_spectroscopy_setup_expert_qt::do_on_entry() {
    if (session_ == nullptr) return;
    const bool offline = session_->workflow_manager()->main_workflow().state() ==
                         application::my_ozu_workflow_common::state::offline_analysis;
    // Entry goes by the main workflow: in offline analysis the picture's interaction mode becomes
    // none, in its other states place_grids.
    set_grid_editing(!offline);
    set_next_button_state(hidden);
}

bool wizard_step_spectroscopy_setup_expert_qt::do_on_next() {
    if (session_ == nullptr) return false;
    session_->workflow_manager()->automated_spectroscopy_setup().next();
    return true;
}

bool wizard_step_spectroscopy_setup_expert_qt::do_on_back() {
    if (session_ == nullptr) return false;
    session_->workflow_manager()->automated_spectroscopy_setup().back();
    return true;
}

bool wizard_step_spectroscopy_setup_expert_qt::do_on_cancel() {
    if (session_ == nullptr) return false;
    session_->workflow_manager()->automated_spectroscopy_setup().abort();
    return true;
}

// form_ keeps ownership, so the caller must not delete the widget.
QWidget* wizard_step_spectroscopy_setup_expert_qt::do_widget() {
    return form_.get();
}

QWidget* wizard_step_spectroscopy_setup_expert_qt::do_information_widget() {
    kvostd::util::log_debug(setup_expert_logger, "do_information_widget() START");
    QWidget* page = spectroscopy_setup_information_widget(measurement_);
    kvostd::util::log_debug(setup_expert_logger, "do_information_widget() END");
    return page;
}

const std::string& wizard_step_spectroscopy_setup_expert_qt::do_title() const {
    static const std::string title = "Setup";
    return title;
}

// Form and picture change together, so grids cannot be placed while the parameters are locked.
// Only read_only locks; the other meta states open both.
void wizard_step_spectroscopy_setup_expert_qt::on_meta_state_changed(meta_state state) {
    const bool read_only = state == meta_state::read_only;
    form_->set_read_only(read_only);
    set_grid_editing(!read_only);
}

// Only running locks the exit; a change to another state releases it again.
void wizard_step_spectroscopy_setup_expert_qt::on_automated_state_changed(automated_state state) {
    set_exit_locked(state == automated_state::running);
}

}  // namespace kelvora::my_ozu::view
