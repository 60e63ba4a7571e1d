/*
 * Draws the one picture the workflow holds, along two paths: init reads it directly, and each
 * later report posts a closure to the GUI thread that asks the workflow for it again. The report
 * itself carries no pixels, so a closure that waited in the queue draws what the workflow holds
 * when it runs. Button clicks go the other way, out through the form's own signal. The workflow
 * pointer is null until init, which therefore has to come first.
 */
#include "kvoqt/spm/widget_experiment_picture_form_qt.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "kvoqt/spm/widget_experiment_preview_qt.h"
#include "kvostd/util/experiment_image.h"
#include "kvostd/util/log.h"
#include "kvostd/util/run_in_ui_thread.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "ui_widget_experiment_picture_form_qt.h"

namespace kelvora::kvoqt::spm {
namespace {

constexpr const char* experiment_picture_form_logger = "widget_experiment_picture_form_qt";

// The picture's pixels, or an empty matrix for a missing picture.
cv::Mat experiment_picture_frame(const std::shared_ptr<kvostd::util::experiment_image>& picture) {
    return picture ? picture->frame() : cv::Mat();
}

}  // namespace

widget_experiment_picture_form_qt::widget_experiment_picture_form_qt(QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::widget_experiment_picture_form_qt>()) {
    form_->setupUi(this);
}

widget_experiment_picture_form_qt::~widget_experiment_picture_form_qt() {
    // First, so that no report of the workflow is handed on any more.
    connections_.clear();
    form_.reset();
}

void widget_experiment_picture_form_qt::init(kvostd::workflow::camera_stage_calibration_workflow& workflow) {
    kvostd::util::log_debug(experiment_picture_form_logger, "init()");
    workflow_ = &workflow;
    form_->qpush_button_take_picture_->show();
    connect(form_->qpush_button_take_picture_, &QPushButton::clicked, this, [this] { take_picture_requested_.emit(); });

    // The slot runs on the reporting thread, so it only passes this guarded pointer on. The test
    // sits inside the posted closure, on the GUI thread, where the form cannot be destroyed
    // between the test and its use.
    const QPointer<widget_experiment_picture_form_qt> self(this);
    connections_.add(workflow.signals_pi().on_experiment_picture.connect([self] {
        kvostd::util::run_in_ui_thread([self] {
            if (!self) return;
            self->form_->qlabel_current_picture_->show();
            self->form_->qgraphics_view_current_picture_->show();
            self->form_->qgraphics_view_current_picture_->set_picture(
                experiment_picture_frame(self->workflow_->experiment_picture()));
        });
    }));
    // Connected first, read second: a picture that arrives between the two steps still brings a
    // report. In the other order it would stay unseen until the next one.
    show_current_picture();
}

void widget_experiment_picture_form_qt::set_take_picture_enabled(bool enabled) {
    kvostd::util::log_debug(experiment_picture_form_logger, "set_take_picture_enabled()");
    form_->qpush_button_take_picture_->setEnabled(enabled);
}

widget_experiment_picture_form_qt::take_picture_signal& widget_experiment_picture_form_qt::take_picture_requested() {
    return take_picture_requested_;
}

void widget_experiment_picture_form_qt::show_current_picture() {
    const cv::Mat frame = experiment_picture_frame(workflow_->experiment_picture());
    // A matrix with a data pointer but no elements counts as no picture too.
    const bool has_picture = frame.data != nullptr && !frame.empty();
    if (has_picture) {
        form_->qgraphics_view_current_picture_->set_picture(frame);
    } else {
        // Not final: the next report shows the label and the view again.
        form_->qlabel_current_picture_->hide();
        form_->qgraphics_view_current_picture_->hide();
    }
}

}  // namespace kelvora::kvoqt::spm
