/*
 * Turns calls on the stage into calls on the accessor taken from the COM core, adding position
 * reports, an optional z axis and x jogs whose direction depends on the set-up. Positions reach
 * listeners through one signal, fed by the accessor's callback during a move and by a fresh read
 * of the axes after a move or a stop. init() has to run before changes of the speed property are
 * passed on and before the inverted set-up takes effect.
 */
#include "kvostd/core/stage_core.h"

#include <fmt/format.h>

#include "kvostd/core/com_core.h"
#include "kvostd/stage/stage_accessor.h"
#include "kvostd/util/log.h"

namespace kelvora::kvostd::core {

namespace {

constexpr const char* stage_core_logger = "stage_core";
// Axis numbers as the accessor takes them. axis_min() and axis_range() pass their argument through
// unchanged, so their callers have to use the same numbers.
constexpr int axis_x = 0;
constexpr int axis_y = 1;
constexpr int axis_z = 2;
constexpr int state_moving = 3;

}  // namespace

// position_signal_ is declared before stage_position_, so it is bound to a signal that is not
// constructed yet; that is allowed as long as nothing uses it before the constructor is done.
stage_core::stage_core(com_core& com)
    : core_module_base("stage_core"), position_signal_(stage_position_), com_core_(com), stage_(com.stage()) {}

stage_core::~stage_core() = default;

void stage_core::init(bool inverted_setup) {
    if (initialized_) {
        util::log(util::log_level::debug, stage_core_logger, "init() already initilized");
        return;
    }
    util::log(util::log_level::debug, stage_core_logger, "init() initilizing move operations and properties");
    initialized_ = true;
    inverted_setup_ = inverted_setup;
    // The controller's speed is fixed up before the slot is connected, so
    // that the lowest speed is written once.
    if (stage_.speed_percent() < 1) {
        // A controller speed of 0 leaves both sides at 1: the property by this line, the
        // controller by the direct call below.
        speed_percent_.set_value(1u, true);
        stage_.speed_percent(1);
    }
    // The slot captures this. Its handle is the last member and so is destroyed first, before the
    // property it is connected to.
    speed_connection_ = speed_percent_.value_changed().connect(
        [this](unsigned int percent) { stage_.speed_percent(static_cast<int>(percent)); });
}

void stage_core::goto_position(const position& pos, bool relative) {
    util::log(util::log_level::debug, stage_core_logger,
              fmt::format("goto_position() pos {}, is relative {}", pos, relative));
    const bool include_z = has_z_axis();
    stage_.goto_position(pos, relative, include_z, [this](position p) { stage_position_.emit(p); });
    // The final report is read back from the axes, since pos may be relative and is not what
    // listeners expect. Without a z axis its z is 0.0.
    stage_position_.emit(position{position_x(), position_y(), position_z()});
}

void stage_core::stop() {
    stage_.stop();
    // Read only after the stop call has returned, so that listeners do not keep a position from
    // the middle of the interrupted move.
    stage_position_.emit(position{position_x(), position_y(), position_z()});
}

void stage_core::reference_search() {
    stage_.reference_search();
}

bool stage_core::is_moving() {
    return stage_.state() == state_moving;
}
bool stage_core::is_referenced() {
    return stage_.is_referenced();
}
bool stage_core::has_last_position_reached() {
    return stage_.has_last_position_reached();
}

double stage_core::axis_min(int axis) {
    return stage_.axis_min(axis);
}
double stage_core::axis_range(int axis) {
    return stage_.axis_range(axis);
}
double stage_core::axis_range_x() {
    return stage_.axis_range(axis_x);
}
double stage_core::axis_range_y() {
    return stage_.axis_range(axis_y);
}
double stage_core::position_x() {
    return stage_.axis_value(axis_x);
}
double stage_core::position_y() {
    return stage_.axis_value(axis_y);
}
double stage_core::position_z() {
    return has_z_axis() ? stage_.axis_value(axis_z) : 0.0;
}
double stage_core::current_zero_position_x() {
    return stage_.current_axis_zero_position(axis_x);
}
double stage_core::current_zero_position_y() {
    return stage_.current_axis_zero_position(axis_y);
}
double stage_core::current_zero_position_z() {
    return has_z_axis() ? stage_.current_axis_zero_position(axis_z) : 0.0;
}

stage_core::speed_property& stage_core::speed_percent() {
    return speed_percent_;
}
stage_core::z_axis_property& stage_core::z_axis() {
    return z_axis_;
}
stage_core::position_signal& stage_core::stage_position_signal() {
    return position_signal_;
}

// The accessor's x jogs follow the controller's axis, which the inverted
// microscope shows as the user sees it; on the upright set-up x is mirrored.
void stage_core::move_x_minus() {
    if (inverted_setup_)
        stage_.move_x_minus();
    else
        stage_.move_x_plus();
}
void stage_core::move_x_plus() {
    if (inverted_setup_)
        stage_.move_x_plus();
    else
        stage_.move_x_minus();
}
void stage_core::move_y_minus() {
    stage_.move_y_minus();
}
void stage_core::move_y_plus() {
    stage_.move_y_plus();
}
void stage_core::move_z_minus() {
    stage_.move_z_minus();
}
void stage_core::move_z_plus() {
    stage_.move_z_plus();
}

// Goes through the move methods so that the x mirroring applies here too: on the upright set-up 0
// calls move_x_minus(), which calls the accessor's move_x_plus(). For y and z the plus direction
// has the lower number, unlike x.
void stage_core::jog(int direction) {
    switch (direction) {
        case 0:
            move_x_minus();
            break;
        case 1:
            move_x_plus();
            break;
        case 2:
            move_y_plus();
            break;
        case 3:
            move_y_minus();
            break;
        case 4:
            move_z_plus();
            break;
        case 5:
            move_z_minus();
            break;
        default:
            break;
    }
}

bool stage_core::has_z_axis() const {
    return z_axis_.get_value();
}

}  // namespace kelvora::kvostd::core
