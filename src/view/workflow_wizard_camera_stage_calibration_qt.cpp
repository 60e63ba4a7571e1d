/*
 * Ties five calibration pages to one workflow that decides which of them is current. Control runs
 * in a circle: a page's Next, Back or Cancel calls the workflow, the workflow reports its new
 * state, and update_ui turns that state into a page and posts the change. A step button takes the
 * same way through a goto call. Apart from this, init wires the cantilever step's picture and
 * reachable area straight to the automated measurement. Nothing is connected before init, which
 * needs the session's workflows to exist.
 */
#include "view/workflow_wizard_camera_stage_calibration_qt.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "application/my_ozu_session.h"
#include "application/my_ozu_workflow_manager.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/automated_spec_workflow.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "kvostd/workflow/lens_correction_workflow.h"
#include "kvostd/workflow/lens_stage_correlation_workflow.h"
#include "kvostd/workflow/stage_referencing_workflow.h"
#include "view/widget_image_area_qt.h"
#include "view/wizard_step_camera_stage_start_qt.h"
#include "view/wizard_step_cantilever_stage_correlation_qt.h"
#include "view/wizard_step_lens_correction_qt.h"
#include "view/wizard_step_lens_stage_correlation_qt.h"
#include "view/wizard_step_stage_referencing_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* camera_stage_wizard_logger = "workflow_wizard_camera_stage_calibration_qt";
using camera_stage_state = kvostd::workflow::camera_stage_calibration_workflow_common::state;
}  // namespace

// Only creates the pages, which this object owns through its unique pointers. They have no
// workflow until init hands each its own.
workflow_wizard_camera_stage_calibration_qt::workflow_wizard_camera_stage_calibration_qt(QWidget* parent)
    : workflow_wizard_qt("Camera Stage Calibration", parent),
      start_(std::make_unique<wizard_step_camera_stage_start_qt>()),
      stage_referencing_(std::make_unique<wizard_step_stage_referencing_qt>()),
      lens_correction_(std::make_unique<wizard_step_lens_correction_qt>()),
      lens_stage_correlation_(std::make_unique<wizard_step_lens_stage_correlation_qt>()),
      cantilever_stage_correlation_(std::make_unique<wizard_step_cantilever_stage_correlation_qt>()) {}

workflow_wizard_camera_stage_calibration_qt::~workflow_wizard_camera_stage_calibration_qt() {
    // The workflows may be reporting on their threads right now: the
    // disconnect waits for those reports, and no later one reaches the
    // wizard. The members then go in reverse order: the routes, then the
    // steps, the last one first.
    connections_.clear();
}

void workflow_wizard_camera_stage_calibration_qt::init(application::my_ozu_session& session,
                                                       widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(camera_stage_wizard_logger, "init");
    auto* manager = session.workflow_manager();
    // Checked before anything is changed, so after the throw workflow_ is still null and the
    // cancel and step button handlers do nothing.
    if (manager == nullptr)
        throw std::logic_error("workflow_wizard_camera_stage_calibration_qt::init: the session has no workflows yet");
    auto& workflow = manager->camera_stage_calibration();
    auto& stage_referencing = manager->stage_referencing();
    auto& lens_correction = manager->lens_correction();
    auto& lens_stage_correlation = manager->lens_stage_correlation();
    auto& cantilever_stage_correlation = manager->cantilever_stage_correlation();
    auto& automated = manager->automated_spec();

    // Has to be set before the routes are made, because route_to_workflow copies this pointer into
    // its handlers.
    workflow_ = &workflow;
    image_area_ = image_area;

    start_->init(workflow, image_area);
    stage_referencing_->init(stage_referencing, image_area);
    lens_correction_->init(lens_correction, image_area);
    lens_stage_correlation_->init(lens_stage_correlation, image_area);
    cantilever_stage_correlation_->init(cantilever_stage_correlation, image_area);

    // Pages are added only after their own init, and in the order steps() gives, which is the
    // order of display.
    for (kvoqt::ui::workflow_wizard_step_qt* step : steps()) add_step(step, "");
    for (kvoqt::ui::workflow_wizard_step_qt* step : steps()) route_to_workflow(*step);

    auto& reports = workflow.signals_pi();
    // Subscribed after all pages are added, so a report that arrives at once can already name any
    // of them.
    connections_.add(reports.on_state_changed.connect([this](camera_stage_state state) { update_ui(state); }));
    connections_.add(reports.on_done.connect([this] { notify_wizard_finished(); }));
    // Both reach the automated workflow on the reporting thread; it keeps
    // its own locks.
    auto* cantilever = &cantilever_stage_correlation;
    auto* measurement = &automated;
    // The signal carries no picture, so the handler fetches it from the cantilever workflow when
    // the report comes. It captures the two workflows and not the wizard.
    connections_.add(cantilever->signals_pi().on_experiment_picture.connect(
        [cantilever, measurement] { measurement->experiment_image(cantilever->experiment_picture()); }));
    // Position and size are cut separately, each towards zero: an area at x 10.9 with width 99.7
    // is passed on as x 10 and width 99, so its right edge moves from 110.6 to 109.
    connections_.add(cantilever->properties().possible_experiment_area.value_changed().connect(
        [measurement](const cv::Rect_<double>& area) {
            // Whole pixels, truncated as the views draw the area.
            measurement->measurement_image_area({static_cast<std::int32_t>(area.x), static_cast<std::int32_t>(area.y),
                                                 static_cast<std::int32_t>(area.width),
                                                 static_cast<std::int32_t>(area.height)});
        }));
    do_on_initialized();
}

// The one place that lists the pages for adding and routing. A new page belongs here, with the
// array size raised, and also in update_ui and on_step_button_clicked, which name the pages one by
// one.
std::array<kvoqt::ui::workflow_wizard_step_qt*, 5> workflow_wizard_camera_stage_calibration_qt::steps() const {
    return {start_.get(), stage_referencing_.get(), lens_correction_.get(), lens_stage_correlation_.get(),
            cantilever_stage_correlation_.get()};
}

// The handlers hold a copy of the workflow pointer, so they do not go through the wizard when a
// page signals.
void workflow_wizard_camera_stage_calibration_qt::route_to_workflow(kvoqt::ui::workflow_wizard_step_qt& step) {
    auto* w = workflow_;
    step_routes_.add(step.next_signal().connect([w] { w->next(); }));
    step_routes_.add(step.back_signal().connect([w] { w->back(); }));
    step_routes_.add(step.cancel_signal().connect([w] { w->abort(); }));
}

// May run off the GUI thread because it only reads page pointers that stay the same from
// construction to destruction, and leaves the actual change to the post.
void workflow_wizard_camera_stage_calibration_qt::update_ui(camera_stage_state state) {
    kvostd::util::log_debug(camera_stage_wizard_logger,
                            "update_ui() state: " + std::to_string(static_cast<int>(state)));
    kvoqt::ui::workflow_wizard_step_qt* page = nullptr;
    switch (state) {
        case camera_stage_state::idle_start:
            page = start_.get();
            break;
        case camera_stage_state::idle_stage_referencing:
            page = stage_referencing_.get();
            break;
        case camera_stage_state::idle_lens_correction:
            page = lens_correction_.get();
            break;
        case camera_stage_state::idle_lens_stage_correlation:
            page = lens_stage_correlation_.get();
            break;
        case camera_stage_state::idle_lens_cantilever_correlation:
            page = cantilever_stage_correlation_.get();
            break;
        default:
            // A step runs: its page stays.
            return;
    }
    post_set_current_step(page);
}

// The workflow is null until init has run, and a cancel before that has nothing to abort.
void workflow_wizard_camera_stage_calibration_qt::do_on_wizard_cancel() {
    if (workflow_ != nullptr) workflow_->abort();
}

// Asks the workflow to go to the step instead of switching the page directly, so the two cannot
// drift apart. A step that is none of the five causes no goto.
void workflow_wizard_camera_stage_calibration_qt::on_step_button_clicked(kvoqt::ui::workflow_wizard_step_qt* step) {
    if (workflow_ == nullptr || step == nullptr) return;
    if (step == start_.get())
        workflow_->goto_start();
    else if (step == stage_referencing_.get())
        workflow_->goto_referencing();
    else if (step == lens_correction_.get())
        workflow_->goto_lens_correction();
    else if (step == lens_stage_correlation_.get())
        workflow_->goto_lens_stage_correlation();
    else if (step == cantilever_stage_correlation_.get())
        workflow_->goto_cantilever_stage_correlation();
    // The status is read back after the request, so the page follows where the workflow really
    // stands. If it did not move, its present page is posted again; if a step is running, nothing
    // changes.
    update_ui(workflow_->status());
}

}  // namespace kelvora::my_ozu::view
