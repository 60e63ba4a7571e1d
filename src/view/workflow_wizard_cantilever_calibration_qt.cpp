/*
 * Runs the simple calibration wizard, in which the calibration workflow decides the page and the
 * laser alignment comes up twice. init prepares eight pages, connects the workflow's signals and
 * then sends the workflow to its environment step. The resulting state report comes back through
 * update_ui, which finds the matching page and makes it current. The connection must exist before
 * that first move, or the report would be missed.
 */
#include "view/workflow_wizard_cantilever_calibration_qt.h"

#include <string>

#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "view/cantilever_calibration_wizard_links.h"
#include "view/wizard_step_cantilever_environment_qt.h"
#include "view/wizard_step_comp_dc_z_qt.h"
#include "view/wizard_step_deflection_sensitivity_qt.h"
#include "view/wizard_step_image_capture_qt.h"
#include "view/wizard_step_laser_alignment_qt.h"
#include "view/wizard_step_stage_move.h"
#include "view/wizard_step_thermal_tune_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* simple_cantilever_wizard_logger = "workflow_wizard_cantilever_calibration_qt";
}

// Laser alignment has two page objects, not one used twice, because the frame finds a step's place
// and its button by the step's pointer. One object could not stand for both the second and the
// fifth place.
workflow_wizard_cantilever_calibration_qt::workflow_wizard_cantilever_calibration_qt(QWidget* parent)
    : workflow_wizard_qt("Cantilever Calibration", parent),
      environment_(std::make_unique<wizard_step_cantilever_environment_qt>()),
      laser_alignment_0_(std::make_unique<wizard_step_laser_alignment_qt>()),
      laser_alignment_1_(std::make_unique<wizard_step_laser_alignment_qt>()),
      thermal_tune_(std::make_unique<wizard_step_thermal_tune_qt>()),
      comp_dc_(std::make_unique<wizard_step_comp_dc_z_qt>()),
      deflection_sensitivity_(std::make_unique<wizard_step_deflection_sensitivity_qt>()),
      image_capture_(std::make_unique<wizard_step_image_capture_qt>()),
      stage_move_(std::make_unique<wizard_step_stage_move>()) {}

// Has to be defined where the page classes are complete, since the unique_ptr members delete them.
workflow_wizard_cantilever_calibration_qt::~workflow_wizard_cantilever_calibration_qt() {
    // The workflow may be reporting on a worker right now: the disconnect
    // waits for that report, and no later one reaches the wizard. The
    // routes and the steps go next, the last member first.
    connections_.clear();
}

void workflow_wizard_cantilever_calibration_qt::init(kvostd::workflow::cantilever_calibration_workflow& workflow,
                                                     kvostd::workflow::camera_stage_calibration_workflow& camera_stage,
                                                     widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(simple_cantilever_wizard_logger, "init");
    // Must precede connect_workflow_signals, which dereferences workflow_.
    workflow_ = &workflow;

    environment_->init(workflow);
    laser_alignment_0_->init(workflow, image_area);
    laser_alignment_1_->init(workflow, image_area);
    // This page gets just the compensation part of the workflow, unlike the expert page, which
    // gets the whole workflow. That is why it also needs a route below.
    comp_dc_->init(workflow.comp_dc(), image_area);
    thermal_tune_->init(workflow.thermal_tune());
    deflection_sensitivity_->init(workflow, image_area);
    stage_move_->init(camera_stage.cantilever_stage_correlation(), camera_stage.stage_referencing(), *image_area);

    // Routes carry the Next, Back and Cancel of the four pages whose init does not get the
    // calibration workflow itself. The environment, alignment and deflection sensitivity pages
    // were given it above and have no route here.
    route_cantilever_step(*thermal_tune_, workflow, step_routes_);
    route_cantilever_step(*image_capture_, workflow, step_routes_);
    route_cantilever_step(*stage_move_, workflow, step_routes_);
    route_cantilever_step(*comp_dc_, workflow, step_routes_);

    image_capture_->init(camera_stage, image_area);
    set_step_descriptions();
    for (kvoqt::ui::workflow_wizard_step_qt* step : steps()) add_step(step, "");
    // Has to come after the pages are added and before goto_environment: the report of that move
    // is what selects the first page.
    connect_workflow_signals();
    // The state report runs here on the GUI thread: the environment page
    // becomes current at once.
    workflow.goto_environment();
    announce_cantilever_medium(workflow);
    do_on_initialized();
}

// Display order, with the second alignment page in fifth place, between taking the picture and
// moving the stage.
std::array<kvoqt::ui::workflow_wizard_step_qt*, 8> workflow_wizard_cantilever_calibration_qt::steps() const {
    return {environment_.get(),       laser_alignment_0_.get(), thermal_tune_.get(), image_capture_.get(),
            laser_alignment_1_.get(), stage_move_.get(),        comp_dc_.get(),      deflection_sensitivity_.get()};
}

// The texts serve as translation keys when a page is shown. The two alignment texts differ in one
// word, "scanhead" and "scan head", so they are two separate keys. comp_dc_ is given no text here.
void workflow_wizard_cantilever_calibration_qt::set_step_descriptions() {
    environment_->set_description(
        "Please, select the cantilever, the surrounding medium and its temperature.\nPress 'Next' to continue.");
    laser_alignment_0_->set_description(
        "Your VexaAFM scanhead comes with four holes in its top cover that provide access to alignment screws that "
        "change different aspects of the laser beam\u2019s optical pathway. Only very little force is needed to "
        "rotate the screws.\nPress 'Next' to continue.");
    thermal_tune_->set_description(
        "The spring constant is derived by applying the Sader method to thermal tune noise data. Please press "
        "'Start' to commence with the procedure. When you're satisfied with the spring constant value stop the "
        "procedure and hit 'Use Spring Constant'.\nPress 'Next' to continue.");
    image_capture_->set_description(
        "Click on 'Take Picture' to capture the current overview camera image as a reference image for setting "
        "measurement locations.\nPress 'Next' to continue.");
    laser_alignment_1_->set_description(
        "Your VexaAFM scan head comes with four holes in its top cover that provide access to alignment screws that "
        "change different aspects of the laser beam\u2019s optical pathway. Only very little force is needed to "
        "rotate the screws.\nPress 'Next' to continue.");
    stage_move_->set_description(
        "Please move the reference sample under the cantilever by using the stage control buttons below.\nPress "
        "'Next' to continue.");
    deflection_sensitivity_->set_description(
        "The Deflection calibration wizard uses spectroscopy measurements on a hard sample to automatically "
        "calibrate the deflection sensitivity of the cantilever \nPress 'Next' to continue.");
}

// The callback holds a plain this pointer; keeping the connection in connections_ lets the
// destructor cut it before the pages go.
void workflow_wizard_cantilever_calibration_qt::connect_workflow_signals() {
    connect_cantilever_wizard_signals(
        *this, *workflow_, [this](cantilever_wizard_state state) { update_ui(state); }, connections_);
}

// The list passed on is not in display order: laser_alignment_1_ is third here but fifth in
// steps(). Sorting it to match steps() would tie states to the wrong pages.
void workflow_wizard_cantilever_calibration_qt::update_ui(cantilever_wizard_state state) {
    kvostd::util::log_debug(simple_cantilever_wizard_logger,
                            "update_ui() state: " + std::to_string(static_cast<int>(state)));
    // Idle without a step, or a step runs: the page stays.
    auto* page = cantilever_wizard_page(
        state, {environment_.get(), laser_alignment_0_.get(), laser_alignment_1_.get(), thermal_tune_.get(),
                image_capture_.get(), stage_move_.get(), comp_dc_.get(), deflection_sensitivity_.get()});
    // No page belongs to this state, so the current one is kept and an operator watching a running
    // step is not moved away.
    if (!page) return;
    post_set_current_step(page);
}

}  // namespace kelvora::my_ozu::view
