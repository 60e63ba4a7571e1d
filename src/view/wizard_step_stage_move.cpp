/*
 * Turns the stage control's signals into calls on two workflows: referencing takes the reference
 * search, speed, stop and stage moves, and correlation takes the scanner moves. State and speed
 * reports come back from the referencing workflow and are handed over to update the control. init
 * makes these connections and fits the control to the microscope. While the step is shown, the
 * image area lets the operator pick a position; leaving the step ends that.
 */
#include "view/wizard_step_stage_move.h"

#include "kvoqt/plot/run_if_alive.h"
#include "kvoqt/ui/log_operation.h"
#include "kvostd/util/log.h"
#include "kvostd/workflow/cantilever_stage_correlation_workflow.h"
#include "view/widget_image_area_qt.h"
#include "view/widget_stage_control_qt.h"
#include "view/widget_still_image_qt.h"

namespace kelvora::my_ozu::view {
namespace {
constexpr const char* stage_move_logger = "wizard_step_stage_move";
}

wizard_step_stage_move::wizard_step_stage_move() : stage_control_(std::make_unique<widget_stage_control_qt>()) {}

wizard_step_stage_move::~wizard_step_stage_move() {
    // A report being delivered now is waited for; what was handed to the GUI
    // thread finds the step gone. Then the widget may go.
    connections_.clear();
    alive_.reset();
    stage_control_.reset();
}

void wizard_step_stage_move::init(kvostd::workflow::cantilever_stage_correlation_workflow& correlation,
                                  kvostd::workflow::stage_referencing_workflow& referencing,
                                  widget_image_area_qt& image_area) {
    kvoqt::ui::log_operation(stage_move_logger, "init");
    correlation_ = &correlation;
    referencing_ = &referencing;
    image_area_ = &image_area;
    widget_stage_control_qt* control = stage_control_.get();
    // Weak, so that the handlers do not keep the token alive once the destructor has reset it.
    const std::weak_ptr<int> alive = alive_;

    connections_.add(referencing.signals_pi().on_state_changed.connect([this, alive](referencing_state state) {
        kvoqt::plot::run_if_alive(alive, [this, state] { on_referencing_state_changed(state); });
    }));
    // The control is also the context object, so Qt drops this connection and those below when the
    // control is destroyed, and none can call into a step that is gone.
    QObject::connect(control, &widget_stage_control_qt::stage_do_reference, control, [this] { referencing_->start(); });

    auto& speed = referencing.speed_percent();
    // Set before the slider's signal is connected, so this first value cannot be written back to
    // the property.
    control->set_speed(static_cast<int>(speed.get_value()));
    QObject::connect(control, &widget_stage_control_qt::stage_speed_changed, control, [this](int percent) {
        // The slider runs from 1 to 100; the property is unsigned.
        referencing_->speed_percent().set_value(static_cast<unsigned int>(percent < 0 ? 0 : percent), true);
    });
    // The speed may change anywhere in the program, on any thread; the slider
    // follows on the GUI thread without writing it back.
    connections_.add(speed.value_changed().connect([this, alive](unsigned int percent) {
        kvoqt::plot::run_if_alive(alive, [this, percent] { stage_control_->set_speed(static_cast<int>(percent)); });
    }));

    QObject::connect(control, &widget_stage_control_qt::stage_stop, control, [this] { referencing_->stop(); });
    struct jog {
        void (widget_stage_control_qt::*signal)();
        int kind;
    };
    // The numbers are the direction codes handed to move, in opposite pairs: left and right 0 and
    // 1, forth and back 2 and 3, up and down 4 and 5.
    for (const jog& j :
         {jog{&widget_stage_control_qt::stage_move_left, 0}, jog{&widget_stage_control_qt::stage_move_right, 1},
          jog{&widget_stage_control_qt::stage_move_forth, 2}, jog{&widget_stage_control_qt::stage_move_back, 3},
          jog{&widget_stage_control_qt::stage_move_up, 4}, jog{&widget_stage_control_qt::stage_move_down, 5}}) {
        // Copied for the lambda, because the table exists only as long as the loop and the signals
        // come later.
        const int kind = j.kind;
        QObject::connect(control, j.signal, control, [this, kind] { referencing_->move(kind); });
    }
    struct scanner {
        void (widget_stage_control_qt::*signal)();
        int kind;
    };
    // The codes do not follow the order of the entries: stop is 0, retract 1 and advance 2.
    for (const scanner& s :
         {scanner{&widget_stage_control_qt::scanner_stop, 0}, scanner{&widget_stage_control_qt::scanner_advance, 2},
          scanner{&widget_stage_control_qt::scanner_retract, 1}}) {
        const int kind = s.kind;
        QObject::connect(control, s.signal, control, [this, kind] { correlation_->scanner_move(kind); });
    }

    show_referencing_form();
    // The inverted microscope has no stage z axis but the scanner's motor.
    const bool inverted_microscope = correlation.reference_marker_value() == 1;
    // The two groups exclude each other: a marker value of 1 hides the z axis and shows the
    // scanner actions, another value does the reverse. It is read only here, at init.
    control->set_z_axis_visible(!inverted_microscope);
    control->set_scanner_actions_visible(inverted_microscope);
}

void wizard_step_stage_move::on_referencing_state_changed(referencing_state state) {
    kvostd::util::log_debug(stage_move_logger,
                            "on_referencing_state_changed() " + std::to_string(static_cast<int>(state)));
    // States other than running and idle leave the control as it is.
    if (state == referencing_state::running)
        stage_control_->show_reference_search_running();
    else if (state == referencing_state::idle)
        // A search that ended unreferenced offers "Search Reference" again.
        show_referencing_form();
}

void wizard_step_stage_move::show_referencing_form() {
    if (referencing_->calibrated())
        stage_control_->show_referenced();
    else
        stage_control_->show_not_referenced();
}

// Before init there is neither an image area nor a referencing workflow to ask, so entry does
// nothing. Otherwise calibrated() is read afresh each time the step is entered.
void wizard_step_stage_move::do_on_entry() {
    if (image_area_ == nullptr) return;
    image_area_->still_image()->set_interaction_mode(widget_still_image_qt::pick_position);
    show_referencing_form();
}

void wizard_step_stage_move::do_on_exit() {
    if (image_area_ != nullptr) image_area_->still_image()->set_interaction_mode(widget_still_image_qt::none);
}

QWidget* wizard_step_stage_move::do_widget() {
    return stage_control_.get();
}

// Null until init; the step only borrows the image area and does not delete it.
QWidget* wizard_step_stage_move::do_information_widget() {
    return image_area_;
}

const std::string& wizard_step_stage_move::do_title() const {
    static const std::string title = "Stage Control";
    return title;
}

}  // namespace kelvora::my_ozu::view
