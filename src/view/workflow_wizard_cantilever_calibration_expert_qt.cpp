/*
 * Runs the seven-page expert wizard as a two-way link between step buttons and the calibration
 * workflow. init hands the pages their workflow parts, registers them with icons and connects the
 * workflow's signals. From then on a button click becomes a goto request in
 * on_step_button_clicked, and the state the workflow holds afterwards goes through update_ui,
 * which picks the page. A click therefore does not choose the page itself. The constructor leaves
 * workflow_ null, so init has to run before the buttons have an effect.
 */
#include "view/workflow_wizard_cantilever_calibration_expert_qt.h"

#include <string>

#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/camera_stage_calibration_workflow.h"
#include "view/cantilever_calibration_wizard_links.h"
#include "view/wizard_step_cantilever_environment_qt.h"
#include "view/wizard_step_comp_dc_z_expert_qt.h"
#include "view/wizard_step_deflection_sensitivity_qt.h"
#include "view/wizard_step_image_capture_qt.h"
#include "view/wizard_step_laser_alignment_qt.h"
#include "view/wizard_step_stage_move.h"
#include "view/wizard_step_thermal_tune_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* expert_cantilever_wizard_logger = "workflow_wizard_cantilever_calibration_expert_qt";
}

// The pages are built without a workflow or image area; they get both in init. The title passed to
// the base is also the translation key for the heading.
workflow_wizard_cantilever_calibration_expert_qt::workflow_wizard_cantilever_calibration_expert_qt(QWidget* parent)
    : workflow_wizard_qt("Cantilever Calibration", parent),
      environment_(std::make_unique<wizard_step_cantilever_environment_qt>()),
      laser_alignment_(std::make_unique<wizard_step_laser_alignment_qt>()),
      thermal_tune_(std::make_unique<wizard_step_thermal_tune_qt>()),
      comp_dc_(std::make_unique<wizard_step_comp_dc_z_expert_qt>()),
      deflection_sensitivity_(std::make_unique<wizard_step_deflection_sensitivity_qt>()),
      image_capture_(std::make_unique<wizard_step_image_capture_qt>()),
      stage_move_(std::make_unique<wizard_step_stage_move>()) {}

// Defined in this source file because the header only forward-declares the page classes, and
// unique_ptr needs the complete types to delete them.
workflow_wizard_cantilever_calibration_expert_qt::~workflow_wizard_cantilever_calibration_expert_qt() {
    // The workflow may be reporting on a worker right now: the disconnect
    // waits for that report, and no later one reaches the wizard. The
    // routes and the steps go next, the last member first.
    connections_.clear();
}

void workflow_wizard_cantilever_calibration_expert_qt::init(
    kvostd::workflow::cantilever_calibration_workflow& workflow,
    kvostd::workflow::camera_stage_calibration_workflow& camera_stage, widget_image_area_qt* image_area) {
    kvoqt::ui::log_operation(expert_cantilever_wizard_logger, "init");
    // Stored first because connect_workflow_signals, further down, dereferences workflow_.
    workflow_ = &workflow;

    environment_->init(workflow);
    laser_alignment_->init(workflow, image_area);
    comp_dc_->init(workflow, image_area);
    thermal_tune_->init(workflow.thermal_tune());
    deflection_sensitivity_->init(workflow, image_area);
    stage_move_->init(camera_stage.cantilever_stage_correlation(), camera_stage.stage_referencing(), *image_area);

    // The pages routed here are those whose init is not given the calibration workflow itself:
    // stage move, thermal tune and image capture. The other four receive it directly. A page moved
    // from one group to the other needs its route added or dropped.
    route_cantilever_step(*stage_move_, workflow, step_routes_);
    route_cantilever_step(*thermal_tune_, workflow, step_routes_);
    route_cantilever_step(*image_capture_, workflow, step_routes_);

    image_capture_->init(camera_stage, image_area);
    set_step_descriptions();
    // Paired with steps() by index, so both lists must change together. Index 2, for example,
    // joins the thermal tune page to the spring constant icon.
    const std::array<const char*, 7> icons = {
        ":my_ozu/rc/my_ozu/cantilever_environment_28_orange.png",
        ":my_ozu/rc/my_ozu/laser_align_28_orange.png",
        ":my_ozu/rc/my_ozu/spring_constant_calibration_28_orange.png",
        ":my_ozu/rc/my_ozu/take_picture_28_orange.png",
        ":my_ozu/rc/my_ozu/stage_control_28_orange.png",
        ":my_ozu/rc/my_ozu/deflection_z_move_noise_reduction_28_orange.png",
        ":my_ozu/rc/my_ozu/defl_sens_calib_28_orange.png",
    };
    const auto display = steps();
    for (std::size_t i = 0; i < display.size(); ++i) add_step(display[i], icons[i]);
    // Connected after the pages are added, so a state report cannot ask for a page the wizard does
    // not know yet.
    connect_workflow_signals();
    announce_cantilever_medium(workflow);
    do_on_initialized();
}

// This order sets the order of the step buttons and the meaning of the icon indices. It is not the
// order of the list in update_ui.
std::array<kvoqt::ui::workflow_wizard_step_qt*, 7> workflow_wizard_cantilever_calibration_expert_qt::steps() const {
    return {environment_.get(), laser_alignment_.get(), thermal_tune_.get(),          image_capture_.get(),
            stage_move_.get(),  comp_dc_.get(),         deflection_sensitivity_.get()};
}

// do_show_step reads these texts when a page is entered and uses them as translation keys, so
// rewording one also changes its key. comp_dc_ gets no text here.
void workflow_wizard_cantilever_calibration_expert_qt::set_step_descriptions() {
    environment_->set_description("Please select the cantilever, the surrounding medium and its temperature.");
    laser_alignment_->set_description(
        "The VexaAFM scan head comes with 4 holes in its top cover that provide access to alignment screws that "
        "change different aspects of the laser beam\u2019s optical pathway. Only very little force is needed to "
        "rotate the screws.");
    thermal_tune_->set_description(
        "Spring Constant is derived by applying the Sader method to thermal tune noise data. Please press 'Start' "
        "to commence with the procedure. If you're happy with the Spring Constant value stop the procedure and hit "
        "'Use Spring Constant'.");
    image_capture_->set_description(
        "Click on 'Take Picture' to capture the current overview camera image as a reference image for setting "
        "measurement locations.");
    stage_move_->set_description(
        "Please move the reference sample under the cantilever by using the stage control buttons below.");
    deflection_sensitivity_->set_description(
        "Please mount the preferred reference sample to calibrate the deflection sensitivity. Then place the "
        "scanhead carefully into its measurement position. Click 'Start' to run automatic force spectroscopy "
        "measurements to determine the deflection sensitivity.");
}

// The callback captures this, which is why its connection is kept in connections_ and dropped at
// the start of the destructor.
void workflow_wizard_cantilever_calibration_expert_qt::connect_workflow_signals() {
    connect_cantilever_wizard_signals(
        *this, *workflow_, [this](cantilever_wizard_state state) { update_ui(state); }, connections_);
}

// The page list has eight places for seven pages: the one alignment page stands twice, where the
// simple wizard passes its two alignment pages. Removing the repeated entry would shift the pages
// behind it to other states.
void workflow_wizard_cantilever_calibration_expert_qt::update_ui(cantilever_wizard_state state) {
    kvostd::util::log_debug(expert_cantilever_wizard_logger,
                            "update_ui() state: " + std::to_string(static_cast<int>(state)));
    // Idle without a step, or a step runs: the page stays.
    auto* page = cantilever_wizard_page(
        state, {environment_.get(), laser_alignment_.get(), laser_alignment_.get(), thermal_tune_.get(),
                image_capture_.get(), stage_move_.get(), comp_dc_.get(), deflection_sensitivity_.get()});
    if (!page) return;
    post_set_current_step(page);
}

void workflow_wizard_cantilever_calibration_expert_qt::on_step_button_clicked(
    kvoqt::ui::workflow_wizard_step_qt* step) {
    // A click before init finds workflow_ null and is ignored.
    if (workflow_ == nullptr || step == nullptr) return;
    if (step == environment_.get())
        workflow_->goto_environment();
    else if (step == laser_alignment_.get())
        workflow_->goto_laser_align();
    else if (step == thermal_tune_.get())
        workflow_->goto_thermal_tune();
    else if (step == image_capture_.get())
        workflow_->goto_take_picture();
    else if (step == stage_move_.get())
        workflow_->goto_stage_move();
    else if (step == comp_dc_.get())
        workflow_->goto_comp_dc();
    else if (step == deflection_sensitivity_.get())
        workflow_->goto_deflection_sens_calib();
    // Asks for the state after the request instead of assuming it was granted. If the workflow
    // refused, this state still names the old page, or no page while a step runs.
    update_ui(workflow_->status());
    // The clicked button checks itself once this returns; when the workflow
    // refused, the mark goes back to the page that stays.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Asking current_step() without this check could enter the first step as a side
            // effect, as refresh_buttons explains.
            if (has_current_step()) update_buttons(current_step());
        },
        Qt::QueuedConnection);
}

}  // namespace kelvora::my_ozu::view
