#pragma once

// The lens/stage correlation step: relates the image of the camera's current
// lens to the stage system through the coordinates core, automatically (the
// workflow moves the stage and tracks a bright object) or manually (the
// operator clicks a feature after each stage step), and brings a clicked
// feature under the cantilever once a lens is correlated.
// lens_stage_correlation_workflow_impl.h tells the procedures and threads.
//
// The property block's `stage_speed` and `stage_has_z_axis` are the stage
// core's own properties: whoever sets them through the block sets the stage
// core's. `detected_objects` is written on the camera's frame thread; read it
// through detected_objects().

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "kvostd/app_framework/workflow_module_base.h"
#include "kvostd/camera/camera_device.h"
#include "kvostd/core/coordinates_keys.h"
#include "kvostd/core/stage_core.h"
#include "kvostd/math/point_xy_template.h"
#include "kvostd/math/point_xyz_template.h"
#include "kvostd/util/sci_property_base.h"
#include "kvostd/util/sci_property_element_unit.h"
#include "kvostd/util/sci_property_element_value.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora::kvostd::core {
class coordinates_core;
class positioning_core;
}  // namespace kelvora::kvostd::core

namespace kelvora::kvostd::workflow {

namespace lens_stage_correlation_workflow_common {
enum class state : std::int32_t { idle = 0, idle_without_lens = 1, correlating = 2, waiting_for_position = 3 };
}

struct lens_stage_correlation_properties {
    lens_stage_correlation_properties(core::stage_core::speed_property& speed,
                                      core::stage_core::z_axis_property& z_axis)
        : stage_speed(speed), stage_has_z_axis(z_axis) {}

    std::vector<math::point_xyz_template<double>> automatic_stage_positions;
    std::vector<cv::Rect_<double>> detected_objects;
    core::stage_core::speed_property& stage_speed;
    core::stage_core::z_axis_property& stage_has_z_axis;
    util::sci_property_base<util::sci_property_element_value<core::system_key>> stage_system_key;
    math::point_xy_template<double> selected_image_position{0.0, 0.0};
    util::sci_property_base<util::sci_property_element_value<double>, util::sci_property_element_unit<std::string>>
        move_distance{0.0001, std::string("m")};
};

struct lens_stage_correlation_config {
    // The per-user data folder; kept only.
    std::wstring path;
    // 1 manual procedure, 0 automatic.
    std::int32_t mode = 0;
    // Swaps the stage's x directions.
    bool invert_x = false;
};

class lens_stage_correlation_workflow_impl;

class lens_stage_correlation_workflow final
    : public app_framework::workflow_module_base<lens_stage_correlation_workflow> {
public:
    template <class Sig>
    using signal_ref = tolvo::sigslot_unorderedslots::signal_ref<Sig>;

    struct signals {
        signal_ref<void()> on_done;
        signal_ref<void()> on_failed;
        // Never emitted.
        signal_ref<void()> unused;
        // Index of the image point the operator is to click next.
        signal_ref<void(std::uint64_t)> on_next_position;
        signal_ref<void(lens_stage_correlation_workflow_common::state)> on_state_changed;
    };

    // The three cores must outlive the workflow.
    lens_stage_correlation_workflow(core::coordinates_core& coordinates, core::stage_core& stage,
                                    core::positioning_core& positioning);
    ~lens_stage_correlation_workflow() override;

    // Keeps the record and hands invert_x to the stage core's init.
    void init(const lens_stage_correlation_config& config);
    // The camera whose current lens is correlated; its frames feed the
    // object detection and the tracking. Ignored while running; a second
    // camera replaces the first.
    void camera(camera::camera_device device);
    // Runs the object detection on every frame; ignored while running.
    void enable_object_detection(bool enabled);
    void start_automatic();
    void start_maual();
    // Takes `selected_image_position` as the point of the current position.
    void confirm_image_position();
    void abort();
    // 0 left, 1 right, 2 forward, 3 backward, 4 up, 5 down, until
    // stage_stop(); other values, and any call while running, do nothing.
    void stage_move(int direction);
    // In any state.
    void stage_stop();
    // Moves the stage so that the feature seen at the image point comes
    // under the cantilever (or to the picture's centre); returns at once.
    void move_to_center(const math::point_xy_template<double>& image_point);

    signals& signals_pi();
    lens_stage_correlation_properties& properties();
    // A copy of the objects the detection found in the latest frame; empty
    // while the detection is off.
    std::vector<cv::Rect_<double>> detected_objects() const;
    lens_stage_correlation_workflow_common::state state() const;
    bool idle() const;
    bool running() const;
    std::int32_t init_mode() const;
    // A transformation from the current lens's system to the stage system.
    bool correlated() const;
    // True for a camera that is not ready; else whether any of its lenses
    // has a transformation to the stage system.
    bool any_lens_correlated() const;

private:
    std::unique_ptr<lens_stage_correlation_workflow_impl> impl_;
    signals signals_;
};

}  // namespace kelvora::kvostd::workflow
