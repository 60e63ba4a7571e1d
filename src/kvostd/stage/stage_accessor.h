#pragma once

// The stage and positioning cores' road to the motorised sample stage, which
// the controller software drives: axis positions, ranges, minima and zero
// points, jogs, moves of one axis or to a position that report the position
// while the stage travels, stop, speed, referencing, the controller's stage
// instance (set up from a stage file) and two special operations.
//
// Axes are numbered 0 = x, 1 = y, 2 = z. Positions and targets are in the
// controller's own units and pass unconverted. Operations block until the
// controller has answered; while it is not connected getters give 0, 0.0 or
// false and the other operations change nothing. state() is the
// controller's stage state, 3 meaning a move in progress.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "kvostd/math/point_xyz_template.h"

namespace kelvora::kvostd::stage {

class stage_accessor {
public:
    using position = math::point_xyz_template<double>;

    // What a special operation hands to the controller and gets back:
    // `value` and `number` go out and come back changed, `text` is replaced
    // by the controller's answer.
    struct special_operation_result {
        double value = 0.0;
        std::int32_t number = 0;
        std::string text;
    };

    virtual ~stage_accessor() = default;

    double current_axis_zero_position_x() { return do_current_axis_zero_position_x(); }
    double current_axis_zero_position_y() { return do_current_axis_zero_position_y(); }
    double current_axis_zero_position_z() { return do_current_axis_zero_position_z(); }
    double current_axis_zero_position(int axis) { return do_current_axis_zero_position(axis); }
    double axis_range_x() { return do_axis_range_x(); }
    double axis_range_y() { return do_axis_range_y(); }
    double axis_range_z() { return do_axis_range_z(); }
    double axis_range(int axis) { return do_axis_range(axis); }
    double axis_min(int axis) { return do_axis_min(axis); }
    double axis_value_x() { return do_axis_value_x(); }
    double axis_value_y() { return do_axis_value_y(); }
    double axis_value_z() { return do_axis_value_z(); }
    double axis_value(int axis) { return do_axis_value(axis); }
    // Both moves report positions on the calling thread until the stage has
    // stopped; the callback must not be empty (std::invalid_argument).
    void move_axis(int axis, double value, bool is_relative, std::function<void(double)> position_changed) {
        do_move_axis(axis, value, is_relative, std::move(position_changed));
    }
    void goto_position(const position& pos, bool is_relative, bool include_z,
                       std::function<void(position)> position_changed) {
        do_goto_position(pos, is_relative, include_z, std::move(position_changed));
    }
    void move_x_minus() { do_move_x_minus(); }
    void move_x_plus() { do_move_x_plus(); }
    void move_y_plus() { do_move_y_plus(); }
    void move_y_minus() { do_move_y_minus(); }
    void move_z_plus() { do_move_z_plus(); }
    void move_z_minus() { do_move_z_minus(); }
    void stop() { do_stop(); }
    int speed_percent() { return do_speed_percent(); }
    void speed_percent(int percent) { do_speed_percent(percent); }
    bool has_last_position_reached() { return do_has_last_position_reached(); }
    bool is_referenced() { return do_is_referenced(); }
    void reference_search() { do_reference_search(); }
    int state() { return do_state(); }
    void set_axis_zero(int axis) { do_set_axis_zero(axis); }
    void set_zero() { do_set_zero(); }
    bool has_instance() { return do_has_instance(); }
    void setup_instance(const std::filesystem::path& file, const std::string& name) { do_setup_instance(file, name); }
    void special_operation_view(int operation, special_operation_result& result) {
        do_special_operation_view(operation, result);
    }
    void special_operation_controller(int operation, int parameter, special_operation_result& result) {
        do_special_operation_controller(operation, parameter, result);
    }

protected:
    virtual double do_current_axis_zero_position_x() = 0;
    virtual double do_current_axis_zero_position_y() = 0;
    virtual double do_current_axis_zero_position_z() = 0;
    virtual double do_current_axis_zero_position(int axis) = 0;
    virtual double do_axis_range_x() = 0;
    virtual double do_axis_range_y() = 0;
    virtual double do_axis_range_z() = 0;
    virtual double do_axis_range(int axis) = 0;
    virtual double do_axis_min(int axis) = 0;
    virtual double do_axis_value_x() = 0;
    virtual double do_axis_value_y() = 0;
    virtual double do_axis_value_z() = 0;
    virtual double do_axis_value(int axis) = 0;
    virtual void do_move_axis(int axis, double value, bool is_relative,
                              std::function<void(double)> position_changed) = 0;
    virtual void do_goto_position(const position& pos, bool is_relative, bool include_z,
                                  std::function<void(position)> position_changed) = 0;
    virtual void do_move_x_minus() = 0;
    virtual void do_move_x_plus() = 0;
    virtual void do_move_y_plus() = 0;
    virtual void do_move_y_minus() = 0;
    virtual void do_move_z_plus() = 0;
    virtual void do_move_z_minus() = 0;
    virtual void do_stop() = 0;
    virtual int do_speed_percent() = 0;
    virtual void do_speed_percent(int percent) = 0;
    virtual bool do_has_last_position_reached() = 0;
    virtual bool do_is_referenced() = 0;
    virtual void do_reference_search() = 0;
    virtual int do_state() = 0;
    virtual void do_set_axis_zero(int axis) = 0;
    virtual void do_set_zero() = 0;
    virtual bool do_has_instance() = 0;
    virtual void do_setup_instance(const std::filesystem::path& file, const std::string& name) = 0;
    virtual void do_special_operation_view(int operation, special_operation_result& result) = 0;
    virtual void do_special_operation_controller(int operation, int parameter, special_operation_result& result) = 0;
};

}  // namespace kelvora::kvostd::stage
