/*
 * Drives the compensation workflow from two buttons and redraws the page from the workflow's
 * state. Signals and buttons do not switch widgets themselves: state changes lead to update_view,
 * which asks the workflow afresh and combines its answer with the two flags, start_requested_ and
 * simple_mode_. The result edit is separate from this path and follows its own binding.
 */
#include "kvoqt/spm/widget_com_dc_form_qt.h"

#include <QPointer>
#include <QPushButton>

#include "kvoqt/ui/bind_sci_line_edit.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/comp_dc_workflow.h"
#include "ui_widget_com_dc_form_qt.h"

namespace kelvora::kvoqt::spm {
namespace {

constexpr const char* com_dc_form_logger = "widget_com_dc_form_qt";
// Digits of the compensation factor, a small number near 0.01.
constexpr int compensation_precision = 7;
// What the binding shows first, as the other forms' edits do.
constexpr int bound_precision = 2;

}  // namespace

widget_com_dc_form_qt::widget_com_dc_form_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_com_dc_form_qt>()) {
    form_->setupUi(this);
}

// Connections go before the form, because both the state handler and the result binding reach its
// widgets.
widget_com_dc_form_qt::~widget_com_dc_form_qt() {
    connections_.clear();
    form_.reset();
}

void widget_com_dc_form_qt::init(kvostd::workflow::comp_dc_workflow& workflow) {
    kvostd::util::log_debug(com_dc_form_logger, "init()");
    workflow_ = &workflow;

    // The handler may run on the workflow's worker, so it carries this guarded pointer and tests
    // it only inside the GUI task. A task still queued when the page is destroyed then finds null
    // and does nothing.
    const QPointer<widget_com_dc_form_qt> page(this);
    connections_.add(
        workflow.signals_pi().state_changed.connect([page](kvostd::workflow::comp_dc_workflow_common::state) {
            kvostd::util::run_in_ui_thread([page] {
                if (page) page->update_view();
            });
        }));

    ui::bind_sci_line_edit(connections_, form_->qline_edit_deflection_factor_, workflow.result(), bound_precision);
    // Widening to the factor's digits makes the edit commit its value once
    // more, which stores nothing new.
    form_->qline_edit_deflection_factor_->set_precision(compensation_precision, true);

    // The signal reports changes only, so the state found at init has to be drawn by hand.
    start_requested_ = false;
    update_view();

    connect(form_->qpush_button_start_, &QPushButton::clicked, this, [this] {
        workflow_->start();
        start_requested_ = true;
    });
    connect(form_->qpush_button_abort_, &QPushButton::clicked, this, [this] { workflow_->abort(); });
}

// May come before init: the flag is kept, update_view hides all parts and returns, and init's own
// refresh then applies the mode.
void widget_com_dc_form_qt::set_simple_mode() {
    kvostd::util::log_debug(com_dc_form_logger, "set_simple_mode()");
    simple_mode_ = true;
    const QPointer<widget_com_dc_form_qt> page(this);
    kvostd::util::run_in_ui_thread([page] {
        if (page) page->update_view();
    });
}

void widget_com_dc_form_qt::update_view() {
    kvostd::util::log_debug(com_dc_form_logger, "update_view()");
    // All parts are hidden first, so each branch below only has to show what its state needs and
    // nothing is left over from the state before.
    form_->qwidget_running_->hide();
    form_->qwidget_result_->hide();
    form_->qwidget_failed_->hide();
    form_->qpush_button_abort_->hide();
    form_->qpush_button_start_->hide();
    // Before init there is nothing to show the state of.
    if (workflow_ == nullptr) return;

    if (workflow_->idle()) {
        const bool calibrated = workflow_->calibrated();
        // In the simple mode with no result after a Start, the page shows the failure text and the
        // result but no Start; once calibrated() is true, Start appears and the failure text stays
        // away.
        if (!simple_mode_ || calibrated) form_->qpush_button_start_->show();
        if (!calibrated && start_requested_) form_->qwidget_failed_->show();
        form_->qwidget_result_->show();
    } else {
        form_->qwidget_running_->show();
        form_->qpush_button_abort_->show();
    }
}

}  // namespace kelvora::kvoqt::spm
