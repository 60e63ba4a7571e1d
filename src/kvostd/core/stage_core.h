#pragma once

// The stage core: the session's handle on the motorised sample stage. Moves
// with position reports, jogs, stop, reference search, the stage state and
// axis limits, and the stage speed as a user property.
//
// Everything runs on the caller's thread and blocks while the stage accessor
// has the controller's answer fetched; the core holds no lock of its own.
// Until init() the speed property does not reach the controller and the x
// jogs act as for the upright set-up; init() acts once.
//
// The position signal carries x, y, z in the stage's units and is emitted on
// the thread that called goto_position() or stop().

#include "kvostd/app_framework/core_module_base.h"
#include "kvostd/math/point_xyz_template.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_value.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_orderedslots.h"

namespace kelvora::kvostd::stage {
class stage_accessor;
}

namespace kelvora::kvostd::core {

class com_core;

class stage_core final : public app_framework::core_module_base<stage_core> {
public:
    using position = math::point_xyz_template<double>;
    using position_signal = tolvo::sigslot_orderedslots::signal<void(position)>;
    using speed_property = util::sci_property_base<util::sci_property_element_value<unsigned int>>;
    using z_axis_property = util::sci_property_base<util::sci_property_element_value<bool>>;

    // No controller access here.
    explicit stage_core(com_core& com);
    ~stage_core() override;

    // Once: takes the set-up and wires the speed property to the controller;
    // later calls only log. `inverted_setup` is true for the inverted
    // microscope and turns the x jogs round.
    void init(bool inverted_setup);

    // Reports positions while the stage travels, then the final one.
    void goto_position(const position& pos, bool relative);
    // Stops and reports the position reached.
    void stop();
    void reference_search();

    bool is_moving();
    bool is_referenced();
    bool has_last_position_reached();

    double axis_min(int axis);
    double axis_range(int axis);
    double axis_range_x();
    double axis_range_y();
    double position_x();
    double position_y();
    // 0.0 without asking the controller when the stage has no z axis.
    double position_z();
    double current_zero_position_x();
    double current_zero_position_y();
    double current_zero_position_z();

    // Percent of the controller's stage speed, 100 at first.
    speed_property& speed_percent();
    // Whether the stage has a z axis; true, and set by nobody.
    z_axis_property& z_axis();
    position_signal& stage_position_signal();

    void move_x_minus();
    void move_x_plus();
    void move_y_minus();
    void move_y_plus();
    void move_z_minus();
    void move_z_plus();
    // The jog buttons of the calibration pages by number: 0 x-, 1 x+, 2 y+,
    // 3 y-, 4 z+, 5 z-; any other number moves nothing.
    void jog(int direction);

private:
    bool has_z_axis() const;

    position_signal& position_signal_;
    com_core& com_core_;
    stage::stage_accessor& stage_;
    bool initialized_ = false;
    speed_property speed_percent_{100u};
    z_axis_property z_axis_{true};
    position_signal stage_position_;
    bool inverted_setup_ = false;
    // Dropping the handle would disconnect the speed slot.
    tolvo::sigslot_connection speed_connection_;
};

}  // namespace kelvora::kvostd::core
